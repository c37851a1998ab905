#include "application/account_domain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "application/router.hpp"
#include "application/service_events.hpp"
#include "application/voice_controller.hpp"
#include "shell/settings_file.hpp"
#include "support/temp_dir.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/sha256.hpp"

namespace yurn {
namespace {

constexpr std::string_view origin = "https://yurn.example";

class AccountDomainTest : public ::testing::Test {
protected:
    AccountDomainTest() {
        state.api_commands = std::move(commands.sender);
        state.service_origin = std::string(origin);
        state.settings.settings_path = folder / "settings.json";
        state.settings.settings = default_settings();
        state.settings.settings_writable = true;
        context.clock = &clock;
    }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }

    void apply(ApiEvent event) {
        bool follow = false;
        (void)apply_api_event(state, std::move(event), follow, clock.now());
    }

    std::vector<ApiCommand> sent() {
        std::vector<ApiCommand> out;
        while (auto command = commands.receiver.try_recv()) out.push_back(std::move(*command.value));
        return out;
    }

    std::vector<std::string> opened_chats() {
        std::vector<std::string> ids;
        for (const ApiCommand& command : sent())
            if (const auto* open = std::get_if<OpenChat>(&command)) ids.push_back(open->yurn_id);
        return ids;
    }

    bool session_was_told_to_leave() {
        while (auto command = voice_session.try_recv())
            if (std::holds_alternative<voice_command::Leave>(*command.value)) return true;
        return false;
    }

    void sign_in(const std::string& user_id, std::vector<Yurn> yurns, std::string text = "") {
        apply(SignedIn{User{user_id, "Name of " + user_id}, std::move(yurns), std::move(text)});
    }

    Saved& saved() { return state.settings.settings; }

    test::TempDir folder;
    ChannelPair<ApiCommand> commands = make_channel<ApiCommand>();
    AppState state;
    Receiver<VoiceCommand> voice_session = connect_voice_session(state.voice);
    ManualClock clock;
    UpdateContext context;
};

const Preset desk{"in-1", "out-1", "Desk", "Desk mic", "Desk speakers", 3};
const Preset sofa{"in-2", "out-2", "Sofa", "Headset", "Headset", 5};

TEST(AccountKeys, AudioOwnerKeyHashesTheOriginAndUserWithTwoZeroBytes) {
    const std::string nine_byte_origin = "https://a";
    ASSERT_EQ(nine_byte_origin.size(), 9u);
    const std::string bytes("windows\0https://a\0u1", 20);
    const std::string key = audio_owner_key(nine_byte_origin, "u1");
    EXPECT_EQ(key, sha256_hex(bytes));
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(last_yurn_key(origin, "u1"), "https://yurn.example|u1");
}

TEST_F(AccountDomainTest, SignInStartsTheBrowserFlowOnce) {
    state.sign_out_flag->store(true);
    update(msg::SignIn{});
    std::vector<ApiCommand> first = sent();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<StartSignIn>(first[0]));
    EXPECT_TRUE(std::get<StartSignIn>(first[0]).invitation_code.empty());
    EXPECT_FALSE(state.sign_out_flag->load());
    EXPECT_TRUE(state.signing_in);
    EXPECT_TRUE(state.checking_session);
    EXPECT_EQ(state.account_status, "Opening your system browser\u2026");

    update(msg::SignIn{});
    EXPECT_TRUE(sent().empty()) << "pressed twice";
}

TEST_F(AccountDomainTest, SignInWhileASessionCheckIsUnansweredDoesNothing) {
    update(msg::CheckSession{});
    (void)sent();
    state.sign_out_flag->store(true);
    update(msg::SignIn{});
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(state.signing_in);
    EXPECT_TRUE(state.sign_out_flag->load());
    EXPECT_EQ(state.account_status, "Checking your session\u2026");
}

TEST_F(AccountDomainTest, CancelWithoutASignInStillAsksTheWorker) {
    update(msg::CancelSignIn{});
    std::vector<ApiCommand> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<CancelSignIn>(out[0]));
    EXPECT_TRUE(state.sign_out_flag->load());
    EXPECT_FALSE(state.signing_in);
    EXPECT_TRUE(state.checking_session);
    EXPECT_EQ(state.account_status, "Cancelling sign-in\u2026");
}

