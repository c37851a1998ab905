#include "support/app_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "toolkit/image_renderer.hpp"
#include "toolkit/rich_text.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/widgets.hpp"
#include "views/main_view.hpp"

namespace yurn::test {

namespace {

using namespace std::chrono_literals;

// Long enough for the worker to answer a command, short enough to keep a road test quick.
constexpr auto kWorkerBreath = 10ms;

// Walks an element with its laid-out node: the children of both go in the same order wherever a
// widget lays out every child element it has.
void walk_laid_out(const ui::Element& element, ui::Layout layout,
                   const std::function<bool(const ui::Element&, ui::Layout)>& visit) {
    if (visit(element, layout)) return;
    const auto children = element.widget().child_elements();
    const std::size_t count = std::min(children.size(), layout.child_count());
    for (std::size_t i = 0; i < count; ++i) walk_laid_out(children[i], layout.child(i), visit);
}

// Keeps what a paint drew as text and as pictures, and nothing else.
class TextRecorder final : public ui::Renderer {
public:
    void fill_quad(const ui::Quad&, const ui::Background&) override {}
    void draw_text(const ui::TextRun& text, const ui::Rectangle& bounds, ui::Color) override {
        // A text drawn wholly outside the clips (scrolled away) cannot be clicked.
        if (!clips_.empty() && !clips_.back().intersects(bounds)) return;
        texts.push_back(ShownText{std::string(text.content), bounds});
    }
    void draw_image(const ui::ImageHandle& image, const ui::Rectangle& bounds, float, const ui::Radius&) override {
        if (!clips_.empty() && !clips_.back().intersects(bounds)) return;
        images.push_back(ShownImage{image, bounds});
    }
    void load_image(const ui::ImageHandle&, std::function<void(bool)> done) override {
        if (done) done(true);
    }
    void draw_svg(const ui::SvgHandle&, const ui::Rectangle&, const std::optional<ui::Color>&, float, float) override {}
    void push_clip(const ui::Rectangle& bounds) override {
        clips_.push_back(clips_.empty() ? bounds : clips_.back().intersection(bounds));
    }
    void pop_clip() override {
        if (!clips_.empty()) clips_.pop_back();
    }
    void push_opacity(float) override {}
    void pop_opacity() override {}

    std::vector<ShownText> texts;
    std::vector<ShownImage> images;

private:
    std::vector<ui::Rectangle> clips_;
};

}  // namespace

AppDriver::AppDriver(BootEnvironment environment, const std::function<void(BootedApp&)>& prepare) {
    environment.now = platform_.now();
    BootedApp booted = app_boot(std::move(environment));
    if (prepare) prepare(booted);
    main_window_ = booted.state.main_window;
    worker_ = booted.state.sign_out_flag;
    ui::Booted program = app_program(std::move(booted), main_view, view_moved);
    runtime_ = std::make_unique<ui::Runtime>(platform_, std::move(program.program));
    runtime_->start(std::move(program.task));
}

AppDriver::~AppDriver() {
    runtime_.reset();
    for (int i = 0; i < 3000 && !worker_.expired(); ++i) std::this_thread::sleep_for(10ms);
    if (!worker_.expired()) ADD_FAILURE() << "the API worker did not end with the program";
}

void AppDriver::pump() {
    if (exited()) return;
    std::optional<std::chrono::nanoseconds> fastest;
    for (const auto& timer : platform_.running_timers())
        if (!fastest || timer->period < *fastest) fastest = timer->period;
    if (fastest) {
        platform_.advance(*fastest);
        platform_.fire(*fastest);
    }
    platform_.run_posted();
    std::this_thread::sleep_for(kWorkerBreath);
    platform_.run_posted();
    // A frame that has come due is painted, as the window system would: what looks before each
    // frame (a picture coming into view, say) sees it.
    ui::testing::FakePlatform::FakeWindow* window = platform_.window(main_window_);
    if (exited() || window == nullptr || !window->open || window->host == nullptr) return;
    if (!window->redraw_at || *window->redraw_at > platform_.now()) return;
    window->redraw_at.reset();
    TextRecorder discarded;
    window->host->paint(main_window_, discarded);
    platform_.run_posted();
}

bool AppDriver::wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump();
    }
    return true;
}

