// The Elm loop against a fake platform: the test owns the clock, the timers and the moment posted
// work runs, so nothing here depends on timing.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "toolkit/display_list.hpp"
#include "toolkit/fake_platform.hpp"
#include "toolkit/runtime.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;

struct Named {
    std::string name;
};
struct Ticked {
    std::string timer;
    Instant at;
};
struct CloseAsked {
    WindowId window;
};
struct Closed {
    WindowId window;
};
struct Answer {
    std::string text;
};

// A small application: records every message by name and lets each test script its update and
// subscription.
struct App {
    std::vector<std::string> log;
    int views = 0;
    std::function<Task(const Message&)> on;
    std::function<Subscription()> subscription;
    std::function<Element(WindowId)> view;

    Program program() {
        Program p;
        p.update = [this](Message m) {
            if (const auto* n = m.get<Named>()) log.push_back(n->name);
            if (const auto* t = m.get<Ticked>()) log.push_back("tick " + t->timer);
            if (const auto* c = m.get<CloseAsked>()) log.push_back("close asked " + std::to_string(c->window.value()));
            if (const auto* c = m.get<Closed>()) log.push_back("closed " + std::to_string(c->window.value()));
            if (const auto* a = m.get<Answer>()) log.push_back("answer " + a->text);
            return on ? on(m) : Task::none();
        };
        p.view = [this](WindowId id) {
            ++views;
            return view ? view(id) : Element(text("window " + std::to_string(id.value())));
        };
        p.subscription = [this] { return subscription ? subscription() : Subscription::none(); };
        return p;
    }
};

bool is(const Message& m, const std::string& name) {
    const auto* n = m.get<Named>();
    return n && n->name == name;
}

Message named(std::string name) { return Message::of(Named{std::move(name)}); }
Task say(std::string name) { return Task::done(named(std::move(name))); }

TEST(Runtime, RunsABatchInOrderAndFeedsItsMessagesBackOneByOne) {
    FakePlatform platform;
    App app;
    app.on = [](const Message& m) {
        if (is(m, "go")) return Task::batch({say("a"), Task::batch({say("b"), say("c")}), Task::none()});
        if (is(m, "b")) return say("after b");
        return Task::none();
    };
    Runtime runtime(platform, app.program());
    runtime.start(say("go"));
    // Messages are queued: "after b" comes after "c", which was queued before b was handled.
    EXPECT_EQ(app.log, (std::vector<std::string>{"go", "a", "b", "c", "after b"}));
}

TEST(Runtime, RunsWindowOperationsOfABatchInOrder) {
    FakePlatform platform;
    App app;
    auto [id, open] = Task::open_window({"Main", {800, 600}, Size{500, 480}, {}, true, {}});
    WindowId main = id;
    app.on = [&](const Message& m) {
        if (is(m, "shrink")) return Task::batch({Task::set_min_size(main, Size{300, 200}), Task::resize_window(main, {320, 240})});
        if (is(m, "check"))
            return Task::query_window(main, [](WindowInfo info) {
                return Message::of(Answer{std::to_string(static_cast<int>(info.size.width)) + "x" +
                                          std::to_string(static_cast<int>(info.size.height)) +
                                          (info.minimized ? " minimized" : "")});
            });
        return Task::none();
    };
    Runtime runtime(platform, app.program());
    runtime.start(std::move(open));

    auto* w = platform.window(main);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->settings.title, "Main");
    EXPECT_EQ(w->min_size, (Size{500, 480}));
    ASSERT_NE(runtime.interface(main), nullptr);
    EXPECT_EQ(runtime.interface(main)->size(), (Size{800, 600}));

    runtime.send(named("shrink"));
    EXPECT_EQ(w->min_size, (Size{300, 200}));
    EXPECT_EQ(w->resizes, (std::vector<Size>{{320, 240}}));

    w->info.minimized = true;
    runtime.send(named("check"));
    EXPECT_EQ(app.log.back(), "answer 320x240 minimized");
}

TEST(Runtime, PerformRunsTheJobOnAWorkerAndPostsItsResultBack) {
    FakePlatform platform;
    App app;
    const auto interface_thread = std::this_thread::get_id();
    std::thread::id job_thread;
    app.on = [&](const Message& m) {
        if (is(m, "work"))
            return Task::perform([&job_thread] {
                job_thread = std::this_thread::get_id();
                return Message::of(Named{"worked"});
            });
        return Task::none();
    };
    Runtime runtime(platform, app.program());
    runtime.start(say("work"));

    ASSERT_TRUE(platform.wait_for_posted(1));
    // The answer waits for the interface thread.
    EXPECT_EQ(app.log, (std::vector<std::string>{"work"}));
    EXPECT_EQ(platform.run_posted(), 1);
    EXPECT_EQ(app.log, (std::vector<std::string>{"work", "worked"}));
    EXPECT_NE(job_thread, interface_thread);
}

