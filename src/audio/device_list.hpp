#pragma once
// The device queries behind the two printing modes of the command line: device lists, the names of
// the default devices and the output smoke test.

#include <string>
#include <vector>

#include "util/result.hpp"

namespace yurn {

// One entry of a device list: the key a setup stores and the name shown.
struct Choice {
    std::string id;
    std::string name;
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
};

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
