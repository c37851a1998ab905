#include "toolkit/runtime.hpp"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>

#include "toolkit/operations.hpp"
#include "toolkit/text_input.hpp"
#include "toolkit/theme.hpp"
#include "util/fatal.hpp"

namespace yurn::ui {

WindowHost::~WindowHost() = default;
NativeWindow::~NativeWindow() = default;
Timer::~Timer() = default;
Platform::~Platform() = default;

WindowId WindowId::unique() {
    static std::atomic<std::uint64_t> next{1};
    return WindowId(next.fetch_add(1));
}

// ---- Task

Task Task::batch(std::vector<Task> tasks) {
    Task out;
    for (Task& t : tasks)
        for (Action& a : t.actions_) out.actions_.push_back(std::move(a));
    return out;
}

Task Task::done(Message message) { return Task(Done{std::move(message)}); }
Task Task::perform(std::function<Message()> job) { return Task(Perform{std::move(job)}); }
Task Task::perform_then(std::function<Task()> job) { return Task(PerformThen{std::move(job)}); }

std::pair<WindowId, Task> Task::open_window(WindowSettings settings) {
    const WindowId id = WindowId::unique();
    return {id, Task(OpenWindow{id, std::move(settings)})};
}

Task Task::close_window(WindowId id) { return Task(CloseWindow{id}); }
Task Task::resize_window(WindowId id, Size size) { return Task(ResizeWindow{id, size}); }
Task Task::set_min_size(WindowId id, std::optional<Size> size) { return Task(SetMinSize{id, size}); }
Task Task::query_window(WindowId id, std::function<Message(WindowInfo)> answer) {
    return Task(QueryWindow{id, std::move(answer)});
}

Task Task::operate(std::string name, std::string target, std::function<std::unique_ptr<Operation>()> make) {
    return Task(Operate{std::move(make), std::move(name), std::move(target)});
}

Task Task::focus(std::string id) {
    return operate("focus", id, [id] { return std::make_unique<FocusById>(id); });
}

Task Task::unfocus() {
    return operate("unfocus", {}, [] { return std::make_unique<Unfocus>(); });
}

Task Task::move_cursor(std::string id, std::size_t index) {
    return operate("move_cursor", id, [id, index] { return std::make_unique<MoveCursor>(id, index); });
}

Task Task::move_cursor_to_end(std::string id) {
    return operate("move_cursor", id, [id] { return std::make_unique<MoveCursor>(id, std::nullopt); });
}

Task Task::snap_to(std::string id, RelativeOffset offset) {
    return operate("snap_to", id, [id, offset] { return std::make_unique<SnapTo>(id, offset); });
}

Task Task::write_clipboard(std::string text) { return Task(WriteClipboardText{std::move(text)}); }
Task Task::read_clipboard(std::function<Message(std::optional<std::string>)> answer, ClipboardKind kind) {
    return Task(ReadClipboardText{std::move(answer), kind});
}
Task Task::write_clipboard_image(RgbaImage image) { return Task(WriteClipboardImage{std::move(image)}); }
Task Task::read_clipboard_picture(std::function<Task(std::optional<std::vector<std::uint8_t>>)> answer) {
    return Task(ReadClipboardPicture{std::move(answer)});
}
Task Task::read_clipboard_image(std::function<Message(std::optional<RgbaImage>)> answer) {
    return Task(ReadClipboardImage{std::move(answer)});
}
Task Task::open_url(std::string url, std::function<Message(Status)> answer) {
    return Task(OpenUrl{std::move(url), std::move(answer)});
}
Task Task::exit() { return Task(Exit{}); }

// ---- Notifier

std::shared_ptr<Notifier> Notifier::create() { return std::shared_ptr<Notifier>(new Notifier()); }

void Notifier::notify() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (!wake_ || pending_) return;
        pending_ = true;
        wake = wake_;
    }
    wake();
}

void Notifier::listen(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    pending_ = false;
}

void Notifier::stop_listening() {
    std::lock_guard lock(mutex_);
    wake_ = nullptr;
    pending_ = false;
}

bool Notifier::take_pending() {
    std::lock_guard lock(mutex_);
    const bool was = pending_;
    pending_ = false;
    return was;
}

// ---- Subscription

Subscription Subscription::batch(std::vector<Subscription> subscriptions) {
    Subscription out;
    for (Subscription& s : subscriptions)
        for (Member& m : s.members_) out.members_.push_back(std::move(m));
    return out;
}

Subscription Subscription::every(std::chrono::nanoseconds period, std::function<Message(Instant)> tick, std::string key) {
    return Subscription(Every{std::move(key), period, std::move(tick)});
}

Subscription Subscription::events(std::function<std::optional<Message>(const RuntimeEvent&)> map) {
    return Subscription(Events{std::move(map)});
}

