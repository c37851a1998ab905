#include "screen/screen_capturer.hpp"

#include <utility>

namespace yurn::screen {

PreparedCapture capture_request(CaptureSource source, std::shared_ptr<rtc::NativeVideoSource> video,
                                std::shared_ptr<ScreenController::Shared> shared, std::uint64_t generation) {
    auto channel = make_channel<std::string>();
    PreparedCapture prepared{CaptureRequest{}, std::move(channel.receiver)};
    prepared.request.source = std::move(source);
    prepared.request.video = std::move(video);
    prepared.request.shared = std::move(shared);
    prepared.request.generation = generation;
    prepared.request.errors = std::move(channel.sender);
    return prepared;
}

bool capture_current(const CaptureRequest& request) {
    return !request.flags.stop->load() && request.shared->generation.load() == request.generation;
}

bool keep_capture_frame(const CaptureRequest& request, const rtc::I420Frame& frame,
                        std::chrono::steady_clock::time_point made) {
    if (!capture_current(request)) return false;
    rtc::Xrgb32Image picture = rtc::to_xrgb32(frame);
    return keep_capture_picture(request, static_cast<std::uint32_t>(picture.width),
                                static_cast<std::uint32_t>(picture.height),
                                std::make_shared<const std::vector<std::uint8_t>>(std::move(picture.pixels)), made);
}

bool keep_capture_picture(const CaptureRequest& request, std::uint32_t width, std::uint32_t height,
                          std::shared_ptr<const std::vector<std::uint8_t>> pixels,
                          std::chrono::steady_clock::time_point made) {
    if (!capture_current(request)) return false;
    auto kept = std::make_shared<ScreenFrame>();
    kept->width = width;
    kept->height = height;
    kept->sequence = next_screen_frame_sequence();
    kept->pixels = std::move(pixels);
    kept->made = made;
    bool kept_it = false;
    write_screen_status(*request.shared, [&](ScreenStatus& status) {
        // Checked again under the lock: a stop that moved the generation has just dropped the
        // latest frame, and this one must not bring a frame back.
        if (request.shared->generation.load() != request.generation) return;
        status.latest_frame = std::move(kept);
        kept_it = true;
    });
    return kept_it;
}

}  // namespace yurn::screen