std::vector<std::string> AppDriver::texts() {
    if (exited()) return {};
    ui::UserInterface* ui = runtime_->interface(main_window_);
    if (ui == nullptr || ui->root() == nullptr) return {};
    return ui::testing::texts_in(*ui->root());
}

std::vector<std::string> AppDriver::rich_texts() {
    std::vector<std::string> out;
    if (exited()) return out;
    ui::UserInterface* ui = runtime_->interface(main_window_);
    if (ui == nullptr || ui->root() == nullptr) return out;
    ui::walk(*ui->root(), [&](const ui::Element& e) {
        if (const auto* rich = ui::widget_as<ui::RichText>(e)) {
            std::string joined;
            for (const ui::Span& span : rich->spans()) joined += span.text;
            out.push_back(std::move(joined));
        }
    });
    return out;
}

bool AppDriver::shows_rich_text(std::string_view text) {
    const auto all = rich_texts();
    return std::find(all.begin(), all.end(), text) != all.end();
}

bool AppDriver::shows(std::string_view text) {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
}

bool AppDriver::shows_containing(std::string_view fragment) {
    const auto all = texts();
    return std::any_of(all.begin(), all.end(), [&](const std::string& t) { return t.find(fragment) != std::string::npos; });
}

std::vector<ShownText> AppDriver::painted_texts() {
    ui::testing::FakePlatform::FakeWindow* window = platform_.window(main_window_);
    if (exited() || window == nullptr || !window->open || window->host == nullptr) return {};
    TextRecorder recorder;
    window->host->paint(main_window_, recorder);
    // Painting may queue messages (a widget's redraw); let them run before anyone reads the state.
    platform_.run_posted();
    return std::move(recorder.texts);
}

std::vector<ShownImage> AppDriver::painted_images(std::optional<ui::WindowId> which) {
    const ui::WindowId id = which.value_or(main_window_);
    ui::testing::FakePlatform::FakeWindow* window = platform_.window(id);
    if (exited() || window == nullptr || !window->open || window->host == nullptr) return {};
    TextRecorder recorder;
    window->host->paint(id, recorder);
    platform_.run_posted();
    return std::move(recorder.images);
}

std::vector<ui::WindowId> AppDriver::open_windows() {
    std::vector<ui::WindowId> out;
    if (exited()) return out;
    for (const ui::testing::FakePlatform::FakeWindow* window : platform_.open_windows()) {
        if (window->id == main_window_) {
            out.insert(out.begin(), window->id);
        } else {
            out.push_back(window->id);
        }
    }
    return out;
}

std::optional<ui::Rectangle> AppDriver::find_text(std::string_view text) {
    for (const ShownText& shown : painted_texts())
        if (shown.content == text) return shown.bounds;
    return std::nullopt;
}

std::optional<ui::Rectangle> AppDriver::find_tooltip(std::string_view tip) {
    if (exited()) return std::nullopt;
    ui::UserInterface* ui = runtime_->interface(main_window_);
    if (ui == nullptr || ui->root() == nullptr) return std::nullopt;
    std::optional<ui::Rectangle> found;
    walk_laid_out(*ui->root(), ui->layout(), [&](const ui::Element& element, ui::Layout layout) {
        if (found) return true;
        const auto* tooltip = ui::widget_as<ui::Tooltip>(element);
        if (tooltip == nullptr) return false;
        const auto tips = ui::testing::texts_in(tooltip->tip());
        if (std::find(tips.begin(), tips.end(), tip) == tips.end()) return false;
        found = layout.child_count() > 0 ? layout.child(0).bounds() : layout.bounds();
        return true;
    });
    return found;
}