Subscription Subscription::close_requests(std::function<Message(WindowId)> message) {
    return events([message = std::move(message)](const RuntimeEvent& e) -> std::optional<Message> {
        const auto* w = std::get_if<WindowEvent>(&e.event);
        if (w && std::holds_alternative<WindowCloseRequested>(*w)) return message(e.window);
        return std::nullopt;
    });
}

Subscription Subscription::window_closes(std::function<Message(WindowId)> message) {
    return events([message = std::move(message)](const RuntimeEvent& e) -> std::optional<Message> {
        const auto* w = std::get_if<WindowEvent>(&e.event);
        if (w && std::holds_alternative<WindowClosed>(*w)) return message(e.window);
        return std::nullopt;
    });
}

Subscription Subscription::notified(std::shared_ptr<Notifier> notifier, std::function<Message()> message) {
    return Subscription(Notified{std::move(notifier), std::move(message)});
}

// ---- Runtime

struct Runtime::Pool {
    explicit Pool(std::size_t threads) : pool(threads) {}
    boost::asio::thread_pool pool;
};

namespace {

bool web_address(const std::string& url) {
    std::string lower;
    for (char c : url.substr(0, 8)) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    const bool scheme = lower.starts_with("http://") || lower.starts_with("https://");
    const std::size_t host = lower.starts_with("https://") ? 8 : 7;
    const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
    return scheme && clean && url.size() > host;
}

// The platform's clipboards as widgets reach them through the shell.
class PlatformClipboard final : public Clipboard {
public:
    explicit PlatformClipboard(Platform& platform) : platform_(platform) {}
    std::optional<std::string> read_text(ClipboardKind kind) override {
        return kind == ClipboardKind::Standard ? platform_.read_clipboard_text() : platform_.read_selection_text();
    }
    void write_text(ClipboardKind kind, const std::string& text) override {
        if (kind == ClipboardKind::Standard) {
            platform_.write_clipboard_text(text);
        } else {
            platform_.write_selection_text(text);
        }
    }

private:
    Platform& platform_;
};

}  // namespace

Runtime::Runtime(Platform& platform, Program program, std::size_t workers)
    : platform_(platform),
      program_(std::move(program)),
      pool_(std::make_unique<Pool>(std::max<std::size_t>(1, workers))),
      anchor_(std::make_shared<Runtime*>(this)) {}

Runtime::~Runtime() {
    // Jobs still running finish; their answers find the anchor gone and are dropped.
    anchor_.reset();
    pool_->pool.stop();
    pool_->pool.join();
    for (auto& [notifier, listening] : notifiers_) listening.notifier->stop_listening();
    timers_.clear();
    windows_.clear();
}

void Runtime::start(Task first) {
    run(std::move(first));
    rebuild_all();
    resubscribe();
    drain();
}

void Runtime::send(Message message) {
    queue_.push_back(std::move(message));
    drain();
}

std::vector<WindowId> Runtime::windows() const {
    std::vector<WindowId> ids;
    for (const auto& [id, w] : windows_) ids.push_back(id);
    return ids;
}

UserInterface* Runtime::interface(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.ui.get();
}

void Runtime::fail_with(std::string text) {
    if (!failure_) failure_ = std::move(text);
    if (!exited_) {
        exited_ = true;
        platform_.exit(1);
    }
}

void Runtime::drain() {
    if (draining_) return;
    draining_ = true;
    while (!queue_.empty() && !exited_) {
        Message message = std::move(queue_.front());
        queue_.pop_front();
        Task task = program_.update ? program_.update(std::move(message)) : Task::none();
        // The task runs on the rebuilt view: an update that shows a field and focuses it (a dialog
        // opening) must find the field there.
        if (!program_.view_unchanged || !program_.view_unchanged()) rebuild_all();
        run(std::move(task));
        if (exited_) break;
        if (!program_.subscription_unchanged || !program_.subscription_unchanged()) resubscribe();
    }
    draining_ = false;
}

void Runtime::run_later(Task task) {
    if (exited_) return;
    run(std::move(task));
    drain();
}

void Runtime::run(Task task) {
    for (Task::Action& action : task.actions()) {
        if (exited_) return;
        run_action(action);
    }
}

