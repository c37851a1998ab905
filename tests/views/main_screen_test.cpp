// The main screen's frame: the breakpoints' sizes, the top bar with its compact title and the own
// avatar, the chat pane's outline reaching out to the selected card, and the empty places.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "view_fixtures.hpp"
#include "views/main_view.hpp"
#include "views/top_bar.hpp"

namespace yurn {
namespace {

using test::has_text;
using test::tooltip_showing;

constexpr std::int64_t now = 1'700'000'000'000;

AppState with_yurns(float width, int count = 3) {
    AppState state = test::signed_in_state(width);
    for (int i = 0; i < count; ++i) state.yurns.push_back(test::make_yurn("y" + std::to_string(i), "Yurn " + std::to_string(i)));
    return state;
}

// Paths in the main screen: container > column > [top bar, body]; body > [sidebar, chat side];
// chat side > [chat column, voice rail] when a Yurn is selected.
struct FrameCase {
    float width;
    float sidebar;
    float rail;
};

TEST(MainScreen, CompactLayoutBelowOneThousand) {
    for (const FrameCase c : {FrameCase{999.9F, 73, 180}, FrameCase{1000, 221, 252}, FrameCase{1120, 221, 252},
                              FrameCase{799, 73, 180}}) {
        AppState state = with_yurns(c.width);
        state.selected_yurn = "y1";
        ui::testing::Harness harness(ui::Size{c.width, 700});
        harness.view(main_screen(state, now));
        EXPECT_FLOAT_EQ(harness.bounds({0, 0}).height, 56) << c.width;
        EXPECT_FLOAT_EQ(harness.bounds({0, 1, 0}).width, c.sidebar) << c.width;
        EXPECT_FLOAT_EQ(harness.bounds({0, 1, 1, 1}).width, c.rail) << c.width;
        EXPECT_FLOAT_EQ(harness.bounds({0, 1, 1, 0}).width, c.width - c.sidebar - c.rail) << c.width;
        // The voice panel fills the rail within its side paddings of 12.
        const ui::Rectangle rail = harness.bounds({0, 1, 1, 1});
        const ui::Rectangle panel = harness.bounds({0, 1, 1, 1, 0});
        EXPECT_FLOAT_EQ(panel.width, c.rail - 24) << c.width;
        EXPECT_FLOAT_EQ(panel.x, rail.x + 12) << c.width;
        EXPECT_TRUE(has_text(main_screen(state, now), "Join voice"));
    }
}

TEST(MainScreen, WithoutASelectedYurnThereIsNoVoiceRail) {
    AppState state = with_yurns(1120);
    ui::testing::Harness harness(ui::Size{1120, 700});
    harness.view(main_screen(state, now));
    // The chat side is the chat column itself: it takes all the width beside the sidebar.
    EXPECT_FLOAT_EQ(harness.bounds({0, 1, 1}).width, 1120 - 221);
    EXPECT_EQ(harness.bounds({0, 1, 1}).x, 221);
    EXPECT_TRUE(has_text(main_screen(state, now), "No Yurns yet"));
}

const ui::Row* top_bar_row(const ui::Element& bar) {
    return ui::testing::find_widget<ui::Row>(bar, [](const ui::Row&) { return true; });
}

TEST(TopBar, NarrowBelowEightHundred) {
    for (const float width : {799.0F, 800.0F, 1120.0F}) {
        AppState state = with_yurns(width);
        const Breakpoints layout = breakpoints_for(width);
        const ui::Element bar = top_bar(state, layout);
        const auto* frame = ui::widget_as<ui::Container>(bar);
        ASSERT_NE(frame, nullptr);
        const bool narrow = width < 800;
        EXPECT_EQ(frame->padding_value(), (narrow ? ui::Padding{8, 8, 8, 8} : ui::Padding{8, 16, 8, 16})) << width;
        EXPECT_EQ(top_bar_row(bar)->spacing_value(), narrow ? 2 : 8) << width;
    }
}

TEST(TopBar, TheSettingsButtonOpensTheSettingsOnANewSetup) {
    const ui::Element bar = top_bar(with_yurns(1120), breakpoints_for(1120));
    const ui::Tooltip* settings = tooltip_showing(bar, "Settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(test::buttons_emitting<msg::NewSetup>(settings->content()).size(), 1u);
    EXPECT_EQ(test::buttons_emitting<msg::NewSetup>(bar).size(), 1u);
}

struct TitleCase {
    float width;
    std::string name;
    std::string shown;  // empty: no compact title, the word-mark alone
};

TEST(TopBar, CompactTitleShortensTheSelectedYurnsName) {
    const TitleCase cases[] = {
        {400, "Abcdefghijkl", "Abcdefgh\u2026"},
        {400, "Abcdefghi", "Abcdefghi"},
        {600, std::string(31, 'a'), std::string(29, 'a') + "\u2026"},
        {600, std::string(30, 'a'), std::string(30, 'a')},
        {800, std::string(41, 'b'), std::string(39, 'b') + "\u2026"},
        {999.9F, std::string(10000, 'c'), std::string(39, 'c') + "\u2026"},
        {1000, "Abcdefghijkl", ""},
    };
    for (const TitleCase& c : cases) {
        AppState state = test::signed_in_state(c.width);
        state.yurns = {test::make_yurn("a", "Other"), test::make_yurn("y", c.name)};
        state.selected_yurn = "y";
        const ui::Element brand = top_bar_brand(state, breakpoints_for(c.width));
        if (c.shown.empty()) {
            EXPECT_TRUE(ui::testing::texts_in(brand).empty()) << c.width;
            continue;
        }
        const ui::Text* title = test::text_widget(brand, c.shown);
        ASSERT_NE(title, nullptr) << c.width << " " << c.shown;
        EXPECT_EQ(title->run().size, 13);
        const ui::Tooltip* tip = tooltip_showing(brand, c.name);
        ASSERT_NE(tip, nullptr) << c.width;
        EXPECT_EQ(tip->side(), ui::TooltipSide::Bottom);
    }
}

TEST(TopBar, CompactTitleNeedsAListedSelectedYurn) {
    AppState state = with_yurns(900);
    EXPECT_TRUE(ui::testing::texts_in(top_bar_brand(state, breakpoints_for(900))).empty());
    state.selected_yurn = "not listed";
    EXPECT_TRUE(ui::testing::texts_in(top_bar_brand(state, breakpoints_for(900))).empty());
}

TEST(TopBar, MarkupInTheYurnNameIsShownAsText) {
    AppState state = test::signed_in_state(500);
    state.yurns = {test::make_yurn("y", "<b>x</b>")};
    state.selected_yurn = "y";
    EXPECT_TRUE(has_text(top_bar_brand(state, breakpoints_for(500)), "<b>x</b>"));
}

TEST(TopBar, OwnAvatarCarriesPresenceOnlyWhenListedInTheSelectedYurn) {
    AppState state = with_yurns(1120);
    state.presence.push_back(YurnPresence{1, "y0", {test::make_person("me", "Ada Lovelace", "away")}, {}, 0});
    state.presence.push_back(YurnPresence{1, "y1", {test::make_person("bo", "Bo")}, {}, 0});

    // Nothing selected: the bare avatar.
    EXPECT_TRUE(test::tooltips_in(own_avatar(state)).empty());
    state.selected_yurn = "y0";
    const ui::Element listed = own_avatar(state);
    EXPECT_NE(tooltip_showing(listed, "Ada Lovelace \u00b7 Away"), nullptr);
    EXPECT_TRUE(has_text(listed, "AL"));
    // Selected but absent from that Yurn's list.
    state.selected_yurn = "y1";
    EXPECT_TRUE(test::tooltips_in(own_avatar(state)).empty());
    // A Yurn without a presence record.
    state.selected_yurn = "y2";
    EXPECT_TRUE(test::tooltips_in(own_avatar(state)).empty());
}

// The outline's drawing: the SVG tinted with workspace.edge.
std::optional<ui::Rectangle> outline_canvas(const ui::testing::RecordingRenderer& renderer) {
    const ui::Color edge = theme_colour("workspace.edge");
    for (const auto& call : renderer.svgs) {
        if (call.tint && *call.tint == edge) return call.bounds;
    }
    return std::nullopt;
}

TEST(MainScreen, ThePanesOutlineReachesOutToTheSelectedCard) {
    AppState state = with_yurns(1120);
    ui::testing::Harness harness(ui::Size{1120, 780});
    {
        ui::testing::RecordingRenderer renderer;
        harness.view(main_screen(state, now));
        harness.draw(renderer);
        const auto canvas = outline_canvas(renderer);
        ASSERT_TRUE(canvas.has_value());
        EXPECT_EQ(canvas->x, 221);  // no card selected: a plain outline around the pane
    }
    state.selected_yurn = "y0";
    ui::testing::RecordingRenderer renderer;
    harness.view(main_screen(state, now));
    harness.draw(renderer);
    const auto canvas = outline_canvas(renderer);
    ASSERT_TRUE(canvas.has_value());
    EXPECT_EQ(canvas->x, 12);  // the selected card's left edge
    EXPECT_EQ(canvas->y, 56);
    EXPECT_EQ(canvas->x + canvas->width, 1120 - 252);
}

TEST(MainScreen, NoticesShowInTheChatPane) {
    AppState state = with_yurns(1120);
    state.selected_yurn = "y0";
    state.chat_room.yurn_id = "y0";
    state.chat_room.status = "Live chat connected";
    Notice n;
    n.id = 1;
    n.source = notice_source::voice;
    n.text = "Voice connected";
    state.notices.list.push_back(n);
    ui::Element view = main_screen(state, now);
    EXPECT_TRUE(has_text(view, "Voice connected"));
    EXPECT_TRUE(has_text(view, "No messages yet"));
    // With a message the empty state gives way to the history's place.
    state.chat_room.messages.push_back(Message{1, "me", "hello", 0, std::nullopt});
    view = main_screen(state, now);
    EXPECT_FALSE(has_text(view, "No messages yet"));
    EXPECT_TRUE(has_text(view, "Voice connected"));
}

// The offline empty state points at the banner's Reconnect button, which sits below the history.
TEST(MainScreen, OfflineTextPointsWhereTheReconnectButtonIs) {
    AppState state = with_yurns(1120);
    state.selected_yurn = "y0";
    state.chat_room.yurn_id = "y0";
    state.chat_room.status = "Disconnected";
    Notice n;
    n.id = 1;
    n.source = notice_source::chat;
    n.text = "Live chat connection lost.";
    state.notices.list.push_back(n);
    ui::testing::Harness harness(ui::Size{1120, 780});
    harness.view(main_screen(state, now));
    ui::testing::RecordingRenderer renderer;
    harness.draw(renderer);
    std::optional<ui::Rectangle> body;
    std::optional<ui::Rectangle> button;
    for (const auto& t : renderer.texts) {
        if (t.content.find("use Reconnect below to try now") != std::string::npos) body = t.bounds;
        if (t.content == "Reconnect") button = t.bounds;
    }
    ASSERT_TRUE(body.has_value());
    ASSERT_TRUE(button.has_value());
    EXPECT_GT(button->y, body->bottom());
}

TEST(MainView, EveryWindowButTheDetachedOneGetsTheMainScreen) {
    AppState state = with_yurns(1120);
    state.main_window = ui::WindowId(1);
    state.detached_screen_window = ui::WindowId(2);
    ManualClock clock(now);
    EXPECT_TRUE(has_text(main_view_at(state, ui::WindowId(1), clock), "Yurn 0"));
    EXPECT_TRUE(has_text(main_view_at(state, ui::WindowId(5), clock), "Yurn 0"));
    EXPECT_FALSE(has_text(main_view_at(state, ui::WindowId(2), clock), "Yurn 0"));
}

}  // namespace
}  // namespace yurn
