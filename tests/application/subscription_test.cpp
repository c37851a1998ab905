// The subscription set: the poll period rules, the optional members and the event mapping.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "application/subscription.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

// A state that is signed in and idle: nothing animates, nothing runs.
AppState idle_state() {
    AppState state;
    state.user = User{};
    return state;
}

// Puts a preview of `frames` frames on screen under `key`.
void show_preview(AppState& state, const std::string& key, std::size_t frames) {
    const std::string url = "https://media.example/" + key;
    state.media_preview_urls[key] = url;
    MediaPreview preview;
    preview.frames.resize(frames);
    state.media_previews[url] = preview;
}

struct PeriodCase {
    const char* name;
    std::function<void(AppState&)> arrange;
    bool audio_busy;
    std::chrono::nanoseconds period;
};

TEST(WorkerPollPeriod, FollowsTheFirstMatchingRule) {
    const auto animated = [](AppState& s) {
        s.window_focused = true;
        show_preview(s, "chat-1", 2);
    };
    const std::vector<PeriodCase> cases = {
        {"idle", [](AppState&) {}, false, 500ms},
        {"closing beats animation",
         [&](AppState& s) {
             animated(s);
             s.close_started_at = Instant{};
         },
         false, 100ms},
        {"update step beats animation",
         [&](AppState& s) {
             animated(s);
             s.update_busy = true;
         },
         false, 100ms},
        {"animated preview with focus", animated, false, 50ms},
        {"animation beats audio scan", animated, true, 50ms},
        {"animated preview without focus",
         [&](AppState& s) {
             animated(s);
             s.window_focused = false;
         },
         false, 500ms},
        {"animated preview under the settings dialog",
         [&](AppState& s) {
             animated(s);
             s.settings_open = true;
         },
         false, 500ms},
        {"animated preview under a dialog",
         [&](AppState& s) {
             animated(s);
             s.open_dialog = "Join Yurn";
         },
         false, 500ms},
        {"animation switched off",
         [&](AppState& s) {
             animated(s);
             s.media_animate = false;
         },
         false, 500ms},
        {"one-frame preview", [](AppState& s) { s.window_focused = true; show_preview(s, "chat-1", 1); }, false, 500ms},
        {"chat preview behind the open picker",
         [&](AppState& s) {
             animated(s);
             s.media_picker_open = true;
         },
         false, 500ms},
        {"picker preview in the open picker",
         [](AppState& s) {
             s.window_focused = true;
             s.media_picker_open = true;
             show_preview(s, "picker-gif-1", 3);
         },
         false, 50ms},
        {"audio device scan", [](AppState&) {}, true, 100ms},
        {"microphone test", [](AppState& s) { s.mic_test_running = true; }, false, 100ms},
        {"server audio test", [](AppState& s) { s.server_test_active = true; }, false, 100ms},
        {"in voice", [](AppState& s) { s.voice_joined = true; }, false, 100ms},
        {"screen session", [](AppState& s) { s.screen_active = true; }, false, 100ms},
        {"someone speaking", [](AppState& s) { s.voice_roster.speaking_user_ids = {"u-7"}; }, false, 100ms},
        {"roster without speakers", [](AppState& s) { s.voice_roster.participants.resize(2); }, false, 500ms},
    };
    for (const PeriodCase& c : cases) {
        AppState state = idle_state();
        c.arrange(state);
        EXPECT_EQ(worker_poll_period(state, c.audio_busy), c.period) << c.name;
    }
    EXPECT_EQ(fast_poll_period.count(), 50'000'000);
    EXPECT_EQ(busy_poll_period.count(), 100'000'000);
    EXPECT_EQ(idle_poll_period.count(), 500'000'000);
}

// The set as the runtime sees it, with each member's message unwrapped.
struct Members {
    std::vector<const ui::Subscription::Every*> timers;
    std::vector<const ui::Subscription::Events*> listeners;
    std::vector<const ui::Subscription::Notified*> notified;

    explicit Members(const ui::Subscription& set) {
        for (const auto& member : set.members()) {
            if (const auto* e = std::get_if<ui::Subscription::Every>(&member)) timers.push_back(e);
            if (const auto* e = std::get_if<ui::Subscription::Events>(&member)) listeners.push_back(e);
            if (const auto* e = std::get_if<ui::Subscription::Notified>(&member)) notified.push_back(e);
        }
    }
    const ui::Subscription::Every* timer(const std::string& key) const {
        for (const auto* t : timers)
            if (t->key == key) return t;
        return nullptr;
    }
    // What all listeners make of one event, in member order.
    std::vector<AppMessage> heard(const ui::RuntimeEvent& event) const {
        std::vector<AppMessage> out;
        for (const auto* l : listeners)
            if (auto m = l->map(event)) out.push_back(*m->get<AppMessage>());
        return out;
    }
};

