#pragma once
// The device-test thread "yurn-audio": scans the devices every 2 s into the shared Snapshot and
// runs the two local tests, the microphone level meter (10 s) and the quiet output tone (2 s,
// and then until the device has played the tone, at most 3 s longer).
// The application drives it through AudioTestHandle and copies the Snapshot to draw.
//
// Test streams are never dropped while the Snapshot lock is held: a stream's error callback
// waits for nothing, and one that finds the lock busy leaves its text in an atomic slot that the
// thread merges on its next turn (a callback waiting for a lock held by whoever drops its stream
// would deadlock).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "audio/audio_worker.hpp"
#include "audio/device_list.hpp"
#include "audio/device_resolution.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace yurn {

struct AudioTestCommand {
    enum class Kind : std::uint8_t {
        SelectPair = 0,
        PreparePair = 1,
        StartMicrophoneTest = 2,
        StartOutputTest = 3,
        StopTests = 4,
        Rescan = 5,
    };
    Kind kind = Kind::Rescan;
    std::uint64_t generation = 0;
    DeviceKey input_key;
    DeviceKey output_key;
};

// The Snapshot under its mutex, with the slot for errors a stream could not write itself.
class SharedSnapshot {
public:
    SharedSnapshot() = default;
    SharedSnapshot(const SharedSnapshot&) = delete;
    SharedSnapshot& operator=(const SharedSnapshot&) = delete;
    ~SharedSnapshot() { delete pending_error_.exchange(nullptr); }

    Snapshot copy() {
        std::lock_guard lock(mutex);
        return snapshot;
    }
    // Leaves the text for the thread; a newer text replaces an older one.
    void leave_error(std::string text) { delete pending_error_.exchange(new std::string(std::move(text))); }
    std::optional<std::string> take_error() {
        std::unique_ptr<std::string> text(pending_error_.exchange(nullptr));
        if (!text) return std::nullopt;
        return std::move(*text);
    }

    std::mutex mutex;
    Snapshot snapshot;

private:
    std::atomic<std::string*> pending_error_{nullptr};
};

inline constexpr const char* kPairSelectedText = "Audio pair selected. Microphone off.";
inline constexpr const char* kMicTestActiveText = "Microphone test active · local meter only · stops after 10 seconds";
inline constexpr const char* kOutputTestActiveText = "Output test active · quiet tone · 2 seconds";
inline constexpr const char* kTestFinishedText = "Audio test finished. Microphone off.";
inline constexpr const char* kTestsStoppedText = "Audio tests stopped. Microphone off.";

// A test stream on the device's default configuration, not started: the meter for input, the
// test tone for output.
Result<std::unique_ptr<AudioStream>> build_device_test_stream(AudioDevice& device, bool input,
                                                              std::shared_ptr<SharedSnapshot> snapshot,
                                                              std::shared_ptr<const std::atomic<bool>> stop);

// The meter's level for one buffer: the largest magnitude of any sample, at most 1.
float test_meter_level(std::span<const float> buffer);
float test_meter_level(std::span<const double> buffer);
float test_meter_level(std::span<const std::int32_t> buffer);
float test_meter_level(std::span<const std::int16_t> buffer);
float test_meter_level(std::span<const std::uint16_t> buffer);

struct AudioTestOptions {
    AudioHostSource host = default_audio_host;
    const Clock* clock = nullptr;  // the system clock when null
    Sleeper sleep = sleep_for;     // between listing retries
};

class AudioTestHandle {
public:
    void select_audio_pair(const DeviceKey& input, const DeviceKey& output);
    // The pair for a user who is not in voice: resolved with the device status busy.
    void prepare_audio_pair(const DeviceKey& input, const DeviceKey& output);
    void start_microphone_test();
    void start_output_test();
    void stop_audio_tests();
    void request_device_rescan();

    std::optional<Sender<AudioTestCommand>> commands;
    std::shared_ptr<SharedSnapshot> snapshot;
    SharedCounter generation;
    SharedFlag stop;
    SharedFlag finished;
};

// The thread's state and one turn of its loop; run_audio_tests turns it until it ends.
class AudioTestLoop {
public:
    AudioTestLoop(Receiver<AudioTestCommand> commands, const AudioTestHandle& handle, AudioTestOptions options);
    ~AudioTestLoop();
    // One pass: stop check, stray errors, scan, test end, then at most `wait` for one command.
    // False once the thread is to end (finished is then set).
    bool turn(std::chrono::milliseconds wait);

private:
    void drop_streams();
    void handle(AudioTestCommand& command);
    void handle_pair(const AudioTestCommand& command);
    void handle_start(const AudioTestCommand& command);
    void scan();
    bool tone_played();
    std::string resolved_name(AudioHost* host, const DeviceKey& key, bool input);
    // The host of the first scan that found one, kept for the thread's life: a host holds its
    // connection to the audio server (opened again by the host when it breaks), so a scan every
    // 2 s does not connect anew.
    Result<std::shared_ptr<AudioHost>> kept_host();
    std::chrono::steady_clock::time_point now() const { return clock_->now(); }

    Receiver<AudioTestCommand> commands_;
    std::shared_ptr<SharedSnapshot> snapshot_;
    SharedCounter generation_;
    SharedFlag stop_;
    SharedFlag finished_;
    AudioTestOptions options_;
    std::shared_ptr<AudioHost> host_;
    const Clock* clock_;
    DeviceKey input_key_{kOsDefaultKey};
    DeviceKey output_key_{kOsDefaultKey};
    std::unique_ptr<AudioStream> mic_stream_;
    std::unique_ptr<AudioStream> output_stream_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::chrono::steady_clock::time_point last_scan_;
    std::string last_scan_error_;
    std::optional<std::chrono::steady_clock::time_point> retry_start_;
    bool prepared_ = false;
};

// A handle and the receiving end its commands go to.
std::pair<AudioTestHandle, Receiver<AudioTestCommand>> new_audio_test_handle();

// Starts "yurn-audio" (2 MiB stack, detached) and returns its handle.
AudioTestHandle spawn_audio_tests(AudioTestOptions options = {});

}  // namespace yurn