void Runtime::run_action(Task::Action& action) {
    std::visit(
        [&](auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Task::Done>) {
                queue_.push_back(std::move(a.message));
            } else if constexpr (std::is_same_v<A, Task::Perform>) {
                if (!a.job) return;
                std::weak_ptr<Runtime*> anchor = anchor_;
                Platform* platform = &platform_;
                boost::asio::post(pool_->pool, [job = std::move(a.job), anchor, platform]() mutable {
                    Message result;
                    try {
                        result = job();
                    } catch (const std::exception& e) {
                        fatal(std::string("a task's job threw: ") + e.what());
                    }
                    platform->post([anchor, result = std::move(result)]() mutable {
                        if (auto alive = anchor.lock()) (*alive)->send(std::move(result));
                    });
                });
            } else if constexpr (std::is_same_v<A, Task::PerformThen>) {
                if (!a.job) return;
                std::weak_ptr<Runtime*> anchor = anchor_;
                Platform* platform = &platform_;
                boost::asio::post(pool_->pool, [job = std::move(a.job), anchor, platform]() mutable {
                    Task next;
                    try {
                        next = job();
                    } catch (const std::exception& e) {
                        fatal(std::string("a task's job threw: ") + e.what());
                    }
                    platform->post([anchor, next = std::move(next)]() mutable {
                        if (auto alive = anchor.lock()) (*alive)->run_later(std::move(next));
                    });
                });
            } else if constexpr (std::is_same_v<A, Task::ReadClipboardPicture>) {
                auto picture = platform_.read_clipboard_picture();
                if (a.answer) run(a.answer(std::move(picture)));
            } else if constexpr (std::is_same_v<A, Task::OpenWindow>) {
                if (windows_.contains(a.id)) return;
                auto native = platform_.open_window(a.id, a.settings, host());
                if (!native) {
                    fail_with(native.error());
                    return;
                }
                Window w;
                w.native = std::move(native).value();
                w.ui = std::make_unique<UserInterface>(platform_.text(), w.native->info().size);
                auto& added = windows_.emplace(a.id, std::move(w)).first->second;
                rebuild(a.id, added);
            } else if constexpr (std::is_same_v<A, Task::CloseWindow>) {
                auto it = windows_.find(a.id);
                if (it == windows_.end()) return;
                windows_.erase(it);
                broadcast(RuntimeEvent{a.id, WindowEvent{WindowClosed{}}, EventStatus::Ignored});
            } else if constexpr (std::is_same_v<A, Task::ResizeWindow>) {
                if (auto it = windows_.find(a.id); it != windows_.end()) it->second.native->resize(a.size);
            } else if constexpr (std::is_same_v<A, Task::SetMinSize>) {
                if (auto it = windows_.find(a.id); it != windows_.end()) it->second.native->set_min_size(a.size);
            } else if constexpr (std::is_same_v<A, Task::QueryWindow>) {
                auto it = windows_.find(a.id);
                if (it != windows_.end() && a.answer) queue_.push_back(a.answer(it->second.native->info()));
            } else if constexpr (std::is_same_v<A, Task::Operate>) {
                if (!a.make) return;
                for (auto& [id, w] : windows_) {
                    auto operation = a.make();
                    w.ui->operate(*operation);
                    w.native->request_redraw_at(platform_.now());
                }
            } else if constexpr (std::is_same_v<A, Task::WriteClipboardText>) {
                platform_.write_clipboard_text(a.text);
            } else if constexpr (std::is_same_v<A, Task::ReadClipboardText>) {
                auto text = a.kind == ClipboardKind::Selection ? platform_.read_selection_text()
                                                               : platform_.read_clipboard_text();
                if (a.answer) queue_.push_back(a.answer(std::move(text)));
            } else if constexpr (std::is_same_v<A, Task::WriteClipboardImage>) {
                platform_.write_clipboard_image(a.image);
            } else if constexpr (std::is_same_v<A, Task::ReadClipboardImage>) {
                auto image = platform_.read_clipboard_image();
                if (a.answer) queue_.push_back(a.answer(std::move(image)));
            } else if constexpr (std::is_same_v<A, Task::OpenUrl>) {
                Status opened = web_address(a.url) ? platform_.open_url(a.url)
                                                   : Status(fail("only http and https addresses are opened"));
                if (a.answer) queue_.push_back(a.answer(std::move(opened)));
            } else if constexpr (std::is_same_v<A, Task::Exit>) {
                exited_ = true;
                platform_.exit(0);
            }
        },
        action);
}

void Runtime::rebuild(WindowId id, Window& window) {
    if (program_.view) window.ui->rebuild(program_.view(id));
    window.native->request_redraw_at(platform_.now());
}

void Runtime::rebuild_all() {
    for (auto& [id, w] : windows_) rebuild(id, w);
}