TEST(Runtime, AJobThatAnswersAfterTheRuntimeIsGoneIsDropped) {
    FakePlatform platform;
    App app;
    {
        app.on = [](const Message& m) {
            if (is(m, "work")) return Task::perform([] { return Message::of(Named{"late"}); });
            return Task::none();
        };
        Runtime runtime(platform, app.program());
        runtime.start(say("work"));
        ASSERT_TRUE(platform.wait_for_posted(1));
    }
    EXPECT_EQ(platform.run_posted(), 1);
    EXPECT_EQ(app.log, (std::vector<std::string>{"work"}));
}

TEST(Runtime, RebuildsTheViewOfEveryOpenWindowAfterEachMessage) {
    FakePlatform platform;
    App app;
    int counter = 0;
    app.view = [&](WindowId id) { return Element(text(std::to_string(id.value()) + ":" + std::to_string(counter))); };
    app.on = [&](const Message& m) {
        if (is(m, "count")) ++counter;
        return Task::none();
    };
    auto [a, open_a] = Task::open_window({"A", {200, 100}, {}, {}, true, {}});
    auto [b, open_b] = Task::open_window({"B", {200, 100}, {}, {}, true, {}});
    Runtime runtime(platform, app.program());
    runtime.start(Task::batch({std::move(open_a), std::move(open_b)}));
    platform.window(a)->redraw_at.reset();

    runtime.send(named("count"));
    for (WindowId id : {a, b}) {
        ASSERT_NE(runtime.interface(id), nullptr);
        EXPECT_EQ(testing::texts_in(*runtime.interface(id)->root()),
                  (std::vector<std::string>{std::to_string(id.value()) + ":1"}));
    }
    EXPECT_EQ(platform.window(a)->redraw_at, platform.now());
}

TEST(Runtime, AMessageTheProgramCallsUnchangedNeitherRebuildsNorRedraws) {
    FakePlatform platform;
    App app;
    int counter = 0;
    bool unchanged = false;
    app.view = [&](WindowId) { return Element(text(std::to_string(counter))); };
    app.on = [&](const Message& m) {
        unchanged = is(m, "nothing");
        if (is(m, "count")) ++counter;
        return Task::none();
    };
    Program program = app.program();
    program.view_unchanged = [&] { return unchanged; };
    auto [id, open] = Task::open_window({"A", {200, 100}, {}, {}, true, {}});
    Runtime runtime(platform, std::move(program));
    runtime.start(std::move(open));

    struct Step {
        const char* message;
        bool rebuilt;
        const char* shown;
    } steps[] = {{"nothing", false, "0"}, {"count", true, "1"}, {"nothing", false, "1"}, {"other", true, "1"}};
    for (const Step& s : steps) {
        platform.window(id)->redraw_at.reset();
        const int views = app.views;
        runtime.send(named(s.message));
        EXPECT_EQ(app.views > views, s.rebuilt) << s.message;
        EXPECT_EQ(platform.window(id)->redraw_at.has_value(), s.rebuilt) << s.message;
        EXPECT_EQ(testing::texts_in(*runtime.interface(id)->root()), std::vector<std::string>{s.shown}) << s.message;
    }
}

TEST(Runtime, InputReachesTheWindowsWidgetsAndTheEventListeners) {
    FakePlatform platform;
    App app;
    app.view = [](WindowId) { return Element(button(text("Press")).on_press(Named{"pressed"}).width(100).height(40)); };
    std::vector<std::string> seen;
    app.subscription = [&] {
        return Subscription::events([&seen](const RuntimeEvent& e) -> std::optional<Message> {
            if (const auto* input = std::get_if<Event>(&e.event); input && std::holds_alternative<ButtonReleased>(*input))
                seen.push_back(e.status == EventStatus::Captured ? "release captured" : "release ignored");
            return std::nullopt;
        });
    };
    auto [id, open] = Task::open_window({"A", {300, 200}, {}, {}, true, {}});
    Runtime runtime(platform, app.program());
    runtime.start(std::move(open));

    WindowHost& host = runtime.host();
    host.input(id, CursorMoved{{10, 10}});
    EXPECT_EQ(platform.window(id)->interaction, MouseInteraction::Pointer);
    host.input(id, ButtonPressed{});
    host.input(id, ButtonReleased{});
    EXPECT_EQ(app.log, (std::vector<std::string>{"pressed"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"release captured"}));

    host.input(id, CursorMoved{{250, 150}});
    host.input(id, ButtonPressed{});
    host.input(id, ButtonReleased{});
    EXPECT_EQ(app.log.size(), 1U);
    EXPECT_EQ(seen.back(), "release ignored");
}

