#include "application/notices.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "application/app_state.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

const NoticeTime t0 = NoticeTime{} + 1000s;

std::vector<std::string_view> sources(const Notices& notices) {
    std::vector<std::string_view> out;
    for (const Notice& notice : notices.list) out.push_back(notice.source);
    return out;
}

const Notice* find(const Notices& notices, std::string_view source) {
    for (const Notice& notice : notices.list) {
        if (notice.source == source) return &notice;
    }
    return nullptr;
}

TEST(PushNotice, ReplacesTheNoticeOfTheSameSourceAtTheEndWithANewId) {
    Notices notices;
    push_notice(notices, notice_source::yurn, "first", "", false, t0);
    push_notice(notices, notice_source::chat, "chat", "", false, t0);
    push_notice(notices, notice_source::yurn, "second", "why", false, t0 + 1s);

    ASSERT_EQ(sources(notices), (std::vector<std::string_view>{"Chat", "Yurn"}));
    const Notice& replaced = notices.list.back();
    EXPECT_EQ(replaced.text, "second");
    EXPECT_EQ(replaced.detail, "why");
    EXPECT_EQ(replaced.id, 3u);
    EXPECT_EQ(replaced.expires_at, t0 + 1s + 8s);
    EXPECT_FALSE(replaced.pinned);
}

TEST(PushNotice, StickyNoticesHaveNoExpiry) {
    Notices notices;
    push_notice(notices, notice_source::audio, "Audio device failed.", "", true, t0);
    EXPECT_FALSE(notices.list.front().expires_at.has_value());
    EXPECT_TRUE(notices.list.front().sticky);
    EXPECT_EQ(notices.list.front().id, 1u);
}

struct LimitCase {
    const char* name;
    std::vector<bool> pinned;  // of the three notices already there, oldest first
    std::vector<bool> sticky;
    std::vector<std::string_view> kept;  // sources after a fourth post from "Spotify"
};

class NoticeLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(NoticeLimit, AFourthPostDropsTheOldestUnpinnedNotice) {
    const LimitCase& c = GetParam();
    Notices notices;
    const std::string_view first_three[] = {notice_source::update, notice_source::voice, notice_source::chat};
    for (std::size_t i = 0; i < 3; ++i) {
        push_notice(notices, first_three[i], "text", "", c.sticky[i], t0);
        notices.list.back().pinned = c.pinned[i];
    }
    push_notice(notices, notice_source::spotify, "new", "", false, t0);
    EXPECT_EQ(sources(notices), c.kept);
    EXPECT_LE(notices.list.size(), max_notices);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeLimit,
    testing::Values(
        LimitCase{"none_pinned", {false, false, false}, {false, false, false}, {"Voice", "Chat", "Spotify"}},
        LimitCase{"pinned_update_first", {true, false, false}, {false, false, false}, {"Update", "Chat", "Spotify"}},
        LimitCase{"sticky_is_not_protected", {false, false, false}, {true, true, false}, {"Voice", "Chat", "Spotify"}},
        LimitCase{"all_pinned_drops_the_new_one", {true, true, true}, {false, false, false},
                  {"Update", "Voice", "Chat"}}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(PushNotice, ReplacingASourceDoesNotCountTowardsTheLimit) {
    Notices notices;
    push_notice(notices, notice_source::yurn, "a", "", false, t0);
    push_notice(notices, notice_source::voice, "b", "", false, t0);
    push_notice(notices, notice_source::chat, "c", "", false, t0);
    push_notice(notices, notice_source::chat, "c again", "", false, t0);
    EXPECT_EQ(sources(notices), (std::vector<std::string_view>{"Yurn", "Voice", "Chat"}));
}

TEST(SetStatusNotice, TheSameTextPostsOnceAndADismissedNoticeStaysAwayUntilTheTextChanges) {
    Notices notices;
    set_status_notice(notices, notice_source::audio, "No microphone.", "", true, t0);
    set_status_notice(notices, notice_source::audio, "No microphone.", "other detail", true, t0 + 1s);
    ASSERT_EQ(notices.list.size(), 1u);
    EXPECT_EQ(notices.list.front().id, 1u);
    EXPECT_EQ(notices.list.front().detail, "");

    dismiss_notice(notices, 1);
    set_status_notice(notices, notice_source::audio, "No microphone.", "", true, t0 + 2s);
    EXPECT_TRUE(notices.list.empty());

    set_status_notice(notices, notice_source::audio, "Speakers failed.", "", true, t0 + 3s);
    ASSERT_EQ(notices.list.size(), 1u);
    EXPECT_EQ(notices.list.front().text, "Speakers failed.");

    set_status_notice(notices, notice_source::audio, "", "", false, t0 + 4s);
    EXPECT_TRUE(notices.list.empty());
    EXPECT_EQ(notices.last_text.at("Audio"), "");
}

TEST(DismissNotice, LeavesPinnedNotices) {
    Notices notices;
    push_notice(notices, notice_source::update, "Downloading…", "", false, t0);
    notices.list.front().pinned = true;
    dismiss_notice(notices, notices.list.front().id);
    EXPECT_EQ(notices.list.size(), 1u);
}

TEST(ResetNotices, ForgetsTextsAndStartsIdsAgain) {
    Notices notices;
    set_status_notice(notices, notice_source::audio, "No microphone.", "", true, t0);
    reset_notices(notices);
    set_status_notice(notices, notice_source::audio, "No microphone.", "", true, t0);
    ASSERT_EQ(notices.list.size(), 1u);
    EXPECT_EQ(notices.list.front().id, 1u);
}

TEST(StatusIsProblem, MatchesTheProblemWordsInAnyCase) {
    EXPECT_TRUE(status_is_problem("Microphone FAILED to open"));
    EXPECT_TRUE(status_is_problem("Server offline"));
    EXPECT_TRUE(status_is_problem("Voice grant did not confirm in time"));
    EXPECT_FALSE(status_is_problem("Connected"));
    EXPECT_FALSE(status_is_problem(""));
}

class ComposeNotice : public testing::Test {
protected:
    AppState state;
};

TEST_F(ComposeNotice, AnIdleStatePostsNothing) {
    compose_notice(state, t0);
    EXPECT_TRUE(state.notices.list.empty());
}

TEST_F(ComposeNotice, OrdinaryNoticesExpireAtEightSecondsAndStickyOnesStay) {
    push_notice(state.notices, notice_source::yurn, "Saved.", "", false, t0);
    push_notice(state.notices, notice_source::spotify, "Spotify failed.", "", true, t0);
    compose_notice(state, t0 + 8s - 1ms);
    EXPECT_EQ(state.notices.list.size(), 2u);
    compose_notice(state, t0 + 8s);
    EXPECT_EQ(sources(state.notices), (std::vector<std::string_view>{"Spotify"}));
    compose_notice(state, t0 + 1h);
    EXPECT_EQ(state.notices.list.size(), 1u);
}

TEST_F(ComposeNotice, PostsThePendingTextsOnceAndEmptiesThem) {
    state.pending_notice = "Yurn name saved.";
    state.pending_screen_notice = "Screen sharing failed to start.";
    state.settings.status_text.clear();
    compose_notice(state, t0);
    EXPECT_TRUE(state.pending_notice.empty());
    EXPECT_TRUE(state.pending_screen_notice.empty());
    const Notice* yurn = find(state.notices, "Yurn");
    const Notice* screen = find(state.notices, "Screen");
    ASSERT_NE(yurn, nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(yurn->sticky);
    EXPECT_TRUE(screen->sticky);
}

TEST_F(ComposeNotice, ASettingsSaveFailureBecomesAYurnNotice) {
    state.settings.status_text = "Settings could not be saved.";
    compose_notice(state, t0);
    ASSERT_NE(find(state.notices, "Yurn"), nullptr);
    EXPECT_TRUE(find(state.notices, "Yurn")->sticky);
    EXPECT_TRUE(state.settings.status_text.empty());
}

struct ChatCase {
    const char* name;
    std::string status;
    bool yurn_selected;
    std::string text;  // empty: no Chat notice
    bool sticky;
};

class ChatNotice : public ComposeNotice, public testing::WithParamInterface<ChatCase> {};

TEST_P(ChatNotice, FollowsTheLiveChatStatus) {
    const ChatCase& c = GetParam();
    state.chat_room.status = c.status;
    if (c.yurn_selected) state.selected_yurn = "yurn-1";
    compose_notice(state, t0);
    const Notice* chat = find(state.notices, "Chat");
    if (c.text.empty()) {
        EXPECT_EQ(chat, nullptr);
        return;
    }
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->text, c.text);
    EXPECT_EQ(chat->sticky, c.sticky);
    EXPECT_EQ(chat->expires_at.has_value(), !c.sticky);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatNotice,
    testing::Values(ChatCase{"connecting", "Connecting live chat\u2026", true, "", false},
                    ChatCase{"reconnecting", "Reconnecting in 5 s", true, "", false},
                    ChatCase{"connected", "  Live chat connected ", true, "", false},
                    ChatCase{"disconnected_expires", " Disconnected \u00b7 messages remain queued \u00b7 retrying\u2026 ",
                             true, "Disconnected \u00b7 messages remain queued \u00b7 retrying\u2026", false},
                    ChatCase{"other_is_sticky", "Live chat unavailable", true, "Live chat unavailable", true},
                    ChatCase{"no_yurn_selected", "Live chat unavailable", false, "", false}),
    [](const testing::TestParamInfo<ChatCase>& info) { return std::string(info.param.name); });

TEST_F(ComposeNotice, SharedAudioProblemsAreStickyAndClearWhenTheStatusIsFine) {
    state.screen_status.shared_audio_status = "Shared audio stopped sending. Stop sharing to choose audio again.";
    compose_notice(state, t0);
    const Notice* shared = find(state.notices, "Shared audio");
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(shared->sticky);
    EXPECT_EQ(shared->text, state.screen_status.shared_audio_status);

    state.screen_status.shared_audio_status = "Sharing the sound of Player";
    compose_notice(state, t0 + 1s);
    EXPECT_EQ(find(state.notices, "Shared audio"), nullptr);
}

TEST_F(ComposeNotice, TheNoInputHintIsPostedOnceAndGoesWithTheFlag) {
    state.voice_status.status = "Connected";
    state.voice_status.no_input_detected = true;
    compose_notice(state, t0);
    const Notice* hint = find(state.notices, "Voice");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text, "No input detected yet. Speak to test, or check your audio preset.");
    EXPECT_EQ(hint->expires_at, t0 + 8s);
    const std::uint64_t id = hint->id;
    compose_notice(state, t0 + 1s);
    EXPECT_EQ(find(state.notices, "Voice")->id, id);

    state.voice_status.no_input_detected = false;
    compose_notice(state, t0 + 2s);
    EXPECT_EQ(find(state.notices, "Voice"), nullptr);
}

TEST_F(ComposeNotice, AVoiceProblemIsStickyWithBothDiagnostics) {
    state.voice_status.status = "Voice connection lost";
    state.voice_status.diagnostics = "room: r1";
    state.voice_diagnostics = "mixer: 2 streams";
    compose_notice(state, t0);
    const Notice* voice = find(state.notices, "Voice");
    ASSERT_NE(voice, nullptr);
    EXPECT_TRUE(voice->sticky);
    EXPECT_EQ(voice->detail, "room: r1\nmixer: 2 streams");
}

TEST_F(ComposeNotice, AudioErrorsAndServerTestProblemsBecomeStickyStatusNotices) {
    state.audio_checks.error = "Microphone unavailable";
    state.server_test_status.text = "Server test failed.";
    compose_notice(state, t0);
    ASSERT_NE(find(state.notices, "Audio"), nullptr);
    ASSERT_NE(find(state.notices, "Server audio test"), nullptr);
    EXPECT_TRUE(find(state.notices, "Server audio test")->sticky);

    state.server_test_status.text = "Server test running";
    compose_notice(state, t0 + 1s);
    EXPECT_EQ(find(state.notices, "Server audio test"), nullptr);
}

struct UpdateCase {
    const char* name;
    bool sticky;
    bool busy;
    bool expect_sticky;
    bool expect_pinned;
    std::optional<std::chrono::seconds> expires_after;
};

class UpdateNotice : public ComposeNotice, public testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateNotice, LifetimeFollowsTheUpdateStep) {
    const UpdateCase& c = GetParam();
    state.update_status = "Downloading update\u2026";
    state.update_busy = c.busy;
    update_notice(state, c.sticky, t0);
    const Notice* update = find(state.notices, "Update");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->text, state.update_status);
    EXPECT_EQ(update->sticky, c.expect_sticky);
    EXPECT_EQ(update->pinned, c.expect_pinned);
    if (c.expires_after) {
        EXPECT_EQ(update->expires_at, t0 + *c.expires_after);
    } else {
        EXPECT_FALSE(update->expires_at.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateNotice,
                         testing::Values(UpdateCase{"running_step_is_pinned", false, true, false, true, std::nullopt},
                                         UpdateCase{"finished_step_lasts_16s", false, false, false, false, 16s},
                                         UpdateCase{"failure_is_sticky", true, false, true, false, std::nullopt}),
                         [](const testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

TEST_F(ComposeNotice, APinnedUpdateNoticeSurvivesDismissAndTheLimit) {
    state.update_busy = true;
    state.update_status = "Installing\u2026";
    update_notice(state, false, t0);
    const std::uint64_t id = state.notices.list.front().id;
    dismiss_notice(state.notices, id);
    push_notice(state.notices, notice_source::yurn, "a", "", false, t0);
    push_notice(state.notices, notice_source::chat, "b", "", false, t0);
    push_notice(state.notices, notice_source::voice, "c", "", false, t0);
    EXPECT_EQ(sources(state.notices), (std::vector<std::string_view>{"Update", "Chat", "Voice"}));
}

TEST_F(ComposeNotice, AnOfferedReleaseIsAnnouncedOnceAfterSignIn) {
    state.offered_release = Release{"0.2.0", "https://updates.example/setup.exe", 10, "ab"};
    compose_notice(state, t0);
    EXPECT_EQ(find(state.notices, "Update"), nullptr);

    state.user = User{"u1", "Ada"};
    compose_notice(state, t0 + 1s);
    const Notice* update = find(state.notices, "Update");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->text, "Yurn 0.2.0 is available. Updating will restart Yurn.");
    EXPECT_EQ(update->detail, "Click Update to download, verify, install and restart Yurn.");
    EXPECT_EQ(update->expires_at, t0 + 1s + 16s);
    EXPECT_EQ(state.announced_update_version, "0.2.0");

    const std::uint64_t id = update->id;
    compose_notice(state, t0 + 2s);
    EXPECT_EQ(find(state.notices, "Update")->id, id);
}

TEST_F(ComposeNotice, NoAnnouncementWhileAnUpdateIsStagedOrRunning) {
    state.user = User{"u1", "Ada"};
    state.offered_release = Release{"0.2.0", "", 0, ""};
    state.staged_update = StagedUpdate{"ticket.json", 0};
    compose_notice(state, t0);
    state.staged_update.reset();
    state.update_busy = true;
    compose_notice(state, t0);
    EXPECT_EQ(find(state.notices, "Update"), nullptr);
    EXPECT_FALSE(state.announced_update_version.has_value());
}

}  // namespace
}  // namespace yurn