std::uint8_t number_of(const ui::Message& message) {
    const AppMessage* app = message.get<AppMessage>();
    EXPECT_NE(app, nullptr);
    return app ? app->number() : 255;
}

// What the runtime runs for a set: each timer's key and period, each notifier and the window a
// close request names.
std::string running_set(const ui::Subscription& set) {
    std::string out;
    const Members members(set);
    for (const auto* t : members.timers) out += t->key + " " + std::to_string(t->period.count()) + "; ";
    for (const auto* n : members.notified) {
        const ui::Message message = n->message();
        const AppMessage* app = message.get<AppMessage>();
        out += "notified " + std::to_string(app ? app->number() : 255);
        if (const auto* close = app ? app->get_if<msg::WindowCloseRequested>() : nullptr)
            out += " window " + std::to_string(close->window.value());
        out += "; ";
    }
    return out;
}

// The running set is kept while the inputs stay: they must change whenever the set would.
TEST(SubscriptionInputs, ChangeWhenTheSetWouldAndOnlyThen) {
    auto screen_updates = ui::Notifier::create();
    auto close_request = std::make_shared<ExternalCloseRequest>();
    const auto built = [&](const AppState& state) { return running_set(app_subscription(state, screen_updates, close_request)); };
    struct Case {
        const char* name;
        std::function<void(AppState&)> arrange;
        bool set_changes;
    };
    const std::vector<Case> cases = {
        {"screen session", [](AppState& s) { s.screen_active = true; }, true},
        {"close begun", [](AppState& s) { s.close_started_at = Instant{}; }, true},
        {"retry scheduled", [](AppState& s) { s.update_retry_at = Instant{} + 30s; }, true},
        {"in voice", [](AppState& s) { s.voice_joined = true; }, true},
        {"update step", [](AppState& s) { s.update_busy = true; }, true},
        {"someone speaking", [](AppState& s) { s.voice_roster.speaking_user_ids = {"u-7"}; }, true},
        {"animated preview in the focused window",
         [](AppState& s) {
             s.window_focused = true;
             show_preview(s, "chat-1", 2);
         },
         true},
        {"another main window", [](AppState& s) { s.main_window = ui::WindowId(9); }, true},
        {"typing in the composer", [](AppState& s) { s.composer = "hello"; }, false},
        {"focus without animation", [](AppState& s) { s.window_focused = true; }, false},
        {"a still preview", [](AppState& s) { show_preview(s, "chat-1", 1); }, false},
        {"roster without speakers", [](AppState& s) { s.voice_roster.participants.resize(2); }, false},
    };
    const auto state = [] {
        AppState s = idle_state();
        s.main_window = ui::WindowId(3);
        return s;
    };
    const AppState base = state();
    for (const Case& c : cases) {
        AppState changed = state();
        c.arrange(changed);
        EXPECT_EQ(built(changed) != built(base), c.set_changes) << c.name;
        EXPECT_EQ(subscription_inputs(changed) != subscription_inputs(base), c.set_changes) << c.name;
    }
}

TEST(AppSubscription, AlwaysHasTheUpdateCheckAndThePollTick) {
    const AppState state = idle_state();
    const ui::Subscription set = app_subscription(state);
    const Members members(set);
    ASSERT_EQ(members.timers.size(), 2u);
    const auto* check = members.timer("update-check");
    const auto* poll = members.timer("poll");
    ASSERT_TRUE(check && poll);
    EXPECT_EQ(check->period, std::chrono::nanoseconds(900s));
    EXPECT_EQ(number_of(check->tick(Instant{})), msg::CheckForUpdates::number);
    EXPECT_EQ(poll->period, 500ms);
    EXPECT_EQ(number_of(poll->tick(Instant{})), msg::PollTick::number);
    EXPECT_TRUE(members.notified.empty());
}

TEST(AppSubscription, RetryTimerLivesWhileARetryIsScheduled) {
    AppState state = idle_state();
    state.update_retry_at = Instant{} + 30s;
    {
        const ui::Subscription set = app_subscription(state);
        const auto* retry = Members(set).timer("update-retry");
        ASSERT_NE(retry, nullptr);
        EXPECT_EQ(retry->period, std::chrono::nanoseconds(30s));
        EXPECT_EQ(number_of(retry->tick(Instant{})), msg::UpdateRetryTick::number);
    }
    state.update_retry_at.reset();
    const ui::Subscription set = app_subscription(state);
    EXPECT_EQ(Members(set).timer("update-retry"), nullptr);
}

