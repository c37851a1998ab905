// The chat history: grouping by author, minute window and date; labels; bodies with links shown
// by host; outbox entries; the typing line and the jump control; the composer's Send rule and
// the context menu's place.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "theme/message_input.hpp"
#include "toolkit/rich_text.hpp"
#include "toolkit/text_input.hpp"
#include "view_fixtures.hpp"
#include "toolkit/visibility_sensor.hpp"
#include "toolkit/image.hpp"
#include "views/chat_history.hpp"
#include "views/composer.hpp"
#include "views/context_menu.hpp"

namespace yurn {
namespace {

using test::buttons_emitting;
using test::has_text;
using test::messages_emitted;

class InUtc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

constexpr std::int64_t day = 1'741'305'600'000;  // 7 March 2025, 00:00 UTC

Message at(std::uint64_t id, std::string user, std::int64_t ms, std::string body = "hi") {
    return Message{id, std::move(user), std::move(body), ms, std::nullopt};
}

struct GroupCase {
    const char* name;
    std::vector<Message> messages;
    std::vector<std::pair<std::size_t, std::size_t>> groups;
};

class GroupMessages : public InUtc, public testing::WithParamInterface<GroupCase> {};

TEST_P(GroupMessages, GroupsByAuthorWindowDateAndOrder) {
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (const MessageGroup& g : group_messages(GetParam().messages)) got.emplace_back(g.first, g.end);
    EXPECT_EQ(got, GetParam().groups);
}

constexpr std::int64_t noon = day + 12 * 3'600'000;
constexpr std::int64_t far = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupMessages,
    testing::Values(
        GroupCase{"window_from_first", {at(1, "a", noon), at(2, "a", noon + 30'000), at(3, "a", noon + 59'999),
                                        at(4, "a", noon + 60'000)}, {{0, 3}, {3, 4}}},
        GroupCase{"not_from_previous", {at(1, "a", noon), at(2, "a", noon + 40'000), at(3, "a", noon + 80'000)},
                  {{0, 2}, {2, 3}}},
        GroupCase{"other_author", {at(1, "a", noon), at(2, "b", noon + 1), at(3, "a", noon + 2)},
                  {{0, 1}, {1, 2}, {2, 3}}},
        GroupCase{"midnight", {at(1, "a", day - 5'000), at(2, "a", day + 5'000)}, {{0, 1}, {1, 2}}},
        GroupCase{"earlier_than_previous", {at(1, "a", noon), at(2, "a", noon + 20'000), at(3, "a", noon + 10'000)},
                  {{0, 2}, {2, 3}}},
        // Differences that overflow lie outside the window; a date out of range stands alone.
        GroupCase{"overflow", {at(1, "a", std::numeric_limits<std::int64_t>::min()), at(2, "a", far)},
                  {{0, 1}, {1, 2}}},
        GroupCase{"out_of_range_alone", {at(1, "a", far), at(2, "a", far)}, {{0, 1}, {1, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InUtc, LabelsAreEnglishDatesAnd24HourTimes) {
    EXPECT_EQ(local_time_labels(day + 9 * 3'600'000 + 5 * 60'000), (TimeLabels{"7 March 2025", "09:05", true}));
    EXPECT_EQ(local_time_labels(-1), (TimeLabels{"31 December 1969", "23:59", true}));
    EXPECT_EQ(local_time_labels(far), TimeLabels{});
}

TEST(BodyPieces, LinksShowTheirHostAndHideNothingElse) {
    const std::vector<BodyPiece> pieces =
        body_pieces("see (https://Example.com/a?b) now\r\nhttps://static.klipy.com/x.gif\n"
                    "yurn-image:0f8fad5b-d9cb-469f-a165-70867728950e\njavascript:alert(1)");
    EXPECT_EQ(pieces, (std::vector<BodyPiece>{{"see ", std::nullopt},
                                              {"(", std::nullopt},
                                              {"example.com \u2026", "https://Example.com/a?b"},
                                              {") ", std::nullopt},
                                              {"now\n", std::nullopt},
                                              {"javascript:alert(1)", std::nullopt}}));
}

TEST(NearNewestEnd, FortyPixelsCountsAsAtTheEnd) {
    EXPECT_TRUE(near_newest_end(40, 500));
    EXPECT_FALSE(near_newest_end(40.5F, 500));
    EXPECT_TRUE(near_newest_end(300, 20));  // limited to the range
    EXPECT_TRUE(near_newest_end(-5, 500));
}

AppState chat_state() {
    AppState state = test::signed_in_state();
    state.selected_yurn = "y-1";
    state.chat_room.members = {Member{"me", "Ada Lovelace", true}, Member{"u-2", "Bo", false}};
    state.chat_room.messages = {at(1, "u-2", noon, "hello https://example.com/x"), at(2, "me", noon + 1000, "mine"),
                                at(3, "gone", noon + 2000, "left the Yurn")};
    return state;
}

TEST_F(InUtc, HistoryShowsAuthorsOwnMessagesAndFormerMembers) {
    const AppState state = chat_state();
    const ui::Element area = chat_area(state);
    EXPECT_TRUE(has_text(area, "7 March 2025"));
    EXPECT_TRUE(has_text(area, "Bo"));
    EXPECT_TRUE(has_text(area, "You"));
    EXPECT_TRUE(has_text(area, "Former member"));
    EXPECT_FALSE(has_text(area, "Ada Lovelace"));
    const auto* bubble = ui::testing::find_widget<ui::RichText>(area, [](const ui::RichText& t) {
        return t.spans().size() == 2 && t.spans()[0].text == "hello ";
    });
    ASSERT_NE(bubble, nullptr);
    const ui::Span& link = bubble->spans()[1];
    EXPECT_EQ(link.text, "example.com \u2026");
    ASSERT_TRUE(link.link);
    EXPECT_EQ(link.link->get<AppMessage>()->get_if<msg::OpenLink>()->url, "https://example.com/x");
}

TEST_F(InUtc, OutboxEntriesShowQueuedOrTheirErrorWithRemove) {
    AppState state = chat_state();
    state.chat_room.queued = {QueuedMessage{"c-1", "waiting", std::nullopt},
                              QueuedMessage{"c-2", "refused", std::string("Messages must contain 1\u20134000 characters.")}};
    const ui::Element area = chat_area(state);
    EXPECT_TRUE(has_text(area, "You \u00b7 queued"));
    EXPECT_TRUE(has_text(area, "You \u00b7 Messages must contain 1\u20134000 characters."));
    std::vector<std::string> removed;
    for (const auto& m : messages_emitted<msg::RemoveFromOutbox>(area)) removed.push_back(m.client_message_id);
    EXPECT_EQ(removed, (std::vector<std::string>{"c-2"}));
}

TEST_F(InUtc, TypingLineAndJumpControl) {
    AppState state = chat_state();
    state.chat_room.typing_users = {Member{"u-2", "Ann", false}, Member{"u-3", "Bob", false}};
    EXPECT_TRUE(has_text(chat_area(state), "Ann \u2026   Bob \u2026"));
    EXPECT_TRUE(buttons_emitting<msg::JumpToLatest>(chat_area(state)).empty());
    state.follow_latest = false;
    EXPECT_EQ(buttons_emitting<msg::JumpToLatest>(chat_area(state)).size(), 1u);
    state.chat_room.has_older = true;
    EXPECT_EQ(buttons_emitting<msg::LoadOlderMessages>(chat_area(state)).size(), 1u);
}

// What a body shows: its bubble (by its rich text), its cards (by the links they open) and its
// GIF or meme previews (by the keys they report).
struct BodyShows {
    bool bubble = false;
    std::vector<std::string> cards;
    std::vector<std::string> previews;
    bool operator==(const BodyShows&) const = default;
};

BodyShows shown_by(const AppState& state, const std::string& body) {
    const ui::Element element = message_body(state, body, false, 42, ui::Color::black());
    BodyShows out;
    out.bubble = ui::testing::find_widget<ui::RichText>(element, [](const ui::RichText&) { return true; }) != nullptr;
    for (const auto& m : messages_emitted<msg::OpenLink>(element)) out.cards.push_back(m.url);
    ui::walk(element, [&](const ui::Element& e) {
        if (const auto* sensor = ui::widget_as<ui::VisibilitySensor>(e))
            out.previews.push_back(sensor->show_message()->get<AppMessage>()->get_if<msg::MediaPreviewWanted>()->key);
    });
    return out;
}

TEST(MessageBody, BubbleCardsAndPreviewsFollowTheLinks) {
    const std::string video = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
    const std::string gif = "https://static.klipy.com/ii/a1/cat.gif";
    std::string seven_videos;
    std::vector<std::string> six_cards;
    for (int i = 0; i < 7; ++i) {
        const std::string url = "https://youtu.be/abcdefghij" + std::to_string(i);
        seven_videos += url + " ";
        if (i < 6) six_cards.push_back(url);
    }
    struct Case {
        const char* name;
        std::string body;
        BodyShows shows;
    };
    const std::vector<Case> cases{
        {"only a video", video, {false, {video}, {}}},
        {"a video and a word", video + " tonight", {true, {video}, {}}},
        {"the same video seven times", video + " " + video + " " + video + " " + video + " " + video + " " + video + " " + video,
         {false, {video}, {}}},
        {"seven videos", seven_videos, {true, six_cards, {}}},
        {"another site", "https://example.org/page", {true, {}, {}}},
        {"a GIF line", gif, {false, {}, {"chat-42-" + gif}}},
        {"a GIF under a line", "look\n" + gif, {true, {}, {"chat-42-" + gif}}},
        {"white space", " \n ", {false, {}, {}}},
    };
    const AppState state = test::signed_in_state();
    for (const Case& c : cases) EXPECT_EQ(shown_by(state, c.body), c.shows) << c.name;
    EXPECT_FALSE(has_text(message_body(state, gif, false, 42, ui::Color::black()), gif));
}

TEST(MessageBody, CardsShowWhatTheLinkPreviewStoreHolds) {
    const std::string steam = "https://store.steampowered.com/app/620/Portal_2/";
    AppState state = test::signed_in_state();
    auto card = [&] { return message_body(state, steam, false, 1, ui::Color::black()); };
    EXPECT_TRUE(has_text(card(), "View game on Steam"));
    EXPECT_TRUE(has_text(card(), "store.steampowered.com/app/620"));
    EXPECT_TRUE(has_text(card(), "Steam"));
    state.link_previews_in_flight.insert("steam:620");
    EXPECT_TRUE(has_text(card(), "Loading preview\u2026"));
    state.link_previews["steam:620"] = LinkPreview{"Portal 2", "Valve", "", ""};
    EXPECT_TRUE(has_text(card(), "Portal 2"));
    EXPECT_TRUE(has_text(card(), "Valve"));
    EXPECT_FALSE(has_text(card(), "View game on Steam"));
    // Whatever it shows, the card opens the full address.
    EXPECT_EQ(messages_emitted<msg::OpenLink>(card()).size(), 1u);
}

TEST(MessageBody, GifPreviewsWaitOrFailInAFixedBoxAndShowTheirFrameAtItsOwnSize) {
    const std::string gif = "https://static.klipy.com/ii/a1/cat.gif";
    AppState state = test::signed_in_state();
    ui::testing::Harness harness(ui::Size{800, 600});
    harness.view(preview_placeholder(state, gif, 520, 420, "k"));
    EXPECT_EQ(harness.bounds().size(), (ui::Size{520, 420}));
    EXPECT_TRUE(has_text(preview_placeholder(state, gif, 520, 420, "k"), "Loading preview\u2026"));

    state.media_previews[gif] = std::string("The preview could not be loaded.");
    EXPECT_TRUE(has_text(preview_placeholder(state, gif, 520, 420, "k"), "The preview could not be loaded."));

    MediaPreview preview;
    preview.frames.push_back({std::vector<std::uint8_t>(4 * 2 * 2, 255), 2, 2, std::chrono::milliseconds(100)});
    state.media_previews[gif] = preview;
    const ui::Element frame = preview_placeholder(state, gif, 520, 420, "k");
    EXPECT_TRUE(ui::testing::texts_in(frame).empty());
    EXPECT_NE(ui::testing::find_widget<ui::Image>(frame, [](const ui::Image& i) { return i.handle().width() == 2; }),
              nullptr);
    // A decoded frame takes only the room it is drawn in: a small GIF left the rest of a 520 x 420
    // box empty below it, and the history scrolled that empty space into view.
    struct Case {
        int width, height;
        ui::Size shown;
    };
    for (const Case& c : {Case{2, 2, {2, 2}}, Case{154, 110, {154, 110}}, Case{1040, 420, {520, 210}}}) {
        MediaPreview sized;
        sized.frames.push_back({std::vector<std::uint8_t>(4 * static_cast<std::size_t>(c.width) * c.height, 255),
                                static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height),
                                std::chrono::milliseconds(100)});
        state.media_previews[gif] = sized;
        harness.view(preview_placeholder(state, gif, 520, 420, "k"));
        EXPECT_EQ(harness.bounds().size(), c.shown) << c.width << " x " << c.height;
    }
}

// A GIF on show in the history moves on with the poll tick's clock, although the history is built
// again only when what it draws changes; it stands still on its first frame without the focus.
TEST_F(InUtc, AnAnimatedGifInTheHistoryMovesOnWithTheClock) {
    using std::chrono::milliseconds;
    const std::string gif = "https://static.klipy.com/ii/a1/cat.gif";
    AppState state = chat_state();
    state.chat_room.messages.push_back(at(4, "u-2", noon + 3000, gif));
    MediaPreview preview;
    for (std::uint32_t side : {2U, 3U, 4U})  // each frame told apart by its size
        preview.frames.push_back({std::vector<std::uint8_t>(4 * side * side, 255), side, side, milliseconds(100 * (side - 1))});
    preview.total_time = milliseconds(300);
    preview.loaded_at = ui::Instant{} + std::chrono::seconds(5);
    state.media_previews[gif] = preview;
    state.media_preview_urls["chat-4-" + gif] = gif;  // as its visibility report left it
    state.media_animate = true;

    struct Case {
        int since_loaded_ms;
        bool focused;
        float side;
    };
    ui::testing::Harness harness(ui::Size{800, 600});
    for (const Case& c : {Case{0, true, 2}, Case{150, true, 3}, Case{250, true, 4}, Case{350, true, 2},
                          Case{150, false, 2}, Case{250, true, 4}}) {
        state.window_focused = c.focused;
        state.media_now = preview.loaded_at + milliseconds(c.since_loaded_ms);
        harness.view(chat_area(state));
        ui::testing::RecordingRenderer r;
        harness.draw(r);
        std::vector<float> sides;
        for (const auto& image : r.images) sides.push_back(image.bounds.width);
        EXPECT_EQ(sides, std::vector<float>{c.side}) << c.since_loaded_ms << (c.focused ? " focused" : "");
    }
}

TEST_F(InUtc, ATypedCharacterKeepsTheHistoryRevision) {
    AppState state = chat_state();
    const std::uint64_t before = history_revision(state);
    state.composer = "a";
    state.notices.list.push_back(Notice{});
    EXPECT_EQ(history_revision(state), before);
    state.link_previews_in_flight.insert("AAAAAAAAAAA");
    EXPECT_NE(history_revision(state), before);
    state.link_previews_in_flight.clear();
    state.chat_room.messages.push_back(at(4, "u-2", noon + 3000));
    EXPECT_NE(history_revision(state), before);
}

struct SendCase {
    const char* name;
    std::string draft;
    bool gif;
    bool image;
    bool pending;
    bool enabled;
};

class SendRule : public testing::TestWithParam<SendCase> {};

TEST_P(SendRule, SendIsEnabledOnlyWithSomethingToSend) {
    const SendCase& c = GetParam();
    AppState state = test::signed_in_state();
    state.selected_yurn = "y-1";
    state.composer = c.draft;
    if (c.gif) state.media_selected = MediaItem{"cat", "Cat", MediaKind::Gifs, "p", "https://static.klipy.com/c.gif"};
    if (c.image) state.pasted_images.attached = AttachedImage{};
    if (c.pending) state.pending_send = PendingSend{"id", "x"};
    EXPECT_EQ(send_enabled(state), c.enabled);
    EXPECT_EQ(buttons_emitting<msg::SendComposer>(composer_view(state)).size(), c.enabled ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendRule,
                         testing::Values(SendCase{"empty", "", false, false, false, false},
                                         SendCase{"spaces", "  \n", false, false, false, false},
                                         SendCase{"text", "hi", false, false, false, true},
                                         SendCase{"at_limit", std::string(4000, 'x'), false, false, false, true},
                                         SendCase{"over_limit", std::string(4001, 'x'), false, false, false, false},
                                         SendCase{"gif_alone", "", true, false, false, true},
                                         SendCase{"image_alone", "", false, true, false, true},
                                         SendCase{"pending", "hi", false, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Composer, NoRowWithoutAYurnAndTheQueuedCount) {
    AppState state = test::signed_in_state();
    EXPECT_TRUE(ui::testing::texts_in(composer_view(state)).empty());
    EXPECT_FALSE(queued_messages_line(state));
    state.chat_room.queued_count = 1;
    ASSERT_TRUE(queued_messages_line(state));
    EXPECT_TRUE(has_text(*queued_messages_line(state), "1 messages queued"));
}

TEST(MessageInput, RightClickReportsTheSelectionOrPlacesTheCaret) {
    ui::testing::Harness harness(ui::Size{400, 60});
    const auto build = [] {
        return message_input(ui::Element(ui::text_input("", "hello world").id("composer").on_input([](std::string) {
                                 return 0;
                             })),
                             [](DraftRange r) { return ui::Message::of(r); });
    };
    harness.view(build());
    harness.click({390, 20}, ui::MouseButton::Right);
    std::vector<DraftRange> ranges = harness.take_messages_of<DraftRange>();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], (DraftRange{11, 11}));  // the caret moved to the click, at the end

    harness.click({390, 20}, ui::MouseButton::Right);
    harness.click({-50, 20}, ui::MouseButton::Right);  // outside: not ours
    EXPECT_EQ(harness.take_messages_of<DraftRange>().size(), 1u);
}

TEST(ClampedRange, BackwardsAndPastTheEnd) {
    EXPECT_EQ(clamped_range(5, 2, 10), (DraftRange{2, 5}));
    EXPECT_EQ(clamped_range(12, 12, 7), (DraftRange{7, 7}));
}

TEST(ContextMenu, StaysInsideTheWindow) {
    AppState state = test::signed_in_state(1120, 780);
    state.context_menu = MessageMenu{"text", std::nullopt};
    state.context_menu_anchor = {5, 5};
    EXPECT_EQ(context_menu_position(state, 1), (ui::Point{5, 5}));
    state.context_menu_anchor = {1100, 770};
    EXPECT_EQ(context_menu_position(state, 1), (ui::Point{930, 716}));
    EXPECT_EQ(context_menu_position(state, 2), (ui::Point{930, 668}));
}

TEST(ContextMenu, ItemsFollowTheMenu) {
    AppState state = test::signed_in_state();
    state.context_menu = MessageMenu{"  ", ImageKey{"y", "i", true}};
    ui::Element overlay = context_menu_overlay(state, ui::space());
    EXPECT_TRUE(has_text(overlay, "Copy image"));
    EXPECT_FALSE(has_text(overlay, "Copy text"));

    state.context_menu = ComposerMenu{"draft", std::nullopt, 1, {}};
    overlay = context_menu_overlay(state, ui::space());
    EXPECT_TRUE(has_text(overlay, "Paste"));
    EXPECT_TRUE(buttons_emitting<msg::PasteFromMenu>(overlay).empty());  // nothing to paste yet
    std::get<ComposerMenu>(*state.context_menu).clipboard_text = "x";
    EXPECT_EQ(buttons_emitting<msg::PasteFromMenu>(context_menu_overlay(state, ui::space())).size(), 1u);
}

}  // namespace
}  // namespace yurn

namespace yurn {
namespace {

// The drafts the composer published, in order, and whether it asked to send.
struct ComposerOutput {
    std::vector<std::string> drafts;
    bool sent = false;
};
ComposerOutput composer_output(ui::testing::Harness& harness) {
    ComposerOutput out;
    for (const ui::Message& m : harness.take_messages()) {
        const auto* app = m.get<AppMessage>();
        EXPECT_NE(app, nullptr);
        if (app == nullptr) continue;
        if (const auto* changed = app->get_if<msg::ComposerChanged>()) out.drafts.push_back(changed->text);
        out.sent |= app->is<msg::SendComposer>();
    }
    return out;
}

TEST(Composer, TypingPublishesTheDraftAndEnterSends) {
    AppState state = test::signed_in_state();
    state.selected_yurn = "y-1";
    ui::testing::Harness harness(ui::Size{800, 80});
    harness.view(composer_view(state));
    harness.click({100, 30});
    harness.type("hi");
    harness.key(ui::NamedKey::Enter);
    const ComposerOutput output = composer_output(harness);
    EXPECT_EQ(output.drafts, (std::vector<std::string>{"h", "hi"}));
    EXPECT_TRUE(output.sent);
}

// A paste adds the image strip above the input and a send takes it away: the focused input keeps
// its focus through both, so the caption typed before the paste goes out with Enter.
TEST(Composer, TheInputKeepsItsFocusWhileTheImageStripComesAndGoes) {
    AppState state = test::signed_in_state();
    state.selected_yurn = "y-1";
    ui::testing::Harness harness(ui::Size{800, 300});
    harness.view(composer_view(state));
    harness.click({100, 30});
    state.pasted_images.attached = AttachedImage{};
    harness.view(composer_view(state));
    harness.type("a");
    harness.key(ui::NamedKey::Enter);
    state.pasted_images.attached.reset();
    harness.view(composer_view(state));
    harness.type("b");
    const ComposerOutput output = composer_output(harness);
    EXPECT_EQ(output.drafts, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(output.sent);
}

// The buttons take 290 pixels. In a narrower pane (the smallest window leaves the composer about
// 247) the input used to get no width at all, so nothing could be written.
TEST(Composer, TheInputKeepsRoomToWriteInAPaneNarrowerThanItsButtons) {
    struct Case {
        float width;
        float click_x;  // a spot inside the input
    };
    for (const Case& c : {Case{800, 400}, Case{400, 60}, Case{247, 60}, Case{200, 100}}) {
        SCOPED_TRACE(c.width);
        AppState state = test::signed_in_state();
        state.selected_yurn = "y-1";
        ui::testing::Harness harness(ui::Size{c.width, 300});
        harness.view(composer_view(state));
        harness.click({c.click_x, 30});
        harness.type("a");
        EXPECT_EQ(composer_output(harness).drafts, (std::vector<std::string>{"a"}));
    }
}

TEST(Composer, MiddleClickAsksForThePrimarySelectionAndControlVForTheClipboard) {
    AppState state = test::signed_in_state();
    state.selected_yurn = "y-1";
    ui::testing::Harness harness(ui::Size{800, 80});
    harness.view(composer_view(state));
    harness.click({100, 30});
    harness.key(ui::NamedKey::None, "v", ui::Modifiers{.control = true});
    harness.click({100, 30}, ui::MouseButton::Middle);
    std::vector<bool> primary;
    for (const ui::Message& m : harness.take_messages())
        if (const auto* paste = m.get<AppMessage>()->get_if<msg::PasteRequested>()) primary.push_back(paste->primary);
    EXPECT_EQ(primary, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace yurn
