#include "application/chat_domain.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "application/router.hpp"
#include "shell/settings_file.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

template <class A>
const A* only_action(const ui::Task& task) {
    return task.actions().size() == 1 ? std::get_if<A>(&task.actions().front()) : nullptr;
}

std::string repeated(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

class ChatDomainTest : public ::testing::Test {
public:
    ChatDomainTest() {
        state.api_commands = std::move(commands.sender);
        state.settings.settings_path = folder.path() / "settings.json";
        state.settings.settings = default_settings();
        state.settings.settings_writable = true;
        context.clock = &clock;
        state.user = User{"u-1", "Ann"};
        state.yurns = {Yurn{"y-1", "Friday people", true}};
        state.selected_yurn = "y-1";
        update(msg::ChatScrolled{true});  // settles the account's picker and image scope first
    }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }

    std::vector<ApiCommand> sent() {
        std::vector<ApiCommand> out;
        while (auto command = commands.receiver.try_recv()) out.push_back(std::move(*command.value));
        return out;
    }

    void type_and_send(std::string text) {
        state.composer = std::move(text);
        update(msg::SendComposer{});
    }

    test::TempDir folder;
    ChannelPair<ApiCommand> commands = make_channel<ApiCommand>();
    ManualClock clock;
    UpdateContext context;
    AppState state;
};

TEST_F(ChatDomainTest, ComposerEditsSendTheTypingState) {
    update(msg::ComposerChanged{"hi"});
    update(msg::ComposerChanged{" \u3000\n"});
    state.selected_yurn.reset();
    update(msg::ComposerChanged{"no Yurn"});
    EXPECT_EQ(sent(), (std::vector<ApiCommand>{Typing{"y-1", true}, Typing{"y-1", false}}));
    EXPECT_EQ(state.composer, "no Yurn");
}

TEST_F(ChatDomainTest, SendingHandsTheTrimmedTextToTheWorkerWithAFreshClientId) {
    type_and_send("  hello there \n");
    ASSERT_TRUE(state.pending_send);
    const PendingSend pending = *state.pending_send;
    EXPECT_EQ(pending.body, "hello there");
    ASSERT_EQ(pending.client_message_id.size(), 36u);
    EXPECT_EQ(pending.client_message_id[14], '4');
    EXPECT_EQ(sent(), (std::vector<ApiCommand>{Typing{"y-1", false},
                                               SendChatMessage{"y-1", "hello there", pending.client_message_id}}));
    // The composer stays until the worker confirms; a second send waits for the first.
    EXPECT_EQ(state.composer, "  hello there \n");
    type_and_send("edited while pending");
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(state.pending_send);
    EXPECT_EQ(state.pending_send->client_message_id, pending.client_message_id);
}

struct LimitCase {
    const char* name;
    std::string composer;
    bool with_gif;
    bool sends;
};

class ChatSendLimits : public ChatDomainTest, public testing::WithParamInterface<LimitCase> {};

