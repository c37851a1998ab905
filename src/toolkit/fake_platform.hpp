#pragma once
// A platform for tests of the runtime: a clock and timers the test drives, windows that only record
// what was asked of them, a clipboard in memory, and posted work that runs when the test says.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/platform.hpp"
#include "toolkit/testing.hpp"

namespace yurn::ui::testing {

class FakePlatform final : public Platform {
public:
    struct FakeWindow {
        WindowId id;
        WindowSettings settings;
        WindowHost* host = nullptr;
        WindowInfo info;
        std::optional<Size> min_size;
        std::vector<Size> resizes;
        std::optional<Instant> redraw_at;  // the earliest pending request
        MouseInteraction interaction = MouseInteraction::Idle;
        bool open = true;
    };
    struct FakeTimer {
        std::chrono::nanoseconds period{};
        std::function<void()> tick;
        bool running = true;
    };

    FakePlatform();
    ~FakePlatform() override;

    Instant now() const override { return now_; }
    void advance(std::chrono::nanoseconds by) { now_ += by; }

    std::unique_ptr<Timer> start_timer(std::chrono::nanoseconds period, std::function<void()> tick) override;
    // Every timer ever started, in order; stopped ones stay with `running` false.
    const std::vector<std::shared_ptr<FakeTimer>>& timers() const { return timers_; }
    std::vector<std::shared_ptr<FakeTimer>> running_timers() const;
    // Ticks every running timer of that period once; how many there were.
    int fire(std::chrono::nanoseconds period);

    void post(std::function<void()> work) override;
    // Runs the work posted so far (and what it posts in turn); how many items ran.
    int run_posted();
    // Waits until at least `count` items are waiting, for work posted by other threads; false when
    // that takes longer than the generous bound.
    bool wait_for_posted(std::size_t count);

    TextMeasure& text() override { return text_; }
    Result<std::unique_ptr<NativeWindow>> open_window(WindowId id, const WindowSettings& settings,
                                                      WindowHost& host) override;
    // The window as last opened under the id (closed ones stay, with `open` false).
    FakeWindow* window(WindowId id);
    std::vector<FakeWindow*> open_windows();
    bool refuse_windows = false;

    void write_clipboard_text(const std::string& text) override { clipboard_text = text; }
    std::optional<std::string> read_clipboard_text() override { return clipboard_text; }
    void write_clipboard_image(const RgbaImage& image) override { clipboard_image = image; }
    std::optional<RgbaImage> read_clipboard_image() override { return clipboard_image; }
    std::optional<std::vector<std::uint8_t>> read_clipboard_picture() override { return clipboard_picture; }
    void write_selection_text(const std::string& text) override { selection_text = text; }
    std::optional<std::string> read_selection_text() override { return selection_text; }
    std::optional<std::string> clipboard_text;
    std::optional<std::string> selection_text;
    std::optional<RgbaImage> clipboard_image;    // what write_clipboard_image put there
    std::optional<std::vector<std::uint8_t>> clipboard_picture;  // what read_clipboard_picture finds

    Status open_url(const std::string& url) override;
    std::vector<std::string> opened_urls;

    void exit(int status) override { exit_status = status; }
    std::optional<int> exit_status;

private:
    Instant now_{};
    FixedTextMeasure text_;
    std::vector<std::shared_ptr<FakeTimer>> timers_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    std::map<WindowId, std::shared_ptr<FakeWindow>> windows_;
};

}  // namespace yurn::ui::testing
