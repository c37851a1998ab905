#pragma once
// Device listing, the device snapshot the settings show, and the output smoke test.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_device.hpp"
#include "util/result.hpp"

namespace yurn {

// One entry of a device list: the key a setup stores and the name shown.
struct Choice {
    std::string id;
    std::string name;

    bool operator==(const Choice&) const = default;
};

// What the device settings show about the audio devices.
struct Snapshot {
    std::vector<Choice> inputs;
    std::vector<Choice> outputs;
    std::string input_name;
    std::string output_name;
    float level = 0.0f;
    bool testing_mic = false;
    bool testing_output = false;
    std::string error;
    std::string status;

    bool operator==(const Snapshot&) const = default;
};

inline constexpr const char* kDevicesChangedText = "Audio devices changed during discovery. Retrying…";

// Waits on the calling thread; tests pass one that only records.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds duration);

// "OS Default" first, then the direction's devices in the host's order (monitors of sinks are not
// microphones). A listing that races a device changing state is tried up to three times, 25 ms
// apart.
Result<std::vector<Choice>> list_audio_devices(AudioHost& host, bool input, const Sleeper& sleep = sleep_for);

// Opens the default output with a silent callback, plays 250 ms and pauses. Errors the running
// stream reports go to `report` as "Output smoke error: " lines.
Status run_output_smoke_test(AudioHost& host, const Sleeper& sleep = sleep_for,
                             const std::function<void(const std::string&)>& report = {});

class AudioDeviceQueries {
public:
    virtual ~AudioDeviceQueries() = default;
    virtual Result<std::vector<Choice>> list_audio_devices(bool input) = 0;
    // Display name of the device that a setup's device key resolves to.
    virtual Result<std::string> resolve_setup_device_name(const std::string& key, bool input) = 0;
    virtual Status run_output_smoke_test() = 0;
};

// The queries of this machine's audio host.
AudioDeviceQueries& system_audio_devices();

}  // namespace yurn
