#pragma once
// Screen sharing as the application state sees it: the choices of the share dialog, the copied
// status and the handle. The screen-sharing subsystem completes these records.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/media_request_registry.hpp"
#include "audio/audio_applications.hpp"  // AudioApplication
#include "records/presence_records.hpp"

namespace yurn {

// The sharing style; the first value is the default.
enum class ScreenContentHint : std::uint8_t { GamesAndVideo, TextAndDocuments };

// The video encoder; the first value is the default.
enum class ScreenCodec : std::uint8_t { Vp8, H264 };

// One source of the capture picker.
struct CaptureSource {
    std::string kind;  // "screen", "window", or "system" for the system's own picker
    std::int64_t id = 0;  // the desktop capturer's own identifier, used unchanged to select it
    std::string label;

    bool operator==(const CaptureSource&) const = default;
};

// The latest captured or received frame. Its identity is `made`: the interface is woken only when
// the status's latest frame changes identity.
struct ScreenFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // From one process-wide counter shared by local capture and watched shares
    // (next_screen_frame_sequence).
    std::uint64_t sequence = 0;
    // Opaque pixels as the interface paints them, with nothing to convert on its thread: width x
    // height 32-bit words 0xffRRGGBB in the machine's byte order, rows without padding.
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    std::chrono::steady_clock::time_point made{};

    bool has_pixels() const {
        return pixels && width > 0 && height > 0 &&
               pixels->size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    }
    // Red, green and blue of the pixel at (x, y), which must lie inside a frame that has pixels.
    std::array<std::uint8_t, 3> rgb_at(std::uint32_t x, std::uint32_t y) const {
        std::uint32_t word = 0;
        std::memcpy(&word, pixels->data() + (std::size_t{y} * width + x) * 4, 4);
        return {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
    }
};

// A frame's pixel of this colour.
constexpr std::uint32_t screen_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0xff000000u | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
}

// The next frame sequence number; never 0.
inline std::uint64_t next_screen_frame_sequence() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1) + 1;
}

// The frame rate of an outgoing share that the CPU holds down, and when it was sampled.
struct LowFrameRateWarning {
    double fps = 0;
    std::chrono::steady_clock::time_point sampled{};

    bool operator==(const LowFrameRateWarning&) const = default;
};

// The shared screen-sharing status, copied into the state on every poll tick.
struct ScreenStatus {
    std::vector<CaptureSource> sources;
    std::vector<AudioApplication> audio_applications;
    std::string shared_audio_status;
    std::string status;
    std::string diagnostics;
    // The recorded share intent: the service-side intent that the stop must delete; cleared once
    // its deletion is confirmed.
    std::optional<std::string> share_id;
    std::shared_ptr<const ScreenFrame> latest_frame;
    std::optional<LowFrameRateWarning> low_frame_rate;
    bool active = false;
    bool sharing = false;  // the share was started with a chosen source: this client is the sharer
    bool live = false;
    bool busy = false;
    bool shared_audio = false;  // shared application audio or a watched share's sound is flowing
    // The service may still hold state of a share; set by the sessions, never cleared by them.
    bool cleanup_unconfirmed = false;
    bool finding_sources = false;

    // The latest frame compares by identity: a new frame is a change.
    bool operator==(const ScreenStatus&) const = default;
};

// What one share or watch starts with: a sharer's chosen source (and application sound), or the
// announced share a viewer watches.
struct ScreenStart {
    std::string yurn_id;
    std::optional<CaptureSource> source;
    std::optional<Share> watch;
    std::optional<AudioApplication> application;
    ScreenContentHint hint = ScreenContentHint::GamesAndVideo;
    ScreenCodec codec = ScreenCodec::Vp8;
};

// The screen-sharing subsystem's operations, installed by the program; absent in tests of the
// application alone, where the commands change only the state.
struct ScreenActions {
    // Fills the status's source and application lists on a thread of its own.
    std::function<void()> list_sources;
    // False when nothing was started (a share is active or a thread holds the busy flag).
    std::function<bool(ScreenStart)> start;
    std::function<void()> stop;
};

