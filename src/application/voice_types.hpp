#pragma once
// The voice session's and the audio tests' sides as the application state holds them. The voice
// session, the server audio test and the device checks are built in their own subsystems, which
// complete these records; the application relies only on the fields named here.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "application/media_request_registry.hpp"

namespace yurn {

// The voice session's shared status, copied into the state on every poll tick.
struct VoiceStatus {
    std::string diagnostics;
    std::string status;
    float input_peak = 0.0f;
    bool in_voice = false;
    bool connected = false;
    bool leave_completed = false;
    bool microphone_muted = false;
    bool deafened = false;
    bool capture = false;
    bool playback = false;
    bool speaking = false;
    bool no_input_detected = false;
    bool audio_recovery_needed = false;

    bool operator==(const VoiceStatus&) const = default;
};

// The voice session's status before it has said anything.
inline VoiceStatus voice_trial_notice() {
    VoiceStatus status;
    status.status = "Voice trial is not enabled in this build.";
    status.microphone_muted = true;
    return status;
}

// The handle of the voice session, `VoiceController`, lives in voice_controller.hpp.

// The server audio test's status; of its three flags the second says that a test is active.
struct ServerAudioTestStatus {
    std::string status;
    std::optional<std::string> detail;
    std::uint32_t counter = 0;
    std::array<bool, 3> flags{};

    bool active() const { return flags[1]; }
    bool operator==(const ServerAudioTestStatus&) const = default;
};

// The server audio test handle; its subsystem adds the test slot.
struct ServerAudioTest {
    struct Shared {
        std::atomic<bool> stop{false};
        std::atomic<bool> busy{false};

        // Written by the running test; the state keeps a copy.
        mutable std::mutex status_mutex;
        ServerAudioTestStatus status;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // The test's media requests; boot connects it to the state's test queue.
    MediaRequestRegistry requests{make_channel<MediaRequest>().sender, server_test_media_request_base};
};

// A copy of the test's status taken under its lock.
inline ServerAudioTestStatus server_audio_test_status(const ServerAudioTest& test) {
    std::lock_guard lock(test.shared->status_mutex);
    return test.shared->status;
}

// A test is starting or running: read fresh, so that a guard never rests on a tick-old copy.
inline bool server_audio_test_running(const ServerAudioTest& test) {
    return test.shared->busy.load() || server_audio_test_status(test).active();
}

}  // namespace yurn
