#include "screen/capture_thread.hpp"

#include <thread>
#include <utility>

#include "screen/capture_frames.hpp"
#include "shell/trace.hpp"
#include "util/reuse_pool.hpp"
#include "util/thread.hpp"

namespace yurn::screen {
namespace {

// What the capturer's callback holds; released with the capturer.
struct FrameCallbackData {
    CaptureRequest* request = nullptr;
    std::chrono::steady_clock::time_point started_at;
    std::shared_ptr<std::atomic<bool>> failed;
    const Clock* clock = nullptr;
    // The send path and the interface keep frames and pictures for a while; these are written
    // again once they let go.
    ReusePool<rtc::I420Frame> frames{};
    ReusePool<std::vector<std::uint8_t>> pictures{};
};

void end_capture(FrameCallbackData& data, std::string_view sentence) {
    data.failed->store(true);
    (void)data.request->errors.send(std::string(sentence));
}

void on_capture_frame(FrameCallbackData& data, CaptureResult result, const DesktopFrameView* view) {
    const CaptureRequest& request = *data.request;
    if (!capture_current(request)) return;
    if (result == CaptureResult::TemporaryError) return;
    if (result == CaptureResult::PermanentError || view == nullptr) {
        end_capture(data, capture_source_closed_text);
        return;
    }
    const std::shared_ptr<rtc::I420Frame> frame = data.frames.take();
    std::shared_ptr<std::vector<std::uint8_t>> picture = data.pictures.take();
    if (Status converted = desktop_frame_to_i420(*view, *frame, picture.get()); !converted) {
        end_capture(data, converted.error());
        return;
    }
    const auto now = data.clock->now();
    frame->timestamp_us = std::chrono::duration_cast<std::chrono::microseconds>(now - data.started_at).count();
    if (request.video) (void)request.video->push_shared_frame(frame);
    // At its own size the picture comes straight from the captured pixels.
    if (picture->empty()) {
        keep_capture_frame(request, *frame, now);
    } else {
        keep_capture_picture(request, static_cast<std::uint32_t>(frame->width),
                             static_cast<std::uint32_t>(frame->height), std::move(picture), now);
    }
}

// Sets the finished flag on every way out of the thread, exceptions included.
struct FinishedOnExit {
    std::shared_ptr<std::atomic<bool>> finished;
    ~FinishedOnExit() {
        if (finished) finished->store(true);
    }
};

}  // namespace

std::chrono::nanoseconds capture_pause(std::chrono::nanoseconds elapsed) {
    if (elapsed < std::chrono::nanoseconds::zero()) return kCapturePeriod;
    if (elapsed >= kCapturePeriod) return std::chrono::nanoseconds::zero();
    return kCapturePeriod - elapsed;
}

void run_capture_thread(CaptureRequest request, const CaptureDevices& devices) {
    const FinishedOnExit finished_on_exit{request.flags.finished};
    trace_event("screen.capture.thread.begin");
    auto failed = std::make_shared<std::atomic<bool>>(false);
    const auto sleep = [&](std::chrono::nanoseconds pause) {
        if (devices.sleep) {
            devices.sleep(pause);
        } else {
            std::this_thread::sleep_for(pause);
        }
    };

    const std::string& kind = request.source.kind;
    const DesktopSourceType type = kind == "window" ? DesktopSourceType::Window : DesktopSourceType::Screen;
    std::unique_ptr<DesktopCapturer> capturer =
        devices.capture ? devices.capture->create(capture_options_for(type)) : nullptr;
    if (!capturer) {
        (void)request.errors.send(capture_unavailable_text);
        return;
    }
    // "system" takes the capturer's own default source. Titles are never compared: a window
    // renamed since the listing is still the same window.
    if (kind != "system") {
        const auto sources = capturer->source_list().value_or(std::vector<DesktopSource>{});
        const auto found = std::find_if(sources.begin(), sources.end(),
                                        [&](const DesktopSource& s) { return s.id == request.source.id; });
        if (found == sources.end()) {
            (void)request.errors.send(capture_source_gone_text);
            return;
        }
        capturer->select_source(found->id);
    }

    const Clock& clock = *devices.clock;
    auto data = std::make_shared<FrameCallbackData>(FrameCallbackData{&request, clock.now(), failed, &clock});
    capturer->start([data](CaptureResult result, const DesktopFrameView* frame) {
        on_capture_frame(*data, result, frame);
    });
    data.reset();

    const auto& stop = *request.flags.stop;
    if (!stop.load()) {
        while (request.shared->generation.load() == request.generation && !failed->load()) {
            const auto t0 = clock.now();
            capturer->capture_frame();
            sleep(capture_pause(std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now() - t0)));
            if (stop.load()) break;
        }
    }
    trace_event("screen.capture.native.drop.begin");
    capturer.reset();
    trace_event("screen.capture.native.drop.end");
}

void NativeScreenCapturer::start(CaptureRequest request) {
    auto finished = request.flags.finished;
    auto errors = request.errors;
    const Status started =
        start_detached_thread(2 * 1024 * 1024, [request = std::move(request), devices = devices_]() mutable {
            run_capture_thread(std::move(request), devices);
        });
    if (!started) {
        (void)errors.send(capture_unavailable_text);
        finished->store(true);
    }
}

std::unique_ptr<ScreenCapturer> x11_screen_capturer() {
    return std::make_unique<NativeScreenCapturer>(CaptureDevices{x11_desktop_capture(), &system_clock(), {}});
}

}  // namespace yurn::screen