TEST(Runtime, ACloseRequestBecomesAMessageAndTheWindowStaysUntilATaskClosesIt) {
    FakePlatform platform;
    App app;
    bool allow = false;
    app.subscription = [] {
        return Subscription::batch({Subscription::close_requests([](WindowId w) { return Message::of(CloseAsked{w}); }),
                                    Subscription::window_closes([](WindowId w) { return Message::of(Closed{w}); })});
    };
    app.on = [&](const Message& m) {
        if (const auto* c = m.get<CloseAsked>(); c && allow) return Task::close_window(c->window);
        if (m.get<Closed>()) return Task::exit();
        return Task::none();
    };
    auto [id, open] = Task::open_window({"A", {300, 200}, {}, {}, true, {}});
    Runtime runtime(platform, app.program());
    runtime.start(std::move(open));
    const std::string n = std::to_string(id.value());

    runtime.host().window_event(id, WindowCloseRequested{});
    EXPECT_EQ(app.log, (std::vector<std::string>{"close asked " + n}));
    EXPECT_TRUE(platform.window(id)->open);
    EXPECT_EQ(runtime.windows(), (std::vector<WindowId>{id}));

    allow = true;
    runtime.host().window_event(id, WindowCloseRequested{});
    EXPECT_FALSE(platform.window(id)->open);
    EXPECT_TRUE(runtime.windows().empty());
    EXPECT_EQ(app.log, (std::vector<std::string>{"close asked " + n, "close asked " + n, "closed " + n}));
    EXPECT_EQ(platform.exit_status, 0);
    EXPECT_TRUE(runtime.exited());
}

TEST(Runtime, WindowEventsReachListenersAndResizeTheInterface) {
    FakePlatform platform;
    App app;
    std::vector<std::string> seen;
    app.subscription = [&] {
        return Subscription::events([&seen](const RuntimeEvent& e) -> std::optional<Message> {
            if (const auto* w = std::get_if<WindowEvent>(&e.event)) {
                if (const auto* r = std::get_if<WindowResized>(w)) seen.push_back("resized " + std::to_string(static_cast<int>(r->size.width)));
                if (std::holds_alternative<WindowFocused>(*w)) seen.push_back("focused");
                if (const auto* d = std::get_if<FileDropped>(w)) seen.push_back("dropped " + d->path);
            }
            return std::nullopt;
        });
    };
    auto [id, open] = Task::open_window({"A", {300, 200}, {}, {}, true, {}});
    Runtime runtime(platform, app.program());
    runtime.start(std::move(open));

    runtime.host().window_event(id, WindowResized{{640, 480}});
    runtime.host().window_event(id, WindowFocused{});
    runtime.host().window_event(id, FileDropped{"/tmp/a.png"});
    EXPECT_EQ(seen, (std::vector<std::string>{"resized 640", "focused", "dropped /tmp/a.png"}));
    EXPECT_EQ(runtime.interface(id)->size(), (Size{640, 480}));
}

