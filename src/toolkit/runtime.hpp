#pragma once
// The Elm loop: the application's update, view and subscription functions, the tasks update returns
// and the subscription set, run on the interface thread. The application's state lives in its own
// closures, so the runtime is compiled once and knows no application type.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/image_renderer.hpp"
#include "toolkit/message.hpp"
#include "toolkit/platform.hpp"
#include "toolkit/user_interface.hpp"
#include "toolkit/widget.hpp"
#include "toolkit/window.hpp"
#include "util/result.hpp"

namespace yurn::ui {

// Work for the runtime, returned by update: nothing, a batch, a job, or an operation on windows,
// widgets, the clipboard or the browser. A task is a list of actions run in order; a batch of
// batches is flat.
class Task {
public:
    struct Done {
        Message message;
    };
    struct Perform {
        std::function<Message()> job;  // runs on the thread pool; its result comes back as a message
    };
    // Runs on the thread pool; the task it makes runs on the interface thread.
    struct PerformThen {
        std::function<Task()> job;
    };
    struct OpenWindow {
        WindowId id;
        WindowSettings settings;
    };
    struct CloseWindow {
        WindowId id;
    };
    struct ResizeWindow {
        WindowId id;
        Size size;
    };
    struct SetMinSize {
        WindowId id;
        std::optional<Size> size;
    };
    struct QueryWindow {
        WindowId id;
        std::function<Message(WindowInfo)> answer;
    };
    // Runs on every open window's widgets.
    struct Operate {
        std::function<std::unique_ptr<Operation>()> make;
        std::string name;  // what it does, for tests and traces: "focus", "move_cursor", "snap_to"
        std::string target;  // the widget id
    };
    struct WriteClipboardText {
        std::string text;
    };
    struct ReadClipboardText {
        std::function<Message(std::optional<std::string>)> answer;
        ClipboardKind kind = ClipboardKind::Standard;
    };
    struct WriteClipboardImage {
        RgbaImage image;
    };
    struct ReadClipboardImage {
        std::function<Message(std::optional<RgbaImage>)> answer;
    };
    // The clipboard's picture as the file bytes it holds, read on the interface thread; the task the
    // answer makes of them runs next (decoding belongs on a worker, within its limits).
    struct ReadClipboardPicture {
        std::function<Task(std::optional<std::vector<std::uint8_t>>)> answer;
    };
    struct OpenUrl {
        std::string url;
        std::function<Message(Status)> answer;  // may be empty
    };
    struct Exit {};

    using Action = std::variant<Done, Perform, OpenWindow, CloseWindow, ResizeWindow, SetMinSize, QueryWindow, Operate,
                                WriteClipboardText, ReadClipboardText, WriteClipboardImage, ReadClipboardImage, OpenUrl,
                                Exit, PerformThen, ReadClipboardPicture>;

    Task() = default;
    static Task none() { return {}; }
    static Task batch(std::vector<Task> tasks);
    static Task done(Message message);
    static Task perform(std::function<Message()> job);
    static Task perform_then(std::function<Task()> job);

    // The id is chosen here so that update can keep it before the window exists.
    static std::pair<WindowId, Task> open_window(WindowSettings settings);
    static Task close_window(WindowId id);
    static Task resize_window(WindowId id, Size size);
    static Task set_min_size(WindowId id, std::optional<Size> size);
    static Task query_window(WindowId id, std::function<Message(WindowInfo)> answer);

    static Task focus(std::string id);
    static Task unfocus();
    // Puts a text input's cursor at a character index (past the end: at the end).
    static Task move_cursor(std::string id, std::size_t index);
    static Task move_cursor_to_end(std::string id);
    static Task snap_to(std::string id, RelativeOffset offset);
    static Task operate(std::string name, std::string target, std::function<std::unique_ptr<Operation>()> make);

    static Task write_clipboard(std::string text);
    // Reads the clipboard, or the primary selection (what middle-click pastes on X11).
    static Task read_clipboard(std::function<Message(std::optional<std::string>)> answer,
                               ClipboardKind kind = ClipboardKind::Standard);
    static Task write_clipboard_image(RgbaImage image);
    static Task read_clipboard_image(std::function<Message(std::optional<RgbaImage>)> answer);
    static Task read_clipboard_picture(std::function<Task(std::optional<std::vector<std::uint8_t>>)> answer);
    // Only http and https addresses are opened; others answer with a failure.
    static Task open_url(std::string url, std::function<Message(Status)> answer = {});
    static Task exit();

    bool is_none() const { return actions_.empty(); }
    const std::vector<Action>& actions() const { return actions_; }
    std::vector<Action>& actions() { return actions_; }

private:
    explicit Task(Action action) { actions_.push_back(std::move(action)); }
    std::vector<Action> actions_;
};

// A doorbell another thread rings to wake a subscription on the interface thread. Rings between two
// deliveries coalesce into one message.
class Notifier {
public:
    static std::shared_ptr<Notifier> create();
    // Safe from any thread; nothing happens while no subscription listens.
    void notify();