TEST(AppSubscription, ScreenUpdatesOnlyWhileASessionIsActiveAndNotClosing) {
    auto notifier = ui::Notifier::create();
    AppState state = idle_state();
    EXPECT_TRUE(Members(app_subscription(state, notifier)).notified.empty());

    state.screen_active = true;
    {
        const ui::Subscription set = app_subscription(state, notifier);
        const Members members(set);
        ASSERT_EQ(members.notified.size(), 1u);
        EXPECT_EQ(members.notified[0]->notifier, notifier);
        EXPECT_EQ(number_of(members.notified[0]->message()), msg::ScreenUpdated::number);
    }
    // No notifier yet: the member cannot exist.
    EXPECT_TRUE(Members(app_subscription(state)).notified.empty());

    // Closing removes it and drops the poll tick to 100 ms.
    state.close_started_at = Instant{};
    const ui::Subscription set = app_subscription(state, notifier);
    const Members members(set);
    EXPECT_TRUE(members.notified.empty());
    ASSERT_NE(members.timer("poll"), nullptr);
    EXPECT_EQ(members.timer("poll")->period, 100ms);
}

// A termination signal reaches the application as the main window's close request, also while
// the close runs (where it changes nothing), and the ringing side stops once it was taken.
TEST(AppSubscription, AnExternalCloseRequestIsTheMainWindowsCloseRequest) {
    auto request = std::make_shared<ExternalCloseRequest>();
    AppState state = idle_state();
    state.main_window = ui::WindowId(3);
    for (bool closing : {false, true}) {
        if (closing) state.close_started_at = Instant{};
        const ui::Subscription set = app_subscription(state, nullptr, request);
        const Members members(set);
        ASSERT_EQ(members.notified.size(), 1u);
        EXPECT_EQ(members.notified[0]->notifier, request->notifier);
    }

    const ui::Subscription set = app_subscription(state, nullptr, request);
    std::thread ringing([&] { request->ring_until_taken(); });
    const ui::Message message = Members(set).notified[0]->message();
    ringing.join();
    EXPECT_TRUE(request->taken.load());
    const AppMessage* app = message.get<AppMessage>();
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->is<msg::WindowCloseRequested>());
    EXPECT_EQ(app->get_if<msg::WindowCloseRequested>()->window, ui::WindowId(3));
}

TEST(AppSubscription, CloseListenersAreSeparateFromTheMapper) {
    const ui::Subscription set = app_subscription(idle_state());
    const Members members(set);
    const ui::WindowId window(42);

    const auto requested = members.heard(ui::RuntimeEvent{window, ui::WindowEvent{ui::WindowCloseRequested{}}});
    ASSERT_EQ(requested.size(), 1u);
    ASSERT_TRUE(requested[0].is<msg::WindowCloseRequested>());
    EXPECT_EQ(requested[0].get_if<msg::WindowCloseRequested>()->window, window);

    const auto closed = members.heard(ui::RuntimeEvent{window, ui::WindowEvent{ui::WindowClosed{}}});
    ASSERT_EQ(closed.size(), 1u);
    ASSERT_TRUE(closed[0].is<msg::WindowClosed>());
    EXPECT_EQ(closed[0].get_if<msg::WindowClosed>()->window, window);

    EXPECT_FALSE(map_runtime_event(ui::RuntimeEvent{window, ui::WindowEvent{ui::WindowCloseRequested{}}}));
    EXPECT_FALSE(map_runtime_event(ui::RuntimeEvent{window, ui::WindowEvent{ui::WindowClosed{}}}));
}

struct MapCase {
    const char* name;
    std::variant<ui::Event, ui::WindowEvent> event;
    std::optional<std::uint8_t> number;
};