TEST_F(AccountDomainTest, CheckSessionKeepsTheUser) {
    sign_in("u-1", {Yurn{"y-1", "One", false}});
    state.sign_out_flag->store(true);
    (void)sent();
    update(msg::CheckSession{});
    std::vector<ApiCommand> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<CheckSession>(out[0]));
    EXPECT_FALSE(state.sign_out_flag->load());
    ASSERT_TRUE(state.user);
    EXPECT_EQ(state.user->id, "u-1");
}

// A worker that is gone never answers, so no command may leave the screen busy waiting for it.
TEST_F(AccountDomainTest, CommandsAnswerAtOnceWhenNoWorkerWillAnswer) {
    const std::string refusal = "Server must be an HTTPS origin (HTTP is allowed only on loopback).";
    struct Case {
        const char* name;
        AppMessage command;
        bool refused_origin;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"retry saved session, origin refused", msg::CheckSession{}, true, refusal},
        {"sign out locally, origin refused", msg::SignOut{}, true, refusal},
        {"sign in, origin refused", msg::SignIn{}, true, refusal},
        {"cancel, origin refused", msg::CancelSignIn{}, true, refusal},
        {"retry saved session, worker ended", msg::CheckSession{}, false, "Before."},
        {"sign in, worker ended", msg::SignIn{}, false, "Before."},
        {"sign out, worker ended", msg::SignOut{}, false, "Signed out locally. Server revocation was not confirmed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState fresh;
        fresh.settings = state.settings;
        fresh.account_status = "Before.";
        if (c.refused_origin) {
            fresh.origin_refusal = refusal;
            fresh.api_commands = std::move(commands.sender);  // open, but nobody will read it
        }
        std::swap(state, fresh);
        update(c.command);
        EXPECT_FALSE(state.checking_session);
        EXPECT_FALSE(state.signing_in);
        EXPECT_EQ(state.account_status, c.status);
        EXPECT_TRUE(sent().empty());
        commands = make_channel<ApiCommand>();
    }
}

TEST_F(AccountDomainTest, AccountReportsSetTheSignInState) {
    update(msg::SignIn{});
    apply(SignInOpened{});
    EXPECT_TRUE(state.signing_in);
    EXPECT_FALSE(state.checking_session);
    EXPECT_EQ(state.account_status, "Finish signing in in your system browser.");

    sign_in("u-1", {Yurn{"y-1", "One", false}}, "Signed in for this run only.");
    EXPECT_FALSE(state.signing_in);
    EXPECT_EQ(state.account_status, "Signed in for this run only.");

    apply(SessionUnconfirmed{"Server unreachable. Your saved session has been retained. Retry to reconnect."});
    EXPECT_FALSE(state.user);
    EXPECT_TRUE(state.yurns.empty());
    EXPECT_FALSE(state.selected_yurn);
    EXPECT_EQ(state.account_status,
              "Server unreachable. Your saved session has been retained. Retry to reconnect.");
}

// Without a Secret Service the worker keeps the login in memory only and says why; the window
// shows that once, not at every later session check.
TEST_F(AccountDomainTest, AMemoryOnlyLoginIsShownAsANotice) {
    const std::string memory_only = "Secure storage unavailable or locked: this session is memory only.";
    update(msg::SignIn{});
    sign_in("u-1", {Yurn{"y-1", "One", false}}, memory_only);
    const auto shown = [&] {
        return std::count_if(state.notices.list.begin(), state.notices.list.end(),
                             [&](const Notice& notice) { return notice.text == memory_only; });
    };
    update(msg::UserActivity{});
    EXPECT_EQ(shown(), 1);

    state.notices.list.clear();  // dismissed
    sign_in("u-1", {Yurn{"y-1", "One", false}}, memory_only);
    update(msg::UserActivity{});
    EXPECT_EQ(shown(), 0) << "a later session check with the same text posts nothing";

    sign_in("u-1", {Yurn{"y-1", "One", false}}, "");
    update(msg::UserActivity{});
    EXPECT_TRUE(state.pending_notice.empty());
}

