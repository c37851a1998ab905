// The Yurn sidebar: one card per Yurn in list order, their messages, colours and tooltips, the
// selected card's tab and recorded place, and the two buttons below the scrolling list.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "theme/yurn_outline.hpp"
#include "view_fixtures.hpp"
#include "views/yurn_sidebar.hpp"

namespace yurn {
namespace {

using test::buttons_emitting;
using test::has_text;
using test::messages_emitted;
using test::tooltip_showing;

constexpr std::int64_t now = 1'700'000'000'000;

struct SidebarFixture : ::testing::Test {
    AppState state = test::signed_in_state();
    AttachmentSlotRef link = make_attachment_slot();

    void add_yurns(int n, bool owner = false) {
        for (int i = 0; i < n; ++i) {
            const int k = static_cast<int>(state.yurns.size());
            state.yurns.push_back(test::make_yurn("y" + std::to_string(k), "Yurn " + std::to_string(k), owner));
        }
    }
    ui::Element sidebar() const { return yurn_sidebar(state, link, now); }
};

std::size_t containers_styled(const ui::Element& root, const ui::ContainerStyle& style) {
    std::size_t n = 0;
    ui::walk(root, [&](const ui::Element& e) {
        if (const auto* c = ui::widget_as<ui::Container>(e); c && c->style_value() == style) ++n;
    });
    return n;
}

TEST_F(SidebarFixture, AnEmptyListStillHasTheScrollableAndBothButtons) {
    const ui::Element view = sidebar();
    EXPECT_NE(ui::testing::find_widget<ui::Scrollable>(view, [](const ui::Scrollable&) { return true; }), nullptr);
    EXPECT_EQ(buttons_emitting<msg::OpenCreateYurn>(view).size(), 1u);
    EXPECT_EQ(buttons_emitting<msg::OpenJoinYurn>(view).size(), 1u);
    EXPECT_EQ(ui::testing::texts_in(view), (std::vector<std::string>{"New", "Join Yurn"}));
}

TEST_F(SidebarFixture, WithoutSelectionEveryCardSelectsItsYurn) {
    add_yurns(3);
    const ui::Element view = sidebar();
    std::vector<std::string> ids;
    for (const msg::SelectYurn& m : messages_emitted<msg::SelectYurn>(view)) ids.push_back(m.yurn_id);
    // The tile and the name area of each card, in list order.
    EXPECT_EQ(ids, (std::vector<std::string>{"y0", "y0", "y1", "y1", "y2", "y2"}));
    EXPECT_TRUE(buttons_emitting<msg::OpenYurnMembers>(view).empty());
    EXPECT_EQ(containers_styled(view, left_tab_style(true)), 0u);
}

TEST_F(SidebarFixture, TheSelectedCardOpensTheSettingsAndIsFilledAsATab) {
    add_yurns(3);
    state.selected_yurn = "y1";
    const ui::Element view = sidebar();
    std::vector<std::string> ids;
    for (const msg::SelectYurn& m : messages_emitted<msg::SelectYurn>(view)) ids.push_back(m.yurn_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"y0", "y0", "y2", "y2"}));
    // Tile and name area alike.
    EXPECT_EQ(buttons_emitting<msg::OpenYurnMembers>(view).size(), 2u);
    EXPECT_EQ(containers_styled(view, left_tab_style(true)), 1u);
    EXPECT_EQ(containers_styled(view, left_tab_style(false)), 2u);
}

TEST_F(SidebarFixture, ColoursRepeatEveryFourCards) {
    add_yurns(9);
    const ui::Element view = sidebar();
    const std::pair<const char*, std::size_t> cases[] = {{"yurn.0", 3}, {"yurn.1", 2}, {"yurn.2", 2}, {"yurn.3", 2}};
    for (const auto& [token, count] : cases) EXPECT_EQ(containers_styled(view, chip_style(theme_colour(token))), count) << token;
}

