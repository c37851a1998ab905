#pragma once
// A scripted desktop: lists of screens and windows, and what each capture gives.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "screen/desktop_capture.hpp"

namespace yurn::screen::testing {

struct FakeDesktop {
    std::optional<std::vector<DesktopSource>> screens = std::vector<DesktopSource>{};
    std::optional<std::vector<DesktopSource>> windows = std::vector<DesktopSource>{};
    bool screen_capturer = true;
    bool window_capturer = true;
    // Each capture_frame calls this with the capture's number (from 0) and the capturer's callback.
    std::function<void(int capture, const CaptureCallback& callback)> on_capture;

    // What the capturers saw.
    std::vector<DesktopCaptureOptions> created;
    std::vector<std::int64_t> selected;
    int captures = 0;
    int alive = 0;  // capturers not yet released
};

class FakeCapturer final : public DesktopCapturer {
public:
    FakeCapturer(std::shared_ptr<FakeDesktop> desktop, DesktopSourceType type) : desktop_(std::move(desktop)), type_(type) {
        ++desktop_->alive;
    }
    ~FakeCapturer() override { --desktop_->alive; }

    std::optional<std::vector<DesktopSource>> source_list() override {
        return type_ == DesktopSourceType::Screen ? desktop_->screens : desktop_->windows;
    }
    bool select_source(std::int64_t id) override {
        desktop_->selected.push_back(id);
        return true;
    }
    void start(CaptureCallback callback) override { callback_ = std::move(callback); }
    void capture_frame() override {
        const int number = desktop_->captures++;
        if (desktop_->on_capture) desktop_->on_capture(number, callback_);
    }

private:
    std::shared_ptr<FakeDesktop> desktop_;
    DesktopSourceType type_;
    CaptureCallback callback_;
};

class FakeDesktopCapture final : public DesktopCapture {
public:
    explicit FakeDesktopCapture(std::shared_ptr<FakeDesktop> desktop) : desktop_(std::move(desktop)) {}
    std::unique_ptr<DesktopCapturer> create(const DesktopCaptureOptions& options) override {
        desktop_->created.push_back(options);
        const bool available =
            options.type == DesktopSourceType::Screen ? desktop_->screen_capturer : desktop_->window_capturer;
        if (!available) return nullptr;
        return std::make_unique<FakeCapturer>(desktop_, options.type);
    }

private:
    std::shared_ptr<FakeDesktop> desktop_;
};

}  // namespace yurn::screen::testing