    // For the runtime: who hears the bell.
    void listen(std::function<void()> wake);
    void stop_listening();

private:
    Notifier() = default;
    std::mutex mutex_;
    std::function<void()> wake_;
    bool pending_ = false;
    friend class Runtime;
    bool take_pending();
};

// Which timers and event sources are live. Members are told apart by identity: a timer by its key and
// period, a notifier by the notifier. When the set is evaluated again, members that stay keep
// running (with the new mapping), members that left stop, new ones start.
class Subscription {
public:
    struct Every {
        std::string key;
        std::chrono::nanoseconds period;
        std::function<Message(Instant)> tick;
    };
    // Every input and window event of every window; close requests and closes included.
    struct Events {
        std::function<std::optional<Message>(const RuntimeEvent&)> map;
    };
    struct Notified {
        std::shared_ptr<Notifier> notifier;
        std::function<Message()> message;
    };
    using Member = std::variant<Every, Events, Notified>;

    Subscription() = default;
    static Subscription none() { return {}; }
    static Subscription batch(std::vector<Subscription> subscriptions);
    static Subscription every(std::chrono::nanoseconds period, std::function<Message(Instant)> tick, std::string key = {});
    static Subscription events(std::function<std::optional<Message>(const RuntimeEvent&)> map);
    static Subscription close_requests(std::function<Message(WindowId)> message);
    static Subscription window_closes(std::function<Message(WindowId)> message);
    static Subscription notified(std::shared_ptr<Notifier> notifier, std::function<Message()> message);

    const std::vector<Member>& members() const { return members_; }

private:
    explicit Subscription(Member member) { members_.push_back(std::move(member)); }
    std::vector<Member> members_;
};

// The application, as closures over its state.
struct Program {
    std::function<Task(Message)> update;
    std::function<Element(WindowId)> view;
    std::function<Subscription()> subscription;
    std::function<Color(WindowId)> background;  // the theme's background when empty
    std::function<InheritedStyle(WindowId)> style;  // the theme's text colour when empty
    // Asked after each update: true when that message changed nothing any window shows, so the
    // views are neither rebuilt nor redrawn. Empty: every message rebuilds them.
    std::function<bool()> view_unchanged;
    // Asked after each update: true when the subscription set would come out as the one running,
    // so it is neither built nor compared again. Empty: it is built after every message.
    std::function<bool()> subscription_unchanged;
};

class Runtime final : private WindowHost {
public:
    // `workers` threads run the jobs of perform tasks.
    Runtime(Platform& platform, Program program, std::size_t workers = 2);
    ~Runtime() override;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs the first task, then builds the views and the subscription set.
    void start(Task first);
    // Hands a message to update as if a widget had published it; on the interface thread.
    void send(Message message);

    std::vector<WindowId> windows() const;
    // The widget tree of an open window, else nullptr.
    UserInterface* interface(WindowId id);
    // What window back ends report to.
    WindowHost& host() { return *this; }
    // Set when a toolkit operation failed badly enough to end the program (a window could not open).
    const std::optional<std::string>& failure() const { return failure_; }
    bool exited() const { return exited_; }

private:
    struct Window {
        std::unique_ptr<NativeWindow> native;
        std::unique_ptr<UserInterface> ui;
    };
    struct RunningTimer {
        std::unique_ptr<Timer> timer;
        std::function<Message(Instant)> tick;
    };
    struct Listening {
        std::shared_ptr<Notifier> notifier;
        std::function<Message()> message;
    };
    struct Pool;

    void window_event(WindowId window, const WindowEvent& event) override;
    void input(WindowId window, const Event& event) override;
    void paint(WindowId window, Renderer& renderer) override;
    Color background(WindowId window) override;
    std::optional<InputMethodArea> input_method_area(WindowId window) override;

    void run(Task task);
    // A task made off the interface thread, run when it comes back, with the messages it queues.
    void run_later(Task task);
    void run_action(Task::Action& action);
    void drain();
    void rebuild(WindowId id, Window& window);
    void rebuild_all();
    void resubscribe();
    void broadcast(const RuntimeEvent& event);
    void after_shell(Window& window, Shell& shell);
    void fail_with(std::string text);
    void redraw_all();

    Platform& platform_;
    Program program_;
    std::unique_ptr<Pool> pool_;
    std::shared_ptr<Runtime*> anchor_;  // posted work checks it is still alive
    std::map<WindowId, Window> windows_;
    std::deque<Message> queue_;
    bool draining_ = false;
    bool exited_ = false;
    std::optional<std::string> failure_;
    std::map<std::pair<std::string, std::int64_t>, RunningTimer> timers_;
    std::map<Notifier*, Listening> notifiers_;
    std::vector<std::function<std::optional<Message>(const RuntimeEvent&)>> listeners_;
};

}  // namespace yurn::ui