TEST_F(AccountDomainTest, SignedInForTheSameUserKeepsTheListedSelection) {
    sign_in("u-1", {Yurn{"y-1", "One", false}, Yurn{"y-2", "Two", false}});
    state.participant_volumes["u-9"] = ParticipantVolume{50, false};
    state.selected_yurn = "y-2";
    state.chat_room.yurn_id = "y-2";
    state.chat_room.messages.resize(3);
    (void)sent();

    sign_in("u-1", {Yurn{"y-2", "Two renamed", false}}, "Session checked.");
    EXPECT_TRUE(opened_chats().empty());
    EXPECT_EQ(state.selected_yurn, "y-2");
    EXPECT_EQ(state.chat_room.messages.size(), 3u);
    ASSERT_EQ(state.yurns.size(), 1u);
    EXPECT_EQ(state.yurns[0].name, "Two renamed");
    EXPECT_EQ(state.account_status, "Session checked.");
    EXPECT_EQ(state.participant_volumes.size(), 1u);

    sign_in("u-2", {Yurn{"y-2", "Two", false}});
    EXPECT_TRUE(state.participant_volumes.empty()) << "another account";
}

TEST_F(AccountDomainTest, SignedInChoosesTheRememberedYurnElseTheFirst) {
    struct Case {
        const char* name;
        std::optional<std::string> remembered;
        std::vector<Yurn> listed;
        std::optional<std::string> selected;
    };
    std::vector<Yurn> many;
    for (int i = 0; i < 200; ++i) many.push_back(Yurn{"m-" + std::to_string(i), std::string(10000, 'n'), false});
    const std::vector<Case> cases{
        {"remembered at the end of 200", "m-199", many, "m-199"},
        {"remembered and listed", "y-2", {Yurn{"y-1", "One", false}, Yurn{"y-2", "Two", false}}, "y-2"},
        {"remembered but gone", "y-9", {Yurn{"y-1", "One", false}, Yurn{"y-2", "Two", false}}, "y-1"},
        {"nothing remembered", std::nullopt, {Yurn{"y-3", "Three", false}}, "y-3"},
        {"no Yurns", "y-1", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        apply(SignedOut{"Signed out."});
        saved().last_yurns.clear();
        if (c.remembered) saved().last_yurns[last_yurn_key(origin, "u-1")] = *c.remembered;
        (void)sent();

        sign_in("u-1", c.listed);
        EXPECT_EQ(state.selected_yurn, c.selected);
        const std::vector<std::string> expected_open =
            c.selected ? std::vector<std::string>{*c.selected} : std::vector<std::string>{};
        EXPECT_EQ(opened_chats(), expected_open);
        if (c.selected) {
            EXPECT_EQ(saved().last_yurns.at(last_yurn_key(origin, "u-1")), *c.selected);
        }
    }
}

TEST_F(AccountDomainTest, SignedInWithoutTheSelectedYurnLeavesItAndItsVoice) {
    sign_in("u-1", {Yurn{"y-1", "One", false}, Yurn{"y-2", "Two", false}});
    state.selected_yurn = "y-2";
    state.voice_roster.yurn_id = "y-2";
    state.open_dialog = "Members";
    state.yurn_busy = true;
    const auto generation = state.yurn_dialog_generation;
    (void)session_was_told_to_leave();

    sign_in("u-1", {Yurn{"y-1", "One", false}});
    EXPECT_TRUE(session_was_told_to_leave());
    EXPECT_TRUE(state.voice_roster.yurn_id.empty());
    EXPECT_GT(state.yurn_dialog_generation, generation);
    EXPECT_FALSE(state.open_dialog);
    EXPECT_FALSE(state.yurn_busy);
    EXPECT_EQ(state.selected_yurn, "y-1");
}

TEST_F(AccountDomainTest, EachAccountKeepsItsOwnAudioSetups) {
    // Set up before any sign-in: the first account takes them over.
    saved().presets = {desk};
    saved().os_default = false;
    sign_in("u-1", {});
    EXPECT_EQ(saved().presets, std::vector<Preset>{desk});
    EXPECT_FALSE(saved().os_default);
    EXPECT_TRUE(saved().legacy_audio_claimed);
    const std::string first_key = audio_owner_key(origin, "u-1");
    EXPECT_EQ(saved().audio_owner, first_key);
    EXPECT_EQ(saved().audio_profiles.at(first_key).presets, std::vector<Preset>{desk});

    // A second account starts empty, on the system devices.
    sign_in("u-2", {});
    EXPECT_TRUE(saved().presets.empty());
    EXPECT_TRUE(saved().os_default);
    saved().presets = {sofa};
    saved().os_default = false;

    sign_in("u-1", {});
    EXPECT_EQ(saved().presets, std::vector<Preset>{desk});
    EXPECT_EQ(saved().audio_profiles.at(audio_owner_key(origin, "u-2")).presets, std::vector<Preset>{sofa});

    // The change of owner reached the settings file.
    auto written = read_settings(state.settings.settings_path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->audio_owner, first_key);
}

TEST_F(AccountDomainTest, OwnerChangeClosesTheSetupEditor) {
    state.settings_open = true;
    state.editing_setup = 1;
    state.setup_name = "Half typed";
    sign_in("u-1", {});
    EXPECT_FALSE(state.settings_open);
    EXPECT_FALSE(state.editing_setup);
    EXPECT_TRUE(state.setup_name.empty());
}

TEST_F(AccountDomainTest, SignOutResetsTheAccountButParksItsSetups) {
    saved().presets = {desk};
    saved().os_default = false;
    sign_in("u-1", {Yurn{"y-1", "One", true}});
    state.participant_volumes["u-2"] = ParticipantVolume{};
    state.presence = {YurnPresence{}};
    state.composer = "draft";
    state.pending_send = PendingSend{"c-1", "draft"};
    state.pending_voice_move = VoiceMove{"y-1", clock.now(), false, false};
    state.notices.list.push_back(Notice{});
    state.pending_notice = "left over";
    state.open_dialog = "Members";
    state.settings_open = true;
    state.watched_share = WatchedShare{"s-1", 2};
    state.link_previews["k"] = std::nullopt;
    const auto image_generation = state.pasted_images.image_generation;
    (void)sent();
    (void)session_was_told_to_leave();

    update(msg::SignOut{});
    std::vector<ApiCommand> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SignOut>(out[0]));
    EXPECT_TRUE(session_was_told_to_leave());
    EXPECT_TRUE(state.sign_out_flag->load());
    EXPECT_TRUE(state.checking_session);
    EXPECT_EQ(state.account_status, "Signing out\u2026");
    EXPECT_FALSE(state.user);
    EXPECT_TRUE(state.yurns.empty());
    EXPECT_FALSE(state.selected_yurn);
    EXPECT_TRUE(state.participant_volumes.empty());
    EXPECT_TRUE(state.presence.empty());
    EXPECT_TRUE(state.composer.empty());
    EXPECT_FALSE(state.pending_send);
    EXPECT_FALSE(state.pending_voice_move);
    EXPECT_TRUE(state.notices.list.empty());
    EXPECT_TRUE(state.pending_notice.empty());
    EXPECT_FALSE(state.open_dialog);
    EXPECT_FALSE(state.settings_open);
    EXPECT_FALSE(state.watched_share);
    EXPECT_TRUE(state.link_previews.empty());
    EXPECT_GT(state.pasted_images.image_generation, image_generation);

    EXPECT_TRUE(saved().presets.empty());
    EXPECT_TRUE(saved().os_default);
    EXPECT_FALSE(saved().audio_owner);
    EXPECT_EQ(saved().audio_profiles.at(audio_owner_key(origin, "u-1")).presets, std::vector<Preset>{desk});

    apply(SignedOut{"Signed out. Server session revoked."});
    EXPECT_FALSE(state.checking_session);
    EXPECT_EQ(state.account_status, "Signed out. Server session revoked.");
}

}  // namespace
}  // namespace yurn
