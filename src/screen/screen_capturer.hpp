#pragma once
// How a sharer's session gets the frames of the chosen screen or window.
//
// The session makes the video source of its screen track, fills a CaptureRequest and hands it to
// a ScreenCapturer, which starts a capture thread of its own and returns at once. The thread
// pushes every accepted frame into the video source and keeps it, through keep_capture_frame, as
// the latest frame of the shared status; it reports what ends the capture as one fixed sentence
// on the error channel. The session never joins the thread: it (and the shutdown and the stop
// task) poll the finished flag, which the thread sets on every way out once its capturer is
// released.
//
//     auto request = capture_request(source, video, shared, generation);
//     CaptureFlags flags = request.flags;
//     capturer.start(std::move(request));           // frames and sentences from now on
//     ... flags.stop->store(true); wait until flags.finished->load() ...

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/screen_types.hpp"
#include "rtc/native_video.hpp"
#include "util/channel.hpp"

namespace yurn::screen {

// The largest frame a share takes, and the size frames are scaled down to fit before they are
// pushed (its transpose for a portrait source).
inline constexpr std::uint32_t capture_min_side = 2;
inline constexpr std::uint32_t capture_max_side = 8192;
inline constexpr std::uint64_t capture_max_pixels = 16'777'216;
inline constexpr int capture_fit_width = 1920;
inline constexpr int capture_fit_height = 1080;

// The sentences a capture thread sends; the session ends the share with the one it receives.
inline constexpr const char* capture_unavailable_text = "Screen capture is unavailable on this system.";
inline constexpr const char* capture_source_gone_text = "That screen or window is no longer available. Choose again.";
inline constexpr const char* capture_source_closed_text = "Screen permission was cancelled or the source closed.";
inline constexpr const char* capture_too_large_text = "This source exceeds the early screen-sharing size limit.";
inline constexpr const char* capture_invalid_frame_text = "Invalid capture frame";

// Shared between the session, its shutdown and the capture thread. `stop` is written by the
// session side and only read by the thread; `finished` is written only by the thread.
struct CaptureFlags {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// Everything a capture thread needs; it owns the request and releases it as it ends.
struct CaptureRequest {
    CaptureSource source;  // kind "screen", "window" or "system" and the picker's id
    // Accepted frames, as I420 scaled to fit capture_fit_width x capture_fit_height, with
    // timestamps counted from the start of the capture.
    std::shared_ptr<rtc::NativeVideoSource> video;
    // The controller's shared half: the status (latest frame) and the share generation.
    std::shared_ptr<ScreenController::Shared> shared;
    // The generation the session started under; the thread stops acting once it has moved.
    std::uint64_t generation = 0;
    // At most a few fixed sentences; a send to a session that is gone is ignored.
    Sender<std::string> errors = make_channel<std::string>().sender;
    CaptureFlags flags;
};

// A capture request with fresh flags, and the receiving end of its error channel.
struct PreparedCapture {
    CaptureRequest request;
    Receiver<std::string> errors;
};
PreparedCapture capture_request(CaptureSource source, std::shared_ptr<rtc::NativeVideoSource> video,
                                std::shared_ptr<ScreenController::Shared> shared, std::uint64_t generation);

// True while the request's generation is still the controller's and its stop flag is clear: the
// thread may still act on results.
bool capture_current(const CaptureRequest& request);

// For the capture thread, once a frame has been pushed into the video source: keeps it as the
// status's latest frame while the request's generation still holds (the interface is woken
// because the frame's identity changed). Returns false, keeping nothing, once it has moved.
bool keep_capture_frame(const CaptureRequest& request, const rtc::I420Frame& frame,
                        std::chrono::steady_clock::time_point made);
// The same for a frame whose picture is made already: opaque 0xffRRGGBB words, width x height.
bool keep_capture_picture(const CaptureRequest& request, std::uint32_t width, std::uint32_t height,
                          std::shared_ptr<const std::vector<std::uint8_t>> pixels,
                          std::chrono::steady_clock::time_point made);

class ScreenCapturer {
public:
    virtual ~ScreenCapturer() = default;
    // Starts the capture thread and returns at once. Every outcome, a failure to begin included,
    // reaches the session only as a sentence on request.errors and the finished flag.
    virtual void start(CaptureRequest request) = 0;
};

}  // namespace yurn::screen
