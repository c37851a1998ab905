#pragma once
// The watched share's pictures: each decoded frame of the sharer's video track is checked against
// the size limits, scaled down into the watch view's box in I420, converted to the interface's
// opaque 32-bit pixels and put into the screen status as the latest frame, waking the interface.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "application/screen_types.hpp"
#include "rtc/room.hpp"
#include "util/clock.hpp"

namespace yurn::screen {

// The pixel count of 1920 x 1080: larger frames are dropped before any conversion.
inline constexpr std::uint64_t watched_frame_pixel_limit = 2'073'600;
inline constexpr std::uint32_t watched_frame_side_min = 2;
inline constexpr std::uint32_t watched_frame_side_max = 8192;

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const FrameSize&) const = default;
};

// The size a w x h frame is shown at: fitted into 1920 x 1080 (full view) or 1280 x 720 (preview),
// the box turned for a portrait frame, never enlarged, each side even and at least 2. Nothing when
// the frame is outside the limits and is to be dropped.
std::optional<FrameSize> fit_watched_frame(std::uint32_t width, std::uint32_t height, bool full_view);

// Where a watched frame goes (the status, whose frame change wakes the interface), and whether
// the task is still wanted: while the share generation holds.
struct WatchedFrameTarget {
    std::shared_ptr<ScreenController::Shared> screen;
    std::uint64_t generation = 0;
    // Shared with the watch session: the view the frames are fitted for.
    std::shared_ptr<const std::atomic<bool>> full_view;
    const Clock* clock = &system_clock();

    bool live() const { return screen->generation.load() == generation; }
};

// One decoded frame into the status. False when the task is no longer live and is to end.
bool accept_watched_frame(const WatchedFrameTarget& target, const rtc::I420Frame& frame);

// The video task of one subscribed track: a native stream with a queue of one frame, drained on
// the session's executor. It ends with the track, when the share generation moves, or on stop().
class WatchedVideo : public std::enable_shared_from_this<WatchedVideo> {
public:
    static Result<std::shared_ptr<WatchedVideo>> start(boost::asio::any_io_executor executor,
                                                       const std::shared_ptr<rtc::RemoteTrack>& track,
                                                       WatchedFrameTarget target);
    WatchedVideo(boost::asio::any_io_executor executor, std::shared_ptr<rtc::NativeVideoStream> stream,
                 WatchedFrameTarget target);
    ~WatchedVideo();

    // Ends the task; a frame being handled still finishes, nothing after it is.
    void stop();
    bool finished() const { return finished_.load(); }

private:
    void schedule();
    void drain();

    boost::asio::any_io_executor executor_;
    std::shared_ptr<rtc::NativeVideoStream> stream_;
    WatchedFrameTarget target_;
    std::atomic<bool> scheduled_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace yurn::screen
