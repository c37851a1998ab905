#include "toolkit/fake_platform.hpp"

#include <algorithm>
#include <chrono>

namespace yurn::ui::testing {
namespace {

class FakeTimerHandle final : public Timer {
public:
    explicit FakeTimerHandle(std::shared_ptr<FakePlatform::FakeTimer> timer) : timer_(std::move(timer)) {}
    ~FakeTimerHandle() override { timer_->running = false; }

private:
    std::shared_ptr<FakePlatform::FakeTimer> timer_;
};

class FakeNativeWindow final : public NativeWindow {
public:
    explicit FakeNativeWindow(std::shared_ptr<FakePlatform::FakeWindow> w) : w_(std::move(w)) {}
    ~FakeNativeWindow() override { w_->open = false; }

    void resize(Size size) override {
        w_->resizes.push_back(size);
        w_->info.size = size;
    }
    void set_min_size(std::optional<Size> size) override { w_->min_size = size; }
    WindowInfo info() const override { return w_->info; }
    void set_title(const std::string& title) override { w_->settings.title = title; }
    void request_redraw_at(Instant when) override {
        if (!w_->redraw_at || when < *w_->redraw_at) w_->redraw_at = when;
    }
    void set_mouse_interaction(MouseInteraction interaction) override { w_->interaction = interaction; }

private:
    std::shared_ptr<FakePlatform::FakeWindow> w_;
};

}  // namespace

FakePlatform::FakePlatform() = default;
FakePlatform::~FakePlatform() = default;

std::unique_ptr<Timer> FakePlatform::start_timer(std::chrono::nanoseconds period, std::function<void()> tick) {
    auto timer = std::make_shared<FakeTimer>();
    timer->period = period;
    timer->tick = std::move(tick);
    timers_.push_back(timer);
    return std::make_unique<FakeTimerHandle>(timer);
}

std::vector<std::shared_ptr<FakePlatform::FakeTimer>> FakePlatform::running_timers() const {
    std::vector<std::shared_ptr<FakeTimer>> out;
    std::copy_if(timers_.begin(), timers_.end(), std::back_inserter(out), [](const auto& t) { return t->running; });
    return out;
}

int FakePlatform::fire(std::chrono::nanoseconds period) {
    int fired = 0;
    for (const auto& t : running_timers()) {
        if (t->period != period || !t->running) continue;
        t->tick();
        ++fired;
    }
    return fired;
}

void FakePlatform::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    posted_.notify_all();
}

int FakePlatform::run_posted() {
    int ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++ran;
    }
}

bool FakePlatform::wait_for_posted(std::size_t count) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, std::chrono::seconds(30), [&] { return queue_.size() >= count; });
}

Result<std::unique_ptr<NativeWindow>> FakePlatform::open_window(WindowId id, const WindowSettings& settings,
                                                                WindowHost& host) {
    if (refuse_windows) return fail("the window system refused the window");
    auto w = std::make_shared<FakeWindow>();
    w->id = id;
    w->settings = settings;
    w->host = &host;
    w->info.size = settings.size;
    w->min_size = settings.min_size;
    windows_[id] = w;
    return std::unique_ptr<NativeWindow>(std::make_unique<FakeNativeWindow>(w));
}

FakePlatform::FakeWindow* FakePlatform::window(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<FakePlatform::FakeWindow*> FakePlatform::open_windows() {
    std::vector<FakeWindow*> out;
    for (auto& [id, w] : windows_)
        if (w->open) out.push_back(w.get());
    return out;
}

Status FakePlatform::open_url(const std::string& url) {
    opened_urls.push_back(url);
    return {};
}

}  // namespace yurn::ui::testing