std::optional<ui::Rectangle> AppDriver::find_last_text(std::string_view text) {
    std::optional<ui::Rectangle> found;
    for (const ShownText& shown : painted_texts())
        if (shown.content == text) found = shown.bounds;
    return found;
}

void AppDriver::key(ui::NamedKey key, std::string text, ui::Modifiers modifiers) {
    ui::testing::FakePlatform::FakeWindow* window = platform_.window(main_window_);
    if (exited() || window == nullptr || !window->open || window->host == nullptr) return;
    window->host->input(main_window_, ui::KeyPressed{key, text, modifiers});
    window->host->input(main_window_, ui::KeyReleased{key, std::move(text), modifiers});
    platform_.run_posted();
}

void AppDriver::type(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 1;
        while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
        key(ui::NamedKey::None, std::string(text.substr(i, length)));
        i += length;
    }
}

void AppDriver::click_at(ui::Point point) {
    ui::testing::FakePlatform::FakeWindow* window = platform_.window(main_window_);
    if (exited() || window == nullptr || !window->open || window->host == nullptr) return;
    window->host->input(main_window_, ui::CursorMoved{point});
    window->host->input(main_window_, ui::ButtonPressed{ui::MouseButton::Left});
    window->host->input(main_window_, ui::ButtonReleased{ui::MouseButton::Left});
    platform_.run_posted();
}

void AppDriver::right_click_at(ui::Point point) {
    ui::testing::FakePlatform::FakeWindow* window = platform_.window(main_window_);
    if (exited() || window == nullptr || !window->open || window->host == nullptr) return;
    window->host->input(main_window_, ui::CursorMoved{point});
    window->host->input(main_window_, ui::ButtonPressed{ui::MouseButton::Right});
    window->host->input(main_window_, ui::ButtonReleased{ui::MouseButton::Right});
    platform_.run_posted();
}

bool AppDriver::click_text(std::string_view text) {
    const auto bounds = find_text(text);
    if (!bounds) return false;
    click_at(bounds->center());
    return true;
}

bool AppDriver::click_tooltip(std::string_view tip) {
    const auto bounds = find_tooltip(tip);
    if (!bounds) return false;
    click_at(bounds->center());
    return true;
}

void AppDriver::press_key(ui::NamedKey key, std::string text, ui::Modifiers modifiers) {
    ui::testing::FakePlatform::FakeWindow* window = platform_.window(main_window_);
    if (exited() || window == nullptr || !window->open || window->host == nullptr) return;
    window->host->input(main_window_, ui::KeyPressed{key, text, modifiers});
    window->host->input(main_window_, ui::KeyReleased{key, std::move(text), modifiers});
    platform_.run_posted();
}

void AppDriver::type_text(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 1;
        while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
        press_key(ui::NamedKey::None, std::string(text.substr(i, length)));
        i += length;
    }
}

void AppDriver::request_close(std::optional<ui::WindowId> which) {
    const ui::WindowId id = which.value_or(main_window_);
    ui::testing::FakePlatform::FakeWindow* window = platform_.window(id);
    if (exited() || window == nullptr || window->host == nullptr) return;
    window->host->window_event(id, ui::WindowCloseRequested{});
    platform_.run_posted();
}

Status AppDriver::save_png(const std::string& path) {
    ui::testing::FakePlatform::FakeWindow* window = platform_.window(main_window_);
    if (exited() || window == nullptr || !window->open || window->host == nullptr) return fail("the window is not open");
    ui::UserInterface* ui = runtime_->interface(main_window_);
    if (ui == nullptr) return fail("the window has no widgets");
    ui::TextEngine text;
    ui::ImageRenderer renderer(ui->size(), 1, text, window->host->background(main_window_));
    window->host->paint(main_window_, renderer);
    platform_.run_posted();
    return renderer.save_png(path);
}

}  // namespace yurn::test