// How a watched share's sound is to play; the watch session applies what changed.
struct SharedAudioSettings {
    std::string output_key;  // empty: the system's default output
    std::uint16_t volume = 100;  // percent, at most 200
    bool deafened = false;
    bool muted = false;

    bool operator==(const SharedAudioSettings&) const = default;
};

inline constexpr std::uint16_t shared_audio_volume_limit = 200;

// The screen-sharing handle; its subsystem adds the sessions, their thread slots and the
// change notifier.
struct ScreenController {
    struct Shared {
        std::atomic<bool> stop{false};
        // Set by the interface while the watched share is in its detached window: the watch then
        // asks for and fits frames to the full view instead of the preview.
        std::atomic<bool> detached{false};
        // The busy flag: held by at most one session thread or stop thread, claimed by
        // compare-and-swap from false and cleared by the thread that holds it.
        std::atomic<bool> share_thread_running{false};
        // The share generation: every session, capture thread, frame callback and listing keeps
        // the value it started under and stops acting once this differs.
        std::atomic<std::uint64_t> generation{0};

        // The watched share's sound settings, written by the interface.
        mutable std::mutex playback_mutex;
        SharedAudioSettings playback;

        // Written by the share sessions; the state keeps a copy.
        mutable std::mutex status_mutex;
        ScreenStatus status;
        // Rung after a status write that changed the latest frame's identity; set once at boot,
        // before any session starts.
        std::function<void()> frame_changed;

        // The finished flags of the running capture thread and application-audio capture; the stop
        // waits for both. Storing a new flag releases the earlier one.
        std::mutex slots_mutex;
        std::shared_ptr<std::atomic<bool>> capture_finished;
        std::shared_ptr<std::atomic<bool>> audio_finished;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // The sessions' media requests; boot connects it to the state's screen queue.
    MediaRequestRegistry requests{make_channel<MediaRequest>().sender, screen_media_request_base};
    std::shared_ptr<const ScreenActions> actions;
};

// Every write to the shared status goes through here: `change` runs under the lock, and the
// interface is woken only when the latest frame is another one afterwards (texts and flags reach
// it on its poll tick).
template <class F>
void write_screen_status(ScreenController::Shared& shared, F&& change) {
    bool frame_moved = false;
    {
        std::lock_guard lock(shared.status_mutex);
        const ScreenFrame* before = shared.status.latest_frame.get();
        const auto before_made = before ? before->made : std::chrono::steady_clock::time_point{};
        change(shared.status);
        const ScreenFrame* after = shared.status.latest_frame.get();
        const auto after_made = after ? after->made : std::chrono::steady_clock::time_point{};
        frame_moved = (before == nullptr) != (after == nullptr) || before_made != after_made;
    }
    if (frame_moved && shared.frame_changed) shared.frame_changed();
}

inline void set_shared_audio_volume(const ScreenController& screen, std::uint16_t volume, bool muted) {
    std::lock_guard lock(screen.shared->playback_mutex);
    screen.shared->playback.volume = volume > shared_audio_volume_limit ? shared_audio_volume_limit : volume;
    screen.shared->playback.muted = muted;
}

inline void set_shared_audio_output(const ScreenController& screen, std::string output_key, bool deafened) {
    std::lock_guard lock(screen.shared->playback_mutex);
    screen.shared->playback.output_key = std::move(output_key);
    screen.shared->playback.deafened = deafened;
}

inline SharedAudioSettings shared_audio_settings(const ScreenController::Shared& shared) {
    std::lock_guard lock(shared.playback_mutex);
    return shared.playback;
}

// A copy of the sessions' status taken under its lock.
inline ScreenStatus screen_status_snapshot(const ScreenController& screen) {
    std::lock_guard lock(screen.shared->status_mutex);
    return screen.shared->status;
}

}  // namespace yurn
