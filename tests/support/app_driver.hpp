#pragma once
// The whole program (boot, update, the real views) on the fake platform, driven as a person would:
// it reads what the main window shows, clicks what it finds there and waits for the API worker,
// which runs on its own thread against a real (fake) service on the real clock.
//
//     AppDriver app{environment};
//     ASSERT_TRUE(app.wait_until([&] { return app.shows("Continue with Google"); }));
//     ASSERT_TRUE(app.click_text("Continue with Google"));

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/boot.hpp"
#include "toolkit/event.hpp"
#include "toolkit/fake_platform.hpp"
#include "toolkit/geometry.hpp"
#include "toolkit/image.hpp"
#include "toolkit/runtime.hpp"
#include "util/result.hpp"

namespace yurn::test {

// What a window painted: each text with where it went, in drawing order.
struct ShownText {
    std::string content;
    ui::Rectangle bounds;
};

// A picture a window painted, with where it went.
struct ShownImage {
    ui::ImageHandle image;
    ui::Rectangle bounds;
};

class AppDriver {
public:
    // Boots the program with this environment (its `now` is taken from the fake clock), lets
    // `prepare` complete the booted program as an entry would (install screen sharing, say) and
    // runs the first task: the main window opens.
    explicit AppDriver(BootEnvironment environment, const std::function<void(BootedApp&)>& prepare = {});
    // Ends the program and waits for the API worker to end with the state.
    ~AppDriver();
    AppDriver(const AppDriver&) = delete;
    AppDriver& operator=(const AppDriver&) = delete;

    ui::testing::FakePlatform& platform() { return platform_; }
    ui::Runtime& runtime() { return *runtime_; }
    ui::WindowId main_window() const { return main_window_; }

    // One turn of the event loop: the fastest running timer (the poll tick) fires once with the fake
    // clock moved on by its period, posted work runs, a little real time passes for the worker, and
    // a frame that has come due is painted.
    void pump();
    // Pumps until the predicate holds; false when `timeout` of real time passed first.
    bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Every text of the main window's element tree, in tree order (tooltips' tips included).
    std::vector<std::string> texts();
    bool shows(std::string_view text);
    bool shows_containing(std::string_view fragment);
    // The texts of the rich texts in the tree (chat bubbles), each with its spans joined.
    std::vector<std::string> rich_texts();
    bool shows_rich_text(std::string_view text);
    // The texts the main window paints now, with their bounds.
    std::vector<ShownText> painted_texts();
    // Where the first painted text equal to `text` is; nullopt when none is painted.
    std::optional<ui::Rectangle> find_text(std::string_view text);
    // The bounds of the content of the first tooltip whose tip holds `tip` as one of its texts.
    std::optional<ui::Rectangle> find_tooltip(std::string_view tip);

    // The pictures a window (the main one unless told) paints now, in drawing order.
    std::vector<ShownImage> painted_images(std::optional<ui::WindowId> window = std::nullopt);
    // The windows open now, the main one first.
    std::vector<ui::WindowId> open_windows();

    // Where the last painted text equal to `text` is: a dialog paints after the screen under it.
    std::optional<ui::Rectangle> find_last_text(std::string_view text);

    // Presses and releases one key; what has the focus gets it.
    void key(ui::NamedKey key, std::string text = {}, ui::Modifiers modifiers = {});
    // Types the text one key per Unicode scalar value.
    void type(std::string_view text);
    // Moves the pointer to the point, presses and releases the left button.
    void click_at(ui::Point point);
    // The same with the right button.
    void right_click_at(ui::Point point);
    // Clicks the middle of what find_text or find_tooltip found; false when nothing was.
    bool click_text(std::string_view text);
    bool click_tooltip(std::string_view tip);
    // A key pressed and released; each Unicode scalar value of the text as its own key.
    void press_key(ui::NamedKey key, std::string text = {}, ui::Modifiers modifiers = {});
    void type_text(std::string_view text);
    // What the window manager sends when the person closes the window (the main one unless told).
    void request_close(std::optional<ui::WindowId> window = std::nullopt);

    bool exited() const { return runtime_ == nullptr || runtime_->exited(); }
    std::optional<int> exit_status() const { return platform_.exit_status; }
    // True once the API worker has ended (it ends with the program's state).
    bool worker_ended() const { return worker_.expired(); }

    // Draws the main window as it is now into a PNG (text through the system's Noto Sans faces, laid
    // out by the fake platform's fixed measure), for a person to look at. Needs a live
    // ui::testing::OffscreenApp with the faces loaded.
    Status save_png(const std::string& path);

private:
    ui::testing::FakePlatform platform_;
    std::unique_ptr<ui::Runtime> runtime_;
    ui::WindowId main_window_{};
    std::weak_ptr<std::atomic<bool>> worker_;
};

}  // namespace yurn::test