TEST_P(ChatSendLimits, CountsUnicodeScalarValues) {
    const LimitCase& c = GetParam();
    if (c.with_gif) state.media_selected = MediaItem{"cat", "Cat", MediaKind::Gifs, "p", "https://static.klipy.com/c.gif"};
    type_and_send(c.composer);
    EXPECT_EQ(state.pending_send.has_value(), c.sends);
    EXPECT_EQ(sent().size(), c.sends ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatSendLimits,
    testing::Values(LimitCase{"at_limit", std::string(4000, 'a'), false, true},
                    LimitCase{"one_over", std::string(4001, 'a'), false, false},
                    // 4,000 scalar values but 8,000 UTF-16 units: passes here, the worker refuses it.
                    LimitCase{"astral_at_limit", repeated("\U0001F600", 4000), false, true},
                    LimitCase{"astral_one_over", repeated("\U0001F600", 4001), false, false},
                    LimitCase{"empty", "", false, false}, LimitCase{"white_space_only", " \t\n\u00a0", false, false},
                    LimitCase{"white_space_with_gif", "   ", true, true},
                    LimitCase{"gif_url_pushes_over", std::string(3990, 'a'), true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatDomainTest, TheGifUrlGoesAloneWhenTheDraftIsBlank) {
    state.media_selected = MediaItem{"cat", "Cat", MediaKind::Gifs, "p", "https://static.klipy.com/c.gif"};
    type_and_send("  ");
    ASSERT_TRUE(state.pending_send);
    EXPECT_EQ(state.pending_send->body, "https://static.klipy.com/c.gif");
}

TEST_F(ChatDomainTest, NoYurnSelectedSendsNothing) {
    state.selected_yurn.reset();
    type_and_send("hello");
    EXPECT_FALSE(state.pending_send);
    EXPECT_TRUE(sent().empty());
}

class ImageCaptionTest : public ChatDomainTest, public testing::WithParamInterface<std::pair<std::string, bool>> {};

TEST_P(ImageCaptionTest, CaptionsAreCountedInUtf16Units) {
    state.pasted_images.attached = AttachedImage{PreparedImage{}, std::nullopt, "img-1"};
    type_and_send(GetParam().first);
    const bool sends = GetParam().second;
    EXPECT_EQ(state.pasted_images.sending, sends);
    const std::vector<ApiCommand> commands = sent();
    ASSERT_EQ(commands.size(), sends ? 1u : 0u);
    if (sends) {
        const auto& job = std::get<ImageJob>(commands[0]);
        EXPECT_EQ(std::get<ImageSend>(job.job).caption, GetParam().first);
        EXPECT_TRUE(state.notices.list.empty());
    } else {
        ASSERT_EQ(state.notices.list.size(), 1u);
        EXPECT_EQ(state.notices.list[0].text, caption_too_long_text);
        EXPECT_TRUE(state.pasted_images.attached);
        EXPECT_EQ(state.composer, GetParam().first);
    }
    EXPECT_FALSE(state.pending_send);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageCaptionTest,
                         testing::Values(std::pair{std::string(3900, 'a'), true},
                                         std::pair{std::string(3901, 'a'), false},
                                         std::pair{repeated("\U0001F600", 1950), true},
                                         std::pair{repeated("\U0001F600", 1950) + "a", false}));

TEST_F(ChatDomainTest, SignedOutMessagesGoToTheLocalRoomAndTheSettingsFile) {
    state.user.reset();
    clock.set_unix_ms(1'700'000'000'000);
    type_and_send("  word  ");
    type_and_send("   ");
    ASSERT_EQ(state.settings.settings.chats.size(), chat_room_count);
    const auto& room = state.settings.settings.chats[local_room_index];
    ASSERT_EQ(room.size(), 1u);
    EXPECT_EQ(room[0].who, "You");
    EXPECT_EQ(room[0].body, "word");
    EXPECT_EQ(room[0].stamp, local_rfc3339(1'700'000'000'000));
    EXPECT_EQ(state.composer, "   ");
    EXPECT_TRUE(sent().empty());

    LoadedSettings saved = load_settings(folder.path(), "");
    EXPECT_EQ(saved.settings.chats[local_room_index], room);
}

TEST_F(ChatDomainTest, SignedOutSendWithoutLocalRoomsStillKeepsTheMessage) {
    state.user.reset();
    state.settings.settings.chats.clear();
    type_and_send("kept");
    ASSERT_EQ(state.settings.settings.chats.size(), chat_room_count);
    ASSERT_EQ(state.settings.settings.chats[local_room_index].size(), 1u);
    EXPECT_EQ(state.settings.settings.chats[local_room_index][0].body, "kept");
}

TEST(LocalRfc3339, HasTheOffsetWithAColon) {
    const std::string stamp = local_rfc3339(1'700'000'000'000);
    ASSERT_EQ(stamp.size(), 25u) << stamp;
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp[22], ':');
    EXPECT_TRUE(stamp[19] == '+' || stamp[19] == '-');
}

TEST_F(ChatDomainTest, ScrollJumpOlderReconnectAndOutboxReachTheWorker) {
    update(msg::ChatScrolled{false});
    EXPECT_FALSE(state.follow_latest);
    const ui::Task jump = update(msg::JumpToLatest{});
    EXPECT_TRUE(state.follow_latest);
    const auto* snap = only_action<ui::Task::Operate>(jump);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->target, "chat-history");

    EXPECT_TRUE(update(msg::LoadOlderMessages{}).is_none());
    EXPECT_FALSE(state.follow_latest);
    update(msg::ReconnectChat{});
    update(msg::RemoveFromOutbox{"c-1"});
    EXPECT_EQ(sent(), (std::vector<ApiCommand>{LoadOlderMessages{}, RetryOutbox{}, DiscardOutboxEntry{"c-1"}}));
}

struct LinkCase {
    const char* text;
    bool opens;
};

class OpenLinkTest : public ChatDomainTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(OpenLinkTest, OpensOnlyExactlyOneHttpLink) {
    const ui::Task task = update(msg::OpenLink{GetParam().text});
    if (GetParam().opens) {
        const auto* open = only_action<ui::Task::OpenUrl>(task);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->url, GetParam().text);
        const ui::Message failed = open->answer(Status(Failure<std::string>{"no browser"}));
        EXPECT_EQ(failed.get<AppMessage>()->get_if<msg::LinkOpenResult>()->text, browser_failed_text);
        EXPECT_EQ(open->answer(Status()).get<AppMessage>()->get_if<msg::LinkOpenResult>()->text, "");
    } else {
        const auto* done = only_action<ui::Task::Done>(task);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->message.get<AppMessage>()->get_if<msg::LinkOpenResult>()->text, browser_failed_text);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenLinkTest,
                         testing::Values(LinkCase{"https://example.com/a", true}, LinkCase{"http://example.com", true},
                                         LinkCase{"see https://example.com", false}, LinkCase{"no link", false},
                                         LinkCase{"www.example.com", false}, LinkCase{"javascript:alert(1)", false},
                                         LinkCase{"file:///etc/passwd", false}));

