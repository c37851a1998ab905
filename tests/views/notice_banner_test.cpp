// The notice banner: its cards in posting order, their colours, the copy and dismiss messages, the
// pinned notice's stand-in and the chat notice's action, and the height cap.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "view_fixtures.hpp"
#include "views/notice_banner.hpp"

namespace yurn {
namespace {

using test::buttons_emitting;
using test::has_text;
using test::messages_emitted;

Notice notice(std::uint64_t id, std::string_view source, std::string text, bool error = false, bool pinned = false) {
    Notice n;
    n.id = id;
    n.source = source;
    n.text = std::move(text);
    n.sticky = error;
    n.pinned = pinned;
    return n;
}

TEST(NoticeBanner, NoNoticesTakeNoHeight) {
    AppState state;
    ui::testing::Harness harness(ui::Size{600, 400});
    harness.view(notice_banner(state));
    EXPECT_EQ(harness.bounds().height, 0);
    EXPECT_TRUE(ui::testing::texts_in(notice_banner(state)).empty());
}

TEST(NoticeBanner, DrawsEveryNoticeOldestFirstWithItsMessages) {
    AppState state;
    state.notices.list = {notice(4, notice_source::voice, "Voice connected"), notice(9, notice_source::yurn, "Saved")};
    const ui::Element banner = notice_banner(state);
    EXPECT_EQ(ui::testing::texts_in(banner),
              (std::vector<std::string>{"Voice", "Copy", "Dismiss message", "Voice connected", "Yurn", "Copy",
                                        "Dismiss message", "Saved"}));
    std::vector<std::uint64_t> copies;
    for (const auto& m : messages_emitted<msg::CopyNotice>(banner)) copies.push_back(m.notice_id);
    std::vector<std::uint64_t> dismissals;
    for (const auto& m : messages_emitted<msg::DismissNotice>(banner)) dismissals.push_back(m.notice_id);
    EXPECT_EQ(copies, (std::vector<std::uint64_t>{4, 9}));
    EXPECT_EQ(dismissals, (std::vector<std::uint64_t>{4, 9}));
    EXPECT_TRUE(buttons_emitting<msg::ReconnectChat>(banner).empty());
}

TEST(NoticeBanner, ErrorNoticesUseTheErrorColours) {
    for (const bool error : {false, true}) {
        const ui::Element card = notice_card(notice(1, notice_source::audio, "No microphone", error));
        const auto* surface = ui::testing::find_widget<ui::Container>(card, [](const ui::Container&) { return true; });
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->style_value(), notice_surface_style(error));
        const ui::Text* caption = test::text_widget(card, "Audio");
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->run().size, 11);
        // The colour as drawn.
        ui::testing::Harness harness(ui::Size{600, 300});
        harness.view(notice_card(notice(1, notice_source::audio, "No microphone", error)));
        ui::testing::RecordingRenderer renderer;
        harness.draw(renderer);
        const auto drawn = std::find_if(renderer.texts.begin(), renderer.texts.end(),
                                        [](const auto& call) { return call.content == "Audio"; });
        ASSERT_NE(drawn, renderer.texts.end());
        EXPECT_EQ(drawn->color, theme_colour(error ? "notice.error.text" : "text.muted")) << error;
    }
}

TEST(NoticeBanner, APinnedNoticeKeepsItsPlaceButCannotBeDismissed) {
    const ui::Element card = notice_card(notice(3, notice_source::update, "Installing", false, true));
    EXPECT_TRUE(buttons_emitting<msg::DismissNotice>(card).empty());
    EXPECT_FALSE(has_text(card, "Dismiss message"));
    EXPECT_EQ(buttons_emitting<msg::CopyNotice>(card).size(), 1u);
    // The header row ends with a 38 x 38 space where the dismiss button would be.
    const ui::Row* header = ui::testing::find_widget<ui::Row>(card, [](const ui::Row&) { return true; });
    ASSERT_NE(header, nullptr);
    const ui::Widget& last = static_cast<const ui::Widget&>(*header).child_elements().back().widget();
    EXPECT_EQ(last.width(), ui::Length(38));
    EXPECT_EQ(last.height(), ui::Length(38));
}

TEST(NoticeBanner, OnlyTheChatSourceOffersReconnect) {
    const ui::Element chat = notice_card(notice(1, notice_source::chat, "Disconnected"));
    EXPECT_EQ(buttons_emitting<msg::ReconnectChat>(chat).size(), 1u);
    EXPECT_TRUE(has_text(chat, "Reconnect"));
    static constexpr std::string_view lower = "chat";
    const ui::Element other = notice_card(notice(2, lower, "Disconnected"));
    EXPECT_TRUE(buttons_emitting<msg::ReconnectChat>(other).empty());
    EXPECT_FALSE(has_text(other, "Reconnect"));
}

TEST(NoticeBanner, StopsGrowingAtTwoHundredFortyAndScrolls) {
    AppState state;
    for (std::uint64_t i = 0; i < 3; ++i) {
        state.notices.list.push_back(notice(i, notice_source::voice, std::string(2000, 'w')));
    }
    ui::testing::Harness harness(ui::Size{600, 800});
    harness.view(notice_banner(state));
    EXPECT_FLOAT_EQ(harness.bounds().height, notice_banner_max_height);
    EXPECT_GT(harness.bounds({0, 0}).height, notice_banner_max_height);  // the cards' column

    state.notices.list.resize(1);
    state.notices.list[0].text = "Short";
    harness.view(notice_banner(state));
    EXPECT_LT(harness.bounds().height, notice_banner_max_height);
    EXPECT_GT(harness.bounds().height, 0);
}

TEST(NoticeBanner, TextsAreShownAsTheyStand) {
    AppState state;
    state.notices.list = {notice(1, notice_source::chat, "<script>alert(1)</script> &amp;")};
    EXPECT_TRUE(has_text(notice_banner(state), "<script>alert(1)</script> &amp;"));
}

}  // namespace
}  // namespace yurn