TEST_F(SidebarFixture, TheChatRosterCanMakeTheSelectedYurnOwned) {
    add_yurns(2);
    state.selected_yurn = "y0";
    state.chat_room.yurn_id = "y0";
    state.chat_room.members = {Member{"me", "Ada Lovelace", true}, Member{"bo", "Bo", false}};
    ui::Element view = sidebar();
    auto settings = messages_emitted<msg::OpenYurnSettings>(view);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].yurn_id, "y0");
    EXPECT_FALSE(has_text(view, "Y0"));  // the gear replaces the initials
    EXPECT_TRUE(has_text(view, "Y1"));

    // Once another Yurn is selected the listed flag alone counts again.
    state.selected_yurn = "y1";
    view = sidebar();
    EXPECT_TRUE(messages_emitted<msg::OpenYurnSettings>(view).empty());
    EXPECT_TRUE(has_text(view, "Y0"));
}

TEST_F(SidebarFixture, OwnedTilesOpenTheirSettingsWhileTheNameAreaActsAsTheCard) {
    add_yurns(1, true);
    add_yurns(1, true);
    state.selected_yurn = "y0";
    const ui::Element view = sidebar();
    std::vector<std::string> ids;
    for (const auto& m : messages_emitted<msg::OpenYurnSettings>(view)) ids.push_back(m.yurn_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"y0", "y1"}));
    EXPECT_EQ(buttons_emitting<msg::OpenYurnMembers>(view).size(), 1u);  // y0's name area
    EXPECT_EQ(messages_emitted<msg::SelectYurn>(view).size(), 1u);      // y1's name area
}

TEST_F(SidebarFixture, OwnedYurnsHaveTheSettingsTooltipOthersTheirName) {
    add_yurns(1, true);
    add_yurns(1, false);
    const ui::Element view = sidebar();
    const ui::Tooltip* settings = tooltip_showing(view, "Yurn settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->side(), ui::TooltipSide::Bottom);
    EXPECT_EQ(settings->delay_value(), std::chrono::milliseconds(650));
    EXPECT_EQ(tooltip_showing(view, "Yurn 0"), nullptr);
    const ui::Tooltip* name = tooltip_showing(view, "Yurn 1");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->side(), ui::TooltipSide::Right);
    EXPECT_EQ(name->delay_value(), std::chrono::milliseconds(0));
}

TEST_F(SidebarFixture, CompactFormShowsTilesOnlyWithTheNameInTheSettingsTooltip) {
    add_yurns(1, true);
    add_yurns(1, false);
    state.main_window_size.width = 999.9F;
    const ui::Element view = sidebar();
    EXPECT_NE(tooltip_showing(view, "Yurn settings \u00b7 Yurn 0"), nullptr);
    EXPECT_EQ(tooltip_showing(view, "Yurn settings"), nullptr);
    // No name column and no presence line; the names live on in the tooltips only.
    EXPECT_FALSE(has_text(view, "Connecting\u2026"));
    EXPECT_NE(tooltip_showing(view, "New Yurn"), nullptr);
    EXPECT_NE(tooltip_showing(view, "Join Yurn"), nullptr);
    EXPECT_FALSE(has_text(view, "New"));
    EXPECT_EQ(buttons_emitting<msg::OpenCreateYurn>(view).size(), 1u);
    EXPECT_EQ(buttons_emitting<msg::OpenJoinYurn>(view).size(), 1u);

    ui::testing::Harness harness(ui::Size{999.9F, 700});
    harness.view(sidebar());
    EXPECT_EQ(harness.bounds().width, 73);

    state.main_window_size.width = 1000;
    const ui::Element wide = sidebar();
    EXPECT_TRUE(has_text(wide, "Connecting\u2026"));
    EXPECT_TRUE(has_text(wide, "New"));
    harness.view(sidebar());
    EXPECT_EQ(harness.bounds().width, 221);
}

