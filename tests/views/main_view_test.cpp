// The view function: the closing screen while closing, the sign-in frame while signed out.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/display_list.hpp"
#include "toolkit/testing.hpp"
#include "util/clock.hpp"
#include "view_fixtures.hpp"
#include "toolkit/widgets.hpp"
#include "views/main_view.hpp"

namespace yurn {
namespace {

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(MainView, ShowsTheClosingTextsInEveryWindowWhileClosing) {
    AppState state;
    state.main_window = ui::WindowId(1);
    state.detached_screen_window = ui::WindowId(2);
    state.close_started_at = Instant{};
    for (ui::WindowId window : {ui::WindowId(1), ui::WindowId(2), ui::WindowId(99)}) {
        const ui::Element view = main_view(state, window);
        const auto texts = ui::testing::texts_in(view);
        EXPECT_TRUE(contains(texts, "Closing Yurn\u2026")) << window.value();
        EXPECT_TRUE(contains(texts, "Leaving voice and stopping sharing.")) << window.value();
    }
}

TEST(MainView, TheClosingScreenHasNoControl) {
    AppState state;
    state.close_started_at = Instant{};
    const ui::Element view = main_view(state, ui::WindowId(1));
    EXPECT_EQ(ui::testing::find_widget<ui::Button>(view, [](const ui::Button&) { return true; }), nullptr);
    EXPECT_EQ(ui::testing::find_widget<ui::MouseArea>(view, [](const ui::MouseArea&) { return true; }), nullptr);

    // The sizes of the two lines: a title over a smaller detail.
    const auto* title = ui::testing::find_widget<ui::Text>(
        view, [](const ui::Text& t) { return t.content() == "Closing Yurn\u2026"; });
    const auto* detail = ui::testing::find_widget<ui::Text>(
        view, [](const ui::Text& t) { return t.content() == "Leaving voice and stopping sharing."; });
    ASSERT_TRUE(title && detail);
    EXPECT_EQ(title->run().size, 18);
    EXPECT_EQ(detail->run().size, 13);
}

TEST(MainView, SignedOutShowsTheSignInFormWithoutTheMainScreen) {
    AppState state;
    const ui::Element view = main_view(state, ui::WindowId(1));
    EXPECT_TRUE(contains(ui::testing::texts_in(view), "Sign in to Yurn"));
    // No top bar: neither the settings button nor the own avatar is built.
    EXPECT_TRUE(test::buttons_emitting<msg::NewSetup>(view).empty());
    EXPECT_FALSE(contains(ui::testing::texts_in(view), "Y"));
}

// What the main window paints of the state at the clock's time.
std::vector<ui::DisplayCommand> painted(const AppState& state, const Clock& clock) {
    ui::testing::Harness harness(state.main_window_size);
    harness.view(main_view_at(state, state.main_window, clock));
    ui::DisplayList list;
    harness.draw(list);
    return list.commands();
}

AppState lively_signed_in(std::int64_t unix_ms) {
    AppState state = test::signed_in_state();
    state.main_window = ui::WindowId(1);
    state.window_focused = true;
    state.yurns = {test::make_yurn("y1", "Friday people", true), test::make_yurn("y2", "Game room")};
    state.selected_yurn = "y1";
    state.presence = {YurnPresence{2, "y1", {test::make_person("me", "Ada Lovelace"), test::make_person("u2", "Bo")}, {}, 0}};
    state.chat_room.yurn_id = "y1";
    state.chat_room.messages = {Message{1, "u2", "Anyone up tonight?", unix_ms - 60'000, std::nullopt},
                                Message{2, "me", "Yes, after eight.", unix_ms - 30'000, std::nullopt}};
    state.voice_status.status = "Voice connection lost.";
    state.audio_device = AudioDeviceStatus{false, "Audio devices ready"};
    return state;
}

// Painted again later, a view paints otherwise exactly when it says it moved since it was built;
// the ones that move on continuously say so at every moment.
TEST(ViewMotion, AViewPaintsOtherwiseLaterExactlyWhenItSaysItMoved) {
    using namespace std::chrono_literals;
    constexpr std::int64_t start = 1'700'000'000'000;
    const std::string gif = "https://static.klipy.com/ii/a1/cat.gif";
    struct Case {
        const char* what;
        std::function<void(AppState&, const ManualClock&)> make;
        bool always = false;
    } cases[] = {
        {"the main screen with chat, presence and status lines", [](AppState&, const ManualClock&) {}, false},
        {"a speaking list that ran out",
         [](AppState& s, const ManualClock& c) {
             s.presence[0].speaking_user_ids = {"u2"};
             s.presence[0].speaking_fresh_until = c.unix_ms() - 1;
         },
         false},
        {"the settings dialog on the updates page",
         [](AppState& s, const ManualClock&) {
             s.settings_open = true;
             s.settings_page = 4;
             s.update_status = "Yurn is up to date.";
         },
         false},
        {"a share that struggled a while ago",
         [](AppState& s, const ManualClock& c) {
             s.screen_status.active = s.screen_status.sharing = true;
             s.screen_status.low_frame_rate = LowFrameRateWarning{12, c.now() - 10s};
         },
         false},
        {"the sign-in screen", [](AppState& s, const ManualClock&) { s.user.reset(); }, false},
        {"the busy form",
         [](AppState& s, const ManualClock&) {
             s.user.reset();
             s.checking_session = true;
         },
         true},
        {"an update step", [](AppState& s, const ManualClock&) { s.update_busy = true; }, true},
        {"devices being prepared", [](AppState& s, const ManualClock&) { s.audio_device.preparing = true; }, true},
        {"a speaking list still fresh",
         [](AppState& s, const ManualClock& c) {
             s.presence[0].speaking_user_ids = {"u2"};
             s.presence[0].speaking_fresh_until = c.unix_ms() + 2000;
         },
         false},
        {"a share struggling now",
         [](AppState& s, const ManualClock& c) {
             s.screen_status.active = s.screen_status.sharing = true;
             s.screen_status.low_frame_rate = LowFrameRateWarning{12, c.now()};
         },
         false},
        {"an animated picture in the chat",
         [&](AppState& s, const ManualClock& c) {
             s.chat_room.messages.push_back(Message{3, "u2", gif, c.unix_ms(), std::nullopt});
             MediaPreview preview;
             for (std::uint32_t side : {2U, 3U})
                 preview.frames.push_back({std::vector<std::uint8_t>(4 * side * side, 255), side, side, std::chrono::milliseconds(100 * (side - 1))});
             preview.total_time = std::chrono::milliseconds(200);
             s.media_previews[gif] = preview;
             s.media_preview_urls["chat-3-" + gif] = gif;
         },
         true},
    };
    for (const Case& c : cases) {
        ManualClock clock(start);
        AppState state = lively_signed_in(start);
        c.make(state, clock);
        const ViewBuilt built{clock.unix_ms(), clock.now()};
        const std::vector<ui::DisplayCommand> first = painted(state, clock);
        std::chrono::milliseconds since{0};
        for (std::chrono::milliseconds later : {150ms, 350ms, 1000ms, 3500ms, 61'000ms, 7'200'000ms}) {
            clock.advance(later);
            since += later;
            const bool moved = view_moved_at(state, built, clock);
            if (c.always) {
                EXPECT_TRUE(moved) << c.what << " after " << since.count() << " ms";
            } else {
                EXPECT_EQ(moved, painted(state, clock) != first) << c.what << " after " << since.count() << " ms";
            }
        }
    }
}

}  // namespace
}  // namespace yurn