TEST(MapRuntimeEvent, ClassifiesInputAndWindowEvents) {
    const std::vector<MapCase> cases = {
        {"pointer moved", ui::Event{ui::CursorMoved{{3, 4}}}, msg::PointerMoved::number},
        {"click", ui::Event{ui::ButtonPressed{}}, msg::UserActivity::number},
        {"release", ui::Event{ui::ButtonReleased{ui::MouseButton::Right}}, msg::UserActivity::number},
        {"scroll", ui::Event{ui::WheelScrolled{{0, 5}}}, msg::UserActivity::number},
        {"pointer left", ui::Event{ui::CursorLeft{}}, msg::UserActivity::number},
        {"key press", ui::Event{ui::KeyPressed{ui::NamedKey::Enter, "", {}}}, msg::KeyPressed::number},
        {"key release", ui::Event{ui::KeyReleased{}}, std::nullopt},
        {"frame", ui::Event{ui::RedrawRequested{}}, std::nullopt},
        {"input-method preedit", ui::Event{ui::InputMethodPreedit{"ni", 2}}, std::nullopt},
        {"input-method commit", ui::Event{ui::InputMethodCommit{"\u4f60"}}, std::nullopt},
        {"text dropped", ui::Event{ui::TextDropped{"hello"}}, std::nullopt},
        {"resized", ui::WindowEvent{ui::WindowResized{{640, 480}}}, msg::WindowResized::number},
        {"focus gained", ui::WindowEvent{ui::WindowFocused{}}, msg::WindowFocusChanged::number},
        {"focus lost", ui::WindowEvent{ui::WindowUnfocused{}}, msg::WindowFocusChanged::number},
        {"file dropped", ui::WindowEvent{ui::FileDropped{"/tmp/cat.png"}}, msg::FileDropped::number},
        {"moved", ui::WindowEvent{ui::WindowMoved{{10, 10}}}, std::nullopt},
    };
    const ui::WindowId window(7);
    for (const MapCase& c : cases) {
        for (ui::EventStatus status : {ui::EventStatus::Ignored, ui::EventStatus::Captured}) {
            const auto mapped = map_runtime_event(ui::RuntimeEvent{window, c.event, status});
            ASSERT_EQ(mapped.has_value(), c.number.has_value()) << c.name;
            if (mapped) {
                EXPECT_EQ(mapped->number(), *c.number) << c.name;
            }
        }
    }
}

TEST(MapRuntimeEvent, CarriesTheEventsPayloads) {
    const ui::WindowId window(9);
    auto moved = map_runtime_event(ui::RuntimeEvent{window, ui::Event{ui::CursorMoved{{12.5F, 40}}}});
    ASSERT_TRUE(moved && moved->is<msg::PointerMoved>());
    EXPECT_EQ(moved->get_if<msg::PointerMoved>()->window, window);
    EXPECT_EQ(moved->get_if<msg::PointerMoved>()->position, (ui::Point{12.5F, 40}));

    const ui::KeyPressed key{ui::NamedKey::None, "v", ui::Modifiers{false, true, false, false}};
    auto pressed = map_runtime_event(ui::RuntimeEvent{window, ui::Event{key}, ui::EventStatus::Captured});
    ASSERT_TRUE(pressed && pressed->is<msg::KeyPressed>());
    EXPECT_EQ(pressed->get_if<msg::KeyPressed>()->event.text, "v");
    EXPECT_TRUE(pressed->get_if<msg::KeyPressed>()->event.modifiers.control);

    auto resized = map_runtime_event(ui::RuntimeEvent{window, ui::WindowEvent{ui::WindowResized{{640, 480}}}});
    ASSERT_TRUE(resized && resized->is<msg::WindowResized>());
    EXPECT_EQ(resized->get_if<msg::WindowResized>()->window, window);
    EXPECT_EQ(resized->get_if<msg::WindowResized>()->size, (ui::Size{640, 480}));

    auto lost = map_runtime_event(ui::RuntimeEvent{window, ui::WindowEvent{ui::WindowUnfocused{}}});
    ASSERT_TRUE(lost && lost->is<msg::WindowFocusChanged>());
    EXPECT_FALSE(lost->get_if<msg::WindowFocusChanged>()->focused);
    auto gained = map_runtime_event(ui::RuntimeEvent{window, ui::WindowEvent{ui::WindowFocused{}}});
    EXPECT_TRUE(gained->get_if<msg::WindowFocusChanged>()->focused);

    auto dropped = map_runtime_event(ui::RuntimeEvent{window, ui::WindowEvent{ui::FileDropped{"/tmp/cat.png"}}});
    ASSERT_TRUE(dropped && dropped->is<msg::FileDropped>());
    EXPECT_EQ(dropped->get_if<msg::FileDropped>()->path, "/tmp/cat.png");
    EXPECT_EQ(dropped->get_if<msg::FileDropped>()->window, window);
}

}  // namespace
}  // namespace yurn