Message message(std::uint64_t id, std::string body) { return Message{id, "u-2", std::move(body), 0, std::nullopt}; }

TEST_F(ChatDomainTest, PreviewKeysComeFromTheNewestHundredMessages) {
    state.chat_room.messages.push_back(message(1, "https://youtu.be/AAAAAAAAAAA"));  // the 101st newest
    for (std::uint64_t i = 2; i <= 101; ++i) state.chat_room.messages.push_back(message(i, "plain"));
    state.chat_room.messages[50].body = "https://youtu.be/BBBBBBBBBBB and https://store.steampowered.com/app/620";
    state.chat_room.messages[90].body = "https://www.youtube.com/watch?v=BBBBBBBBBBB";
    EXPECT_EQ(chat_preview_keys(state), (std::vector<std::string>{"BBBBBBBBBBB", "steam:620"}));
}

TEST_F(ChatDomainTest, AtMostFortyPreviewKeys) {
    for (std::uint64_t i = 0; i < 45; ++i)
        state.chat_room.messages.push_back(message(i, "https://store.steampowered.com/app/" + std::to_string(i)));
    const std::vector<std::string> keys = chat_preview_keys(state);
    ASSERT_EQ(keys.size(), max_preview_keys);
    EXPECT_EQ(keys.front(), "steam:44");
    EXPECT_EQ(keys.back(), "steam:5");
}

TEST(PreviewKeys, KeptKeysReadAsAFreshScanAfterEveryChange) {
    const auto youtube = [](char c) { return "https://youtu.be/" + std::string(11, c); };
    const auto steam = [](std::uint64_t app) { return "https://store.steampowered.com/app/" + std::to_string(app); };
    const auto filled = [](std::uint64_t from, std::uint64_t to, const auto& body) {
        std::vector<Message> list;
        for (std::uint64_t id = from; id <= to; ++id) list.push_back(message(id, body(id)));
        return list;
    };
    std::vector<Message> list;
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> keys;  // all of them, or the first ones when `capped`
        bool capped = false;
    };
    const std::vector<Step> steps{
        {"a first chat",
         [&] { list = {message(1, youtube('A')), message(2, "plain"), message(3, steam(620) + " " + youtube('A'))}; },
         {"steam:620", "AAAAAAAAAAA"}},
        {"nothing", [] {}, {"steam:620", "AAAAAAAAAAA"}},
        {"a new message", [&] { list.push_back(message(4, youtube('C'))); }, {"CCCCCCCCCCC", "steam:620", "AAAAAAAAAAA"}},
        {"a message that gains a link", [&] { list[1].body = "see " + youtube('D'); },
         {"CCCCCCCCCCC", "steam:620", "AAAAAAAAAAA", "DDDDDDDDDDD"}},
        {"a message that loses its link", [&] { list[0].body = "gone"; }, {"CCCCCCCCCCC", "steam:620", "AAAAAAAAAAA", "DDDDDDDDDDD"}},
        {"the link's only message goes", [&] { list.erase(list.begin() + 2); }, {"CCCCCCCCCCC", "DDDDDDDDDDD"}},
        {"another chat with the same ids", [&] { list = {message(1, steam(1)), message(2, "x"), message(4, steam(4))}; },
         {"steam:4", "steam:1"}},
        {"an older page", [&] { list.insert(list.begin(), message(0, youtube('E'))); }, {"steam:4", "steam:1", "EEEEEEEEEEE"}},
        {"more than the window", [&] { list = filled(1, 120, [&](std::uint64_t id) { return id == 21 ? youtube('F') : "plain"; }); },
         {"FFFFFFFFFFF"}},
        {"the window moves past a link", [&] { list.push_back(message(121, "plain")); }, {}},
        {"the window moves past a new link", [&] { list.push_back(message(122, youtube('G'))); }, {"GGGGGGGGGGG"}},
        {"the key cap", [&] { list = filled(10, 60, steam); }, {"steam:60", "steam:59"}, true},
        {"a page behind the cap", [&] { list.insert(list.begin(), message(5, youtube('H'))); }, {"steam:60"}, true},
        {"a new link above the cap", [&] { list.push_back(message(61, youtube('J'))); }, {"JJJJJJJJJJJ", "steam:60"}, true},
        {"an empty chat", [&] { list.clear(); }, {}},
    };
    PreviewKeys kept;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const std::vector<std::string> fresh = PreviewKeys{}.of(list);
        EXPECT_EQ(kept.of(list), fresh);
        if (!step.capped) {
            EXPECT_EQ(fresh, step.keys);
            continue;
        }
        ASSERT_EQ(fresh.size(), max_preview_keys);
        EXPECT_EQ(std::vector<std::string>(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(step.keys.size())),
                  step.keys);
    }
}

