#include "screen/watch_frames.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <boost/asio/post.hpp>

namespace yurn::screen {

namespace {

std::uint32_t fitted_side(std::uint32_t side, double scale) {
    const double scaled = std::clamp(static_cast<double>(side) * scale, 0.0,
                                     static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    auto out = static_cast<std::uint32_t>(scaled);
    out &= ~std::uint32_t{1};
    return out < 3 ? 2 : out;
}

}  // namespace

std::optional<FrameSize> fit_watched_frame(std::uint32_t width, std::uint32_t height, bool full_view) {
    if (width < watched_frame_side_min || width > watched_frame_side_max) return std::nullopt;
    if (height < watched_frame_side_min || height > watched_frame_side_max) return std::nullopt;
    if (std::uint64_t{width} * std::uint64_t{height} > watched_frame_pixel_limit) return std::nullopt;
    double box_w = full_view ? 1920 : 1280;
    double box_h = full_view ? 1080 : 720;
    if (height > width) std::swap(box_w, box_h);
    const double by_width = box_w / width;
    const double by_height = box_h / height;
    double scale = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
    scale = std::min(scale, 1.0);
    return FrameSize{fitted_side(width, scale), fitted_side(height, scale)};
}

bool accept_watched_frame(const WatchedFrameTarget& target, const rtc::I420Frame& frame) {
    if (!target.live()) return false;
    if (frame.width <= 0 || frame.height <= 0) return true;
    const auto w = static_cast<std::uint32_t>(frame.width);
    const auto h = static_cast<std::uint32_t>(frame.height);
    const std::optional<FrameSize> fitted = fit_watched_frame(w, h, target.full_view->load());
    if (!fitted || !frame.valid()) return true;

    // Converted here, in the layout the interface paints with, so that its thread copies and
    // converts nothing.
    rtc::Xrgb32Image picture = fitted->width != w || fitted->height != h
                                   ? rtc::to_xrgb32(rtc::scale_i420(frame, static_cast<int>(fitted->width),
                                                                    static_cast<int>(fitted->height)))
                                   : rtc::to_xrgb32(frame);
    if (picture.pixels.empty()) return true;
    if (!target.live()) return true;  // dropped; the next frame ends the task

    auto made = std::make_shared<ScreenFrame>();
    made->pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(picture.pixels));
    made->width = static_cast<std::uint32_t>(picture.width);
    made->height = static_cast<std::uint32_t>(picture.height);
    std::shared_ptr<const ScreenFrame> previous;  // released after the lock
    write_screen_status(*target.screen, [&](ScreenStatus& status) {
        if (!target.live()) return;
        made->sequence = next_screen_frame_sequence();
        made->made = target.clock->now();
        previous = std::exchange(status.latest_frame, std::move(made));
    });
    return true;
}

Result<std::shared_ptr<WatchedVideo>> WatchedVideo::start(boost::asio::any_io_executor executor,
                                                          const std::shared_ptr<rtc::RemoteTrack>& track,
                                                          WatchedFrameTarget target) {
    if (!track) return fail("The screen track is missing.");
    rtc::VideoStreamOptions options;
    options.queue_frames = 1;
    auto stream = track->open_video_stream(options);
    if (!stream) return fail(stream.error());
    auto task = std::make_shared<WatchedVideo>(std::move(executor), std::move(*stream), std::move(target));
    std::weak_ptr<WatchedVideo> weak = task;
    task->stream_->frames().set_waker([weak] {
        if (auto self = weak.lock()) self->schedule();
    });
    return task;
}

WatchedVideo::WatchedVideo(boost::asio::any_io_executor executor, std::shared_ptr<rtc::NativeVideoStream> stream,
                           WatchedFrameTarget target)
    : executor_(std::move(executor)), stream_(std::move(stream)), target_(std::move(target)) {}

WatchedVideo::~WatchedVideo() { stream_->frames().set_waker(nullptr); }

void WatchedVideo::stop() {
    stopped_.store(true);
    stream_->frames().set_waker(nullptr);
    finished_.store(true);
}

void WatchedVideo::schedule() {
    // One drain queued at a time: frames arriving meanwhile are taken by it (the queue keeps the
    // newest one).
    if (scheduled_.exchange(true)) return;
    boost::asio::post(executor_, [self = shared_from_this()] { self->drain(); });
}

void WatchedVideo::drain() {
    scheduled_.store(false);
    if (stopped_.load()) return;
    while (std::optional<rtc::I420Frame> frame = stream_->frames().try_recv()) {
        if (stopped_.load()) return;
        if (!accept_watched_frame(target_, *frame)) {
            stop();
            return;
        }
    }
    if (stream_->frames().finished()) stop();
}

}  // namespace yurn::screen