TEST_F(SidebarFixture, OpenDialogsDropTheCardTooltipsButNotTheCompactButtons) {
    add_yurns(1, true);
    add_yurns(1, false);
    state.main_window_size.width = 900;
    for (int variant = 0; variant < 2; ++variant) {
        state.open_dialog.reset();
        state.settings_open = false;
        if (variant == 0) state.open_dialog = "Join Yurn";
        else state.settings_open = true;
        const ui::Element view = sidebar();
        EXPECT_EQ(tooltip_showing(view, "Yurn settings \u00b7 Yurn 0"), nullptr) << variant;
        EXPECT_EQ(tooltip_showing(view, "Yurn 1"), nullptr) << variant;
        EXPECT_NE(tooltip_showing(view, "New Yurn"), nullptr) << variant;
        EXPECT_NE(tooltip_showing(view, "Join Yurn"), nullptr) << variant;
    }
}

TEST_F(SidebarFixture, CardsShowThePresenceSummary) {
    add_yurns(2);
    state.presence.push_back(YurnPresence{0, "y1", {}, {}, 0});
    const ui::Element view = sidebar();
    EXPECT_TRUE(has_text(view, "Connecting\u2026"));
    EXPECT_TRUE(has_text(view, "No one here"));
}

TEST_F(SidebarFixture, OnlyTheSelectedVisibleCardRecordsItsPlace) {
    add_yurns(3);
    ui::testing::Harness harness(ui::Size{1120, 780});
    ui::testing::RecordingRenderer renderer;
    harness.view(sidebar());
    harness.draw(renderer);
    EXPECT_FALSE(link->rectangle.has_value());

    state.selected_yurn = "y1";
    link = make_attachment_slot();
    harness.view(sidebar());
    harness.draw(renderer);
    ASSERT_TRUE(link->rectangle.has_value());
    // The second card: below the sidebar's top padding, the first card and the spacing.
    EXPECT_EQ(link->rectangle->x, 12);
    EXPECT_EQ(link->rectangle->width, 209);
    EXPECT_GT(link->rectangle->y, 12 + 38);
}

TEST_F(SidebarFixture, TwoHundredYurnsScrollAboveButtonsThatStayAtTheBottom) {
    add_yurns(200);
    state.selected_yurn = "y199";
    ui::testing::Harness harness(ui::Size{1120, 780});
    harness.view(sidebar());
    // Sidebar > column > [scrollable, buttons].
    const ui::Rectangle list = harness.bounds({0, 0});
    const ui::Rectangle buttons = harness.bounds({0, 1});
    EXPECT_FLOAT_EQ(buttons.y + buttons.height, 780 - 12);
    EXPECT_FLOAT_EQ(list.y, 12);
    const ui::Rectangle content = harness.bounds({0, 0, 0});
    EXPECT_GT(content.height, 200 * 62.0F);

    // The last card is out of sight: it records nothing until the list is scrolled to it.
    ui::testing::RecordingRenderer renderer;
    harness.draw(renderer);
    EXPECT_FALSE(link->rectangle.has_value());
    harness.move_to(ui::Point{100, 300});
    for (int i = 0; i < 100; ++i) harness.send(ui::WheelScrolled{ui::Vector{0, 400}});
    harness.draw(renderer);
    ASSERT_TRUE(link->rectangle.has_value());
    EXPECT_LE(link->rectangle->y + link->rectangle->height, list.y + list.height);
}

TEST_F(SidebarFixture, LongAndMarkedUpNamesAreShownWholeAsText) {
    const std::string long_name(10000, 'L');
    state.yurns = {test::make_yurn("a", long_name), test::make_yurn("b", "<b>Bold</b> &lt;x&gt;")};
    const ui::Element view = sidebar();
    EXPECT_TRUE(has_text(view, long_name));
    EXPECT_TRUE(has_text(view, "<b>Bold</b> &lt;x&gt;"));
    EXPECT_NE(tooltip_showing(view, long_name), nullptr);
    ui::testing::Harness harness(ui::Size{1120, 780});
    harness.view(yurn_sidebar(state, link, now));
    EXPECT_EQ(harness.bounds().width, 221);  // a long name wraps inside the card
}

}  // namespace
}  // namespace yurn
