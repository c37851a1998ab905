#pragma once
// Screen sharing as the application state sees it: the choices of the share dialog, the copied
// status and the handle. The screen-sharing subsystem completes these records.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/media_request_registry.hpp"

namespace yurn {

// The sharing style; the first value is the default.
enum class ScreenContentHint : std::uint8_t { GamesAndVideo, TextAndDocuments };

// The video encoder; the first value is the default.
enum class ScreenCodec : std::uint8_t { Vp8, H264 };

// One source of the capture picker.
struct CaptureSource {
    std::string kind;  // "screen", "window", or "system" for the system's own picker
    std::string id;
    std::string label;

    bool operator==(const CaptureSource&) const = default;
};

// An application with an audio session.
struct AudioApplication {
    std::uint32_t process_id = 0;
    std::string name;

    bool operator==(const AudioApplication&) const = default;
};

// The latest captured or received frame; the screen subsystem gives it its pixels.
struct ScreenFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The shared screen-sharing status, copied into the state on every poll tick.
struct ScreenStatus {
    std::vector<CaptureSource> sources;
    std::vector<AudioApplication> audio_applications;
    std::string shared_audio_status;
    std::string status;
    std::string diagnostics;
    std::optional<std::string> share_id;
    std::shared_ptr<const ScreenFrame> latest_frame;
    bool active = false;
    bool sharing = false;
    bool live = false;
    bool busy = false;
};

// The screen-sharing handle; its subsystem adds the sessions, their thread slots and the
// change notifier.
struct ScreenController {
    struct Shared {
        std::atomic<bool> stop{false};
        std::atomic<bool> detached{false};
        std::atomic<bool> share_thread_running{false};

        // Written by the share sessions; the state keeps a copy.
        mutable std::mutex status_mutex;
        ScreenStatus status;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // The sessions' media requests; boot connects it to the state's screen queue.
    MediaRequestRegistry requests{make_channel<MediaRequest>().sender, screen_media_request_base};
};

// A copy of the sessions' status taken under its lock.
inline ScreenStatus screen_status_snapshot(const ScreenController& screen) {
    std::lock_guard lock(screen.shared->status_mutex);
    return screen.shared->status;
}

}  // namespace yurn