TEST(Runtime, ATimerThatStaysInTheSetKeepsRunningAndOneThatLeavesStops) {
    FakePlatform platform;
    App app;
    std::chrono::milliseconds poll = 500ms;
    bool retry = false;
    app.subscription = [&] {
        std::vector<Subscription> set{Subscription::every(poll, [](Instant at) { return Message::of(Ticked{"poll", at}); }, "poll")};
        if (retry) set.push_back(Subscription::every(30s, [](Instant at) { return Message::of(Ticked{"retry", at}); }, "retry"));
        return Subscription::batch(std::move(set));
    };
    app.on = [&](const Message& m) {
        if (is(m, "retry on")) retry = true;
        if (is(m, "retry off")) retry = false;
        if (is(m, "fast")) poll = 100ms;
        return Task::none();
    };
    Runtime runtime(platform, app.program());
    runtime.start(Task::none());
    ASSERT_EQ(platform.timers().size(), 1U);

    // Many messages, many evaluations: the poll timer is the one started first.
    for (int i = 0; i < 5; ++i) runtime.send(named("noise"));
    runtime.send(named("retry on"));
    ASSERT_EQ(platform.timers().size(), 2U);
    EXPECT_TRUE(platform.timers()[0]->running);
    EXPECT_EQ(platform.timers()[1]->period, 30s);

    platform.advance(500ms);
    EXPECT_EQ(platform.fire(500ms), 1);
    EXPECT_EQ(app.log.back(), "tick poll");

    runtime.send(named("retry off"));
    EXPECT_FALSE(platform.timers()[1]->running);
    EXPECT_TRUE(platform.timers()[0]->running);

    // A new period is a new timer; the old one stops.
    runtime.send(named("fast"));
    EXPECT_FALSE(platform.timers()[0]->running);
    ASSERT_EQ(platform.running_timers().size(), 1U);
    EXPECT_EQ(platform.running_timers()[0]->period, 100ms);
    EXPECT_EQ(platform.fire(500ms), 0);
}

TEST(Runtime, AMessageTheProgramCallsSubscriptionUnchangedLeavesTheRunningSetAlone) {
    FakePlatform platform;
    App app;
    std::chrono::milliseconds poll = 500ms;
    bool unchanged = false;
    app.subscription = [&] {
        return Subscription::every(poll, [](Instant at) { return Message::of(Ticked{"poll", at}); }, "poll");
    };
    app.on = [&](const Message& m) {
        unchanged = is(m, "nothing");
        return Task::none();
    };
    Program program = app.program();
    program.subscription_unchanged = [&] { return unchanged; };
    Runtime runtime(platform, std::move(program));
    runtime.start(Task::none());

    // The program is taken at its word: a set it calls unchanged is not built again, even when it
    // would now come out different; any other message builds it.
    struct Step {
        const char* message;
        std::chrono::milliseconds poll;     // what the subscription gives when built
        std::chrono::milliseconds running;  // the timer running after the message
    } steps[] = {{"nothing", 500ms, 500ms}, {"other", 100ms, 100ms}, {"nothing", 500ms, 100ms}, {"other", 500ms, 500ms}};
    for (const Step& s : steps) {
        poll = s.poll;
        runtime.send(named(s.message));
        ASSERT_EQ(platform.running_timers().size(), 1U) << s.message;
        EXPECT_EQ(platform.running_timers()[0]->period, s.running) << s.message;
    }
}

TEST(Runtime, AKeptTimerTicksWithTheLatestMapping) {
    FakePlatform platform;
    App app;
    std::string label = "first";
    app.subscription = [&] {
        return Subscription::every(1s, [label](Instant at) { return Message::of(Ticked{label, at}); });
    };
    app.on = [&](const Message& m) {
        if (is(m, "relabel")) label = "second";
        return Task::none();
    };
    Runtime runtime(platform, app.program());
    runtime.start(Task::none());
    runtime.send(named("relabel"));
    platform.advance(1s);
    platform.fire(1s);
    EXPECT_EQ(app.log.back(), "tick second");
    EXPECT_EQ(platform.timers().size(), 1U);
}

TEST(Runtime, ANotifierRungFromAnotherThreadWakesTheSubscriptionOnce) {
    FakePlatform platform;
    App app;
    auto notifier = Notifier::create();
    bool listening = true;
    app.subscription = [&] {
        if (!listening) return Subscription::none();
        return Subscription::notified(notifier, [] { return Message::of(Named{"rung"}); });
    };
    app.on = [&](const Message& m) {
        if (is(m, "stop")) listening = false;
        return Task::none();
    };
    Runtime runtime(platform, app.program());
    runtime.start(Task::none());

    std::thread ringer([&] {
        for (int i = 0; i < 3; ++i) notifier->notify();
    });
    ringer.join();
    EXPECT_EQ(platform.run_posted(), 1);
    EXPECT_EQ(app.log, (std::vector<std::string>{"rung"}));

    notifier->notify();
    platform.run_posted();
    EXPECT_EQ(app.log, (std::vector<std::string>{"rung", "rung"}));

    runtime.send(named("stop"));
    notifier->notify();
    EXPECT_EQ(platform.run_posted(), 0);
    EXPECT_EQ(app.log.back(), "stop");
}