void Runtime::resubscribe() {
    Subscription set = program_.subscription ? program_.subscription() : Subscription::none();
    std::map<std::pair<std::string, std::int64_t>, RunningTimer> timers;
    std::map<Notifier*, Listening> notifiers;
    listeners_.clear();
    for (const Subscription::Member& member : set.members()) {
        if (const auto* every = std::get_if<Subscription::Every>(&member)) {
            if (every->period.count() <= 0) continue;
            auto key = std::make_pair(every->key, static_cast<std::int64_t>(every->period.count()));
            if (timers.contains(key)) continue;
            if (auto it = timers_.find(key); it != timers_.end()) {
                RunningTimer kept = std::move(it->second);
                timers_.erase(it);
                kept.tick = every->tick;
                timers.emplace(key, std::move(kept));
                continue;
            }
            RunningTimer started;
            started.tick = every->tick;
            std::weak_ptr<Runtime*> anchor = anchor_;
            started.timer = platform_.start_timer(every->period, [anchor, key]() {
                auto alive = anchor.lock();
                if (!alive) return;
                Runtime& self = **alive;
                auto it = self.timers_.find(key);
                if (it == self.timers_.end() || !it->second.tick) return;
                self.send(it->second.tick(self.platform_.now()));
            });
            timers.emplace(key, std::move(started));
        } else if (const auto* events = std::get_if<Subscription::Events>(&member)) {
            if (events->map) listeners_.push_back(events->map);
        } else if (const auto* notified = std::get_if<Subscription::Notified>(&member)) {
            Notifier* n = notified->notifier.get();
            if (!n || notifiers.contains(n)) continue;
            if (auto it = notifiers_.find(n); it != notifiers_.end()) {
                Listening kept = std::move(it->second);
                notifiers_.erase(it);
                kept.message = notified->message;
                notifiers.emplace(n, std::move(kept));
                continue;
            }
            std::weak_ptr<Runtime*> anchor = anchor_;
            Platform* platform = &platform_;
            n->listen([anchor, platform, n]() {
                platform->post([anchor, n]() {
                    auto alive = anchor.lock();
                    if (!alive) return;
                    Runtime& self = **alive;
                    auto it = self.notifiers_.find(n);
                    if (it == self.notifiers_.end() || !n->take_pending() || !it->second.message) return;
                    self.send(it->second.message());
                });
            });
            notifiers.emplace(n, Listening{notified->notifier, notified->message});
        }
    }
    // What is left in the old sets has left the subscription: stop it.
    for (auto& [n, listening] : notifiers_) listening.notifier->stop_listening();
    timers_ = std::move(timers);
    notifiers_ = std::move(notifiers);
}

void Runtime::broadcast(const RuntimeEvent& event) {
    const auto listeners = listeners_;
    for (const auto& map : listeners)
        if (auto message = map(event)) queue_.push_back(std::move(*message));
}

void Runtime::after_shell(Window& window, Shell& shell) {
    for (Message& m : shell.messages()) queue_.push_back(std::move(m));
    shell.messages().clear();
    if (shell.redraw_at()) window.native->request_redraw_at(*shell.redraw_at());
}

void Runtime::window_event(WindowId id, const WindowEvent& event) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    if (const auto* resized = std::get_if<WindowResized>(&event)) {
        it->second.ui->resize(resized->size);
        it->second.native->request_redraw_at(platform_.now());
    }
    broadcast(RuntimeEvent{id, event, EventStatus::Ignored});
    drain();
}

void Runtime::input(WindowId id, const Event& event) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    Window& w = it->second;
    PlatformClipboard clipboard(platform_);
    Shell shell(platform_.now(), &clipboard);
    const EventStatus status = w.ui->dispatch(event, shell);
    const bool published = !shell.messages().empty();
    after_shell(w, shell);
    w.native->set_mouse_interaction(w.ui->mouse_interaction());
    // Input may change hover and press looks even without a message; a pointer move that changes
    // nothing the last frame showed needs no frame.
    if (!published && !std::holds_alternative<RedrawRequested>(event) && w.ui->frame_changed())
        w.native->request_redraw_at(platform_.now());
    broadcast(RuntimeEvent{id, event, status});
    drain();
}

void Runtime::paint(WindowId id, Renderer& renderer) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    Window& w = it->second;
    Shell shell(platform_.now());
    w.ui->dispatch(RedrawRequested{shell.now()}, shell);
    for (Message& m : shell.messages()) queue_.push_back(std::move(m));
    shell.messages().clear();
    const InheritedStyle style = program_.style ? program_.style(id) : InheritedStyle{};
    w.ui->draw(renderer, style);
    // After the frame, so that the window does not change under the painter.
    if (shell.redraw_at()) w.native->request_redraw_at(*shell.redraw_at());
    if (!queue_.empty()) {
        std::weak_ptr<Runtime*> anchor = anchor_;
        platform_.post([anchor]() {
            if (auto alive = anchor.lock()) (*alive)->drain();
        });
    }
}

std::optional<InputMethodArea> Runtime::input_method_area(WindowId id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return std::nullopt;
    FindInputMethodArea find;
    it->second.ui->operate(find);
    return find.area();
}

Color Runtime::background(WindowId id) {
    return program_.background ? program_.background(id) : theme().palette.background;
}

}  // namespace yurn::ui
