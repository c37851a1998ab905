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
#include "application/server_audio_test.hpp"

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

// The server audio test's handle and status live in server_audio_test.hpp.

}  // namespace yurn