TEST(Runtime, ClipboardTasksReadWhatWasWritten) {
    FakePlatform platform;
    App app;
    app.on = [](const Message& m) {
        if (is(m, "copy")) return Task::write_clipboard("copied text");
        if (is(m, "paste"))
            return Task::read_clipboard([](std::optional<std::string> t) { return Message::of(Answer{t.value_or("none")}); });
        if (is(m, "paste selection"))
            return Task::read_clipboard([](std::optional<std::string> t) { return Message::of(Answer{t.value_or("none")}); },
                                        ClipboardKind::Selection);
        if (is(m, "copy image")) return Task::write_clipboard_image(RgbaImage{1, 1, {1, 2, 3, 4}});
        if (is(m, "paste image"))
            return Task::read_clipboard_image([](std::optional<RgbaImage> i) {
                return Message::of(Answer{i ? std::to_string(i->pixels[2]) : "none"});
            });
        return Task::none();
    };
    Runtime runtime(platform, app.program());
    runtime.start(Task::none());
    platform.selection_text = "selected text";
    for (const char* m : {"paste", "copy", "paste", "paste image", "copy image", "paste image", "paste selection"})
        runtime.send(named(m));
    EXPECT_EQ(app.log, (std::vector<std::string>{"paste", "answer none", "copy", "paste", "answer copied text",
                                                 "paste image", "answer none", "copy image", "paste image", "answer 3",
                                                 "paste selection", "answer selected text"}));
}

TEST(Runtime, OpensOnlyWebAddresses) {
    struct Case {
        std::string url;
        bool opened;
    };
    const std::vector<Case> cases{
        {"https://example.org/a?b=c", true}, {"HTTP://example.org", true},      {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},      {"https://", false},               {"https://a b.org", false},
        {"https://example.org/\n", false},   {"ftp://example.org", false},
    };
    for (const Case& c : cases) {
        FakePlatform platform;
        App app;
        app.on = [&](const Message& m) {
            if (is(m, "open"))
                return Task::open_url(c.url, [](Status s) { return Message::of(Answer{s ? "ok" : s.error()}); });
            return Task::none();
        };
        Runtime runtime(platform, app.program());
        runtime.start(say("open"));
        EXPECT_EQ(platform.opened_urls.size(), c.opened ? 1U : 0U) << c.url;
        EXPECT_EQ(app.log.back() == "answer ok", c.opened) << c.url;
    }
}

TEST(Runtime, AWindowThatCannotOpenEndsTheProgramWithTheReason) {
    FakePlatform platform;
    platform.refuse_windows = true;
    App app;
    auto [id, open] = Task::open_window({"A", {300, 200}, {}, {}, true, {}});
    Runtime runtime(platform, app.program());
    runtime.start(Task::batch({std::move(open), say("never")}));
    ASSERT_TRUE(runtime.failure().has_value());
    EXPECT_EQ(*runtime.failure(), "the window system refused the window");
    EXPECT_EQ(platform.exit_status, 1);
    EXPECT_TRUE(app.log.empty());
}

TEST(Runtime, ExitStopsHandlingFurtherMessages) {
    FakePlatform platform;
    App app;
    app.on = [](const Message& m) {
        if (is(m, "quit")) return Task::batch({Task::exit(), say("after")});
        return Task::none();
    };
    Runtime runtime(platform, app.program());
    runtime.start(Task::batch({say("quit"), say("queued")}));
    EXPECT_EQ(app.log, (std::vector<std::string>{"quit"}));
    EXPECT_EQ(platform.exit_status, 0);
}

// A stand-in for a text input: reports itself to operations and records where its cursor went.
struct CursorProbe final : Widget {
    std::string id;
    std::vector<std::string>* moves;
    CursorProbe(std::string i, std::vector<std::string>* m) : id(std::move(i)), moves(m) {}
    Node layout(Tree&, const Limits&, LayoutContext&) override { return Node(Size{10, 10}); }
    void draw(const Tree&, Renderer&, const InheritedStyle&, Layout, Cursor, const Rectangle&) const override {}
    StateBox initial_state() const override { return StateBox::make<FocusState>(); }
    void operate(Tree& tree, Layout layout, Operation& operation) override {
        struct Editing final : TextEditing, Scrolling {
            std::vector<std::string>* moves;
            void move_cursor_to(std::size_t index) override { moves->push_back("cursor " + std::to_string(index)); }
            void move_cursor_to_end() override { moves->push_back("cursor end"); }
            void snap_to(RelativeOffset o) override { moves->push_back("snap " + std::to_string(static_cast<int>(o.y))); }
        } editing;
        editing.moves = moves;
        const bool before = tree.state_as<FocusState>().focused;
        operation.focusable(id, layout.bounds(), tree.state_as<FocusState>());
        if (!before && tree.state_as<FocusState>().focused) moves->push_back("focused " + id);
        operation.text_input(id, layout.bounds(), editing);
        operation.scrollable(id, layout.bounds(), editing);
    }
};