TEST_F(ChatDomainTest, PreviewResultsAreKeptOnlyWhenCurrentAndWanted) {
    state.chat_room.messages.push_back(message(1, "https://youtu.be/AAAAAAAAAAA"));
    state.link_preview_generation = 3;
    state.link_previews_in_flight = {"AAAAAAAAAAA", "steam:1"};
    const LinkPreview preview{"Title", "Author", "", "https://youtu.be/AAAAAAAAAAA"};

    EXPECT_TRUE(update(msg::LinkPreviewLoaded{preview, "AAAAAAAAAAA", 2}).is_none());  // before a sign-out
    EXPECT_TRUE(state.link_previews.empty());
    EXPECT_TRUE(update(msg::LinkPreviewLoaded{preview, "steam:1", 3}).is_none());  // no longer wanted
    EXPECT_TRUE(state.link_previews.empty());
    EXPECT_EQ(state.link_previews_in_flight, (std::set<std::string>{"AAAAAAAAAAA"}));

    const ui::Task kept = update(msg::LinkPreviewLoaded{preview, "AAAAAAAAAAA", 3});
    EXPECT_EQ(state.link_previews.at("AAAAAAAAAAA"), preview);
    EXPECT_NE(only_action<ui::Task::Operate>(kept), nullptr);
    state.follow_latest = false;
    EXPECT_TRUE(update(msg::LinkPreviewLoaded{std::nullopt, "AAAAAAAAAAA", 3}).is_none());
    EXPECT_EQ(state.link_previews.at("AAAAAAAAAAA"), std::nullopt);
}

TEST_F(ChatDomainTest, ASendTheWorkerNeverTookLeavesNothingPending) {
    state.api_commands = detached_sender<ApiCommand>();
    type_and_send("hello");
    EXPECT_FALSE(state.pending_send);  // else no later send could ever start
}

TEST_F(ChatDomainTest, ControlVPastesTheClipboardTextJoinedIntoTheUnchangedDraft) {
    state.composer = "ab";
    // The clipboard's picture is looked for first; without one its text is read.
    const ui::Task probe = update(msg::PasteRequested{TextSelection{1, 1}});
    const auto* picture = only_action<ui::Task::ReadClipboardPicture>(probe);
    ASSERT_NE(picture, nullptr);
    const ui::Task none = picture->answer(std::nullopt);
    const auto* finished = only_action<ui::Task::Done>(none);
    ASSERT_NE(finished, nullptr);
    const ui::Task read = update(*finished->message.get<AppMessage>());
    const auto* request = only_action<ui::Task::ReadClipboardText>(read);
    ASSERT_NE(request, nullptr);
    const ui::Message answer = request->answer(std::string("line one\nline two\t!"));
    (void)sent();
    update(*answer.get<AppMessage>());
    EXPECT_EQ(state.composer, "aline oneline two!b");
    EXPECT_EQ(sent(), (std::vector<ApiCommand>{Typing{"y-1", true}}));

    // An answer for a draft that changed meanwhile does nothing.
    const ui::Message late = request->answer(std::string("late"));
    update(*late.get<AppMessage>());
    EXPECT_EQ(state.composer, "aline oneline two!b");
}

TEST_F(ChatDomainTest, AMiddleClickPasteReadsThePrimarySelection) {
    const ui::Task read = update(msg::PasteRequested{TextSelection{0, 0}, true});
    const auto* request = only_action<ui::Task::ReadClipboardText>(read);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->kind, ui::ClipboardKind::Selection);
    // Control+V looks for the clipboard's picture first.
    EXPECT_NE(only_action<ui::Task::ReadClipboardPicture>(update(msg::PasteRequested{TextSelection{0, 0}, false})),
              nullptr);
}

TEST_F(ChatDomainTest, PasteIsRefusedWhileAnImageIsSending) {
    state.pasted_images.sending = true;
    EXPECT_TRUE(update(msg::PasteRequested{TextSelection{0, 0}}).is_none());
}

}  // namespace
}  // namespace yurn