TEST(Runtime, WidgetOperationsReachTheWidgetWithTheId) {
    FakePlatform platform;
    App app;
    std::vector<std::string> moves;
    app.view = [&](WindowId) {
        return Element(column({CursorProbe("composer", &moves), CursorProbe("search", &moves)}));
    };
    app.on = [](const Message& m) {
        if (is(m, "ops"))
            return Task::batch({Task::focus("composer"), Task::move_cursor("composer", 4), Task::move_cursor_to_end("search"),
                                Task::snap_to("search", {0, 1})});
        return Task::none();
    };
    auto [id, open] = Task::open_window({"A", {300, 200}, {}, {}, true, {}});
    Runtime runtime(platform, app.program());
    runtime.start(std::move(open));
    runtime.send(named("ops"));
    EXPECT_EQ(moves, (std::vector<std::string>{"focused composer", "cursor 4", "cursor end", "snap 1"}));
}

// An update that brings a field into the view and focuses it in the same step (a dialog that
// opens on its first input) finds the field: the task runs on the view built after the update.
TEST(Runtime, AnOperationReachesAWidgetThatTheSameUpdateBringsIn) {
    FakePlatform platform;
    App app;
    std::vector<std::string> moves;
    bool dialog_open = false;
    app.view = [&](WindowId) {
        if (!dialog_open) return Element(column({CursorProbe("composer", &moves)}));
        return Element(column({CursorProbe("composer", &moves), CursorProbe("setup-name", &moves)}));
    };
    app.on = [&](const Message& m) {
        if (!is(m, "open")) return Task::none();
        dialog_open = true;
        return Task::batch({Task::focus("setup-name"), Task::move_cursor_to_end("setup-name")});
    };
    auto [id, open] = Task::open_window({"A", {300, 200}, {}, {}, true, {}});
    Runtime runtime(platform, app.program());
    runtime.start(std::move(open));
    runtime.send(named("open"));
    EXPECT_EQ(moves, (std::vector<std::string>{"focused setup-name", "cursor end"}));
}

// A frame is asked for only when the pointer changes what the last frame showed: entering or
// leaving a button changes its look; moving over plain text or within the button does not.
TEST(Runtime, PointerMovesThatChangeNothingAskForNoFrame) {
    FakePlatform platform;
    App app;
    app.view = [](WindowId) {
        return Element(column({button(text("Go")).on_press(named("go")).width(100).height(40), text("plain words").size(20)}));
    };
    auto [id, open] = Task::open_window({"A", {300, 200}, {}, {}, true, {}});
    Runtime runtime(platform, app.program());
    runtime.start(std::move(open));
    WindowHost& host = runtime.host();
    DisplayList frame;
    auto move = [&](std::variant<Point, CursorLeft> to) {
        platform.window(id)->redraw_at.reset();
        frame.clear();
        host.paint(id, frame);
        if (const auto* p = std::get_if<Point>(&to)) {
            host.input(id, CursorMoved{*p});
        } else {
            host.input(id, CursorLeft{});
        }
        return platform.window(id)->redraw_at.has_value();
    };
    struct Step {
        const char* what;
        std::variant<Point, CursorLeft> to;
        bool frame;
    } steps[] = {
        {"onto the text", Point{20, 50}, true},  // the first position: the pointer was outside
        {"along the text", Point{40, 52}, false},
        {"onto the button", Point{20, 20}, true},
        {"within the button", Point{60, 30}, false},
        {"off the button", Point{20, 55}, true},
        {"on empty space", Point{250, 150}, false},
        {"out of the window", CursorLeft{}, true},
    };
    for (const Step& s : steps) EXPECT_EQ(move(s.to), s.frame) << s.what;
    // A held button may drag something: every move is drawn.
    host.input(id, CursorMoved{{20, 20}});
    host.input(id, ButtonPressed{});
    EXPECT_TRUE(move(Point{22, 22}));
}

}  // namespace
}  // namespace yurn::ui
