#include "application/yurns_domain.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "application/account_domain.hpp"
#include "application/router.hpp"
#include "application/service_events.hpp"
#include "application/voice_controller.hpp"
#include "shell/settings_file.hpp"
#include "support/temp_dir.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view origin = "https://yurn.example";

class YurnsDomainTest : public ::testing::Test {
public:
    YurnsDomainTest() {
        state.api_commands = std::move(commands.sender);
        state.service_origin = std::string(origin);
        state.settings.settings_path = folder / "settings.json";
        state.settings.settings = default_settings();
        state.settings.settings_writable = true;
        state.main_window = ui::WindowId(1);
        context.clock = &clock;
        state.user = User{"u-1", "Ann"};
        state.yurns = {Yurn{"y-1", "Friday people", true}, Yurn{"y-2", "Book club", false},
                       Yurn{"y-3", "Climbing", true}};
        state.selected_yurn = "y-1";
    }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }

    std::optional<ui::Task> apply(ApiEvent event) {
        bool follow = false;
        return apply_api_event(state, std::move(event), follow, clock.now());
    }

    std::vector<ApiCommand> sent() {
        std::vector<ApiCommand> out;
        while (auto command = commands.receiver.try_recv()) out.push_back(std::move(*command.value));
        return out;
    }

    template <class C>
    std::vector<C> sent_of() {
        std::vector<C> out;
        for (ApiCommand& command : sent())
            if (auto* c = std::get_if<C>(&command)) out.push_back(std::move(*c));
        return out;
    }

    std::vector<voice_command::Leave> leaves() {
        std::vector<voice_command::Leave> out;
        while (auto command = voice_session.try_recv())
            if (auto* leave = std::get_if<voice_command::Leave>(&*command.value)) out.push_back(*leave);
        return out;
    }

    void session_in_voice(bool in_voice) {
        std::lock_guard lock(state.voice.shared->status_mutex);
        state.voice.shared->status.in_voice = in_voice;
    }

    void open_members() {
        update(msg::OpenYurnMembers{});
        (void)sent();
        state.yurn_busy = false;
    }

    test::TempDir folder;
    ChannelPair<ApiCommand> commands = make_channel<ApiCommand>();
    AppState state;
    Receiver<VoiceCommand> voice_session = connect_voice_session(state.voice);
    ManualClock clock;
    UpdateContext context;
};

template <class A>
std::vector<const A*> actions_of(const ui::Task& task) {
    std::vector<const A*> found;
    for (const auto& action : task.actions())
        if (const auto* a = std::get_if<A>(&action)) found.push_back(a);
    return found;
}

bool scrolls_chat_to_end(const ui::Task& task) {
    for (const auto* operate : actions_of<ui::Task::Operate>(task))
        if (operate->name == "snap_to" && operate->target == "chat-history") return true;
    return false;
}

TEST(JoinCode, ThePastedInvitationLeavesOnlyItsCode) {
    struct Case {
        const char* name;
        std::string pasted;
        std::string code;
    };
    const std::vector<Case> cases{
        {"whole invitation", invitation_text("Friday people", "K7Q-2ZP"), "K7Q-2ZP"},
        {"spaces around a bare code", "   K7Q-2ZP \t", "K7Q-2ZP"},
        {"carriage returns and indentation", "Hi!\r\n   Yurn code: AB12  \r\nBye", "AB12"},
        {"first matching line wins", "Yurn code: ONE\nYurn code: TWO", "ONE"},
        {"colon without its space", "Yurn code:AB12", "Yurn code:AB12"},
        {"prefix in another case", "yurn code: AB12", "yurn code: AB12"},
        {"prefix inside a line", "My Yurn code: AB12", "My Yurn code: AB12"},
        {"invitation flattened by a single-line field",
         "Join my Yurn, Friday people. In Yurn, choose Join Yurn and enter:  Yurn code: K7Q-2ZP ", "K7Q-2ZP"},
        {"flattened, the code line ends at a line break", "enter:  Yurn code: AB12\nmore", "AB12"},
        {"prefix alone, trimmed short of it", "Yurn code: ", "Yurn code:"},
        {"prefix with spaces only after it", "Yurn code:    \n", "Yurn code:"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_join_code(c.pasted), c.code);
    }
}

TEST(JoinCode, InvitationTextHasTwoLineBreaksBeforeTheCode) {
    EXPECT_EQ(invitation_text("Book club", "XY"),
              "Join my Yurn, Book club. In Yurn, choose Join Yurn and enter:\n\nYurn code: XY");
}

TEST_F(YurnsDomainTest, JoiningSendsTheStoredCodeOnce) {
    update(msg::OpenJoinYurn{});
    EXPECT_EQ(state.open_dialog, "Join Yurn");
    update(msg::JoinCodeChanged{invitation_text("Friday people", " CODE-1 ")});
    EXPECT_EQ(state.join_code, "CODE-1");

    update(msg::JoinYurn{});
    update(msg::JoinYurn{});
    const auto joins = sent_of<JoinByCode>();
    ASSERT_EQ(joins.size(), 1u) << "a second join while busy is ignored";
    EXPECT_EQ(joins[0].code, "CODE-1");
    EXPECT_EQ(joins[0].generation, state.yurn_dialog_generation);
    EXPECT_TRUE(state.yurn_busy);
    EXPECT_EQ(state.yurn_status, "Joining\u2026");
}

TEST_F(YurnsDomainTest, JoinWithoutACodeDoesNothing) {
    update(msg::OpenJoinYurn{});
    update(msg::JoinYurn{});
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(state.yurn_busy);
}

TEST_F(YurnsDomainTest, CreateSendsTheTrimmedNameWithoutALengthCheck) {
    update(msg::OpenCreateYurn{});
    const std::string long_name(200, 'n');
    update(msg::YurnNameChanged{"  " + long_name + " "});
    update(msg::CreateYurn{});
    const auto created = sent_of<CreateYurn>();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].name, long_name);
    EXPECT_FALSE(state.open_dialog);
    EXPECT_FALSE(state.yurn_busy);
    EXPECT_TRUE(state.yurn_status.empty());

    update(msg::OpenCreateYurn{});
    update(msg::YurnNameChanged{"   "});
    update(msg::CreateYurn{});
    EXPECT_TRUE(sent_of<CreateYurn>().empty());
    EXPECT_EQ(state.open_dialog, "New Yurn");
}

TEST_F(YurnsDomainTest, RenameCountsCharactersAndSendsTheNameAsTyped) {
    std::string emoji;
    for (int i = 0; i < 80; ++i) emoji += "\U0001F600";
    struct Case {
        const char* name;
        std::string typed;
        bool accepted;
    };
    std::string technologists;  // each a ZWJ sequence of three scalar values
    for (int i = 0; i < 27; ++i) technologists += "\U0001F469\u200D\U0001F4BB";
    const std::vector<Case> cases{
        {"80 four-byte emoji", emoji, true},
        {"80 letters", std::string(80, 'a'), true},
        {"81 letters", std::string(81, 'a'), false},
        {"27 ZWJ sequences are 81 scalar values", technologists, false},
        {"right-to-left with combining marks", "\u05e9\u05c1\u05dc\u05d5\u05dd e\u0301", true},
        {"only ideographic and no-break spaces", "\u3000\u00a0\u3000", false},
        {"only spaces", "     ", false},
        {"empty", "", false},
        {"spaces kept around the name", "  Fridays  ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_members();
        update(msg::YurnNameChanged{c.typed});
        update(msg::SaveYurnName{});
        const auto managed = sent_of<ManageYurn>();
        if (c.accepted) {
            ASSERT_EQ(managed.size(), 1u);
            EXPECT_EQ(managed[0].operation, YurnOperation::Rename);
            EXPECT_EQ(managed[0].argument, c.typed);
            EXPECT_EQ(managed[0].yurn_id, "y-1");
            EXPECT_EQ(state.yurn_status, "Saving Yurn name\u2026");
            EXPECT_TRUE(state.yurn_busy);
        } else {
            EXPECT_TRUE(managed.empty());
            EXPECT_EQ(state.yurn_status, "Name must contain 1\u201380 characters.");
            EXPECT_FALSE(state.yurn_busy);
        }
    }
}

TEST_F(YurnsDomainTest, RenameNeedsTheOwnerAndTheOpenMembersDialog) {
    update(msg::YurnNameChanged{"New name"});
    update(msg::SaveYurnName{});
    EXPECT_TRUE(sent().empty()) << "dialog closed";

    state.selected_yurn = "y-2";  // not owned
    open_members();
    update(msg::YurnNameChanged{"New name"});
    update(msg::SaveYurnName{});
    EXPECT_TRUE(sent().empty());
}

TEST_F(YurnsDomainTest, MembersDialogOfAnOwnerLoadsShareCodeThenBans) {
    state.yurn_status = "old";
    update(msg::OpenYurnMembers{});
    EXPECT_EQ(state.open_dialog, "Members");
    EXPECT_EQ(state.yurn_settings_tab, 0);
    EXPECT_EQ(state.yurn_name_input, "Friday people");
    EXPECT_TRUE(state.yurn_status.empty());
    EXPECT_TRUE(state.yurn_busy);
    const auto managed = sent_of<ManageYurn>();
    ASSERT_EQ(managed.size(), 2u);
    EXPECT_EQ(managed[0].operation, YurnOperation::LoadShareCode);
    EXPECT_EQ(managed[1].operation, YurnOperation::ListBans);
    EXPECT_EQ(managed[0].generation, state.yurn_dialog_generation);
    EXPECT_EQ(managed[1].generation, state.yurn_dialog_generation);

    state.selected_yurn = "y-2";
    update(msg::OpenYurnMembers{});
    EXPECT_EQ(state.yurn_settings_tab, 2);
    EXPECT_FALSE(state.yurn_busy);
    EXPECT_TRUE(sent().empty());
}

TEST_F(YurnsDomainTest, ActionsAreSentOneAtATimeAndDeletionNeverHere) {
    open_members();
    state.share_code_loaded = true;
    update(msg::RunYurnAction{YurnAction{YurnOperation::Delete, std::nullopt}});
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(state.yurn_busy);

    update(msg::RunYurnAction{YurnAction{YurnOperation::ResetShareCode, "sc-1"}});
    update(msg::RunYurnAction{YurnAction{YurnOperation::BanMember, "u-7"}});
    const auto managed = sent_of<ManageYurn>();
    ASSERT_EQ(managed.size(), 1u);
    EXPECT_EQ(managed[0], (ManageYurn{YurnOperation::ResetShareCode, "sc-1", "y-1", state.yurn_dialog_generation}));
    EXPECT_FALSE(state.share_code_loaded);
    EXPECT_EQ(state.yurn_status, "Working\u2026");
}

TEST_F(YurnsDomainTest, ConfirmedActionRunsOnceAndTabChangeForgetsIt) {
    open_members();
    update(msg::AskYurnAction{YurnAction{YurnOperation::RemoveMember, "u-7"}, "Remove Bo?"});
    ASSERT_TRUE(state.pending_yurn_action);
    EXPECT_EQ(state.pending_yurn_action->second, "Remove Bo?");
    update(msg::ConfirmYurnAction{});
    update(msg::ConfirmYurnAction{});
    const auto managed = sent_of<ManageYurn>();
    ASSERT_EQ(managed.size(), 1u);
    EXPECT_EQ(managed[0].operation, YurnOperation::RemoveMember);
    EXPECT_FALSE(state.pending_yurn_action);

    update(msg::AskYurnAction{YurnAction{YurnOperation::BanMember, "u-7"}, "Ban Bo?"});
    update(msg::YurnSettingsTab{1});
    EXPECT_EQ(state.yurn_settings_tab, 1);
    EXPECT_FALSE(state.pending_yurn_action);
}

TEST_F(YurnsDomainTest, AnswersToAnEarlierContextChangeNothing) {
    open_members();
    const std::uint64_t old = state.yurn_dialog_generation;
    update(msg::OpenYurnMembers{});  // reopening raises the generation
    (void)sent();
    state.yurn_busy = true;
    state.yurn_status = "waiting";

    apply(ShareCodeLoaded{ShareCode{"sc-1", Invitation{"i-1", "CODE", {}, "y-1"}}, old});
    apply(YurnActionFailed{"Refused.", old});
    apply(BansLoaded{{Banned{"u-7", "Bo"}}, old});
    apply(YurnActionDone{old});
    apply(YurnNameChanged{Yurn{"y-1", "Renamed", true}, old});
    EXPECT_TRUE(state.yurn_busy);
    EXPECT_EQ(state.yurn_status, "waiting");
    EXPECT_FALSE(state.shown_invitation);
    EXPECT_FALSE(state.bans_loaded);
    EXPECT_EQ(state.yurns[0].name, "Friday people");
    EXPECT_TRUE(sent().empty());
}

TEST_F(YurnsDomainTest, CurrentAnswersFillTheMembersDialog) {
    open_members();
    const std::uint64_t g = state.yurn_dialog_generation;
    const Invitation invitation{"i-1", "CODE", std::nullopt, "y-1"};

    apply(ShareCodeLoaded{ShareCode{"sc-1", Invitation{"i-2", "OTHER", std::nullopt, "y-2"}}, g});
    EXPECT_FALSE(state.share_code_loaded) << "an invitation of another Yurn is dropped";

    state.yurn_busy = true;
    apply(ShareCodeLoaded{ShareCode{"sc-1", invitation}, g});
    EXPECT_EQ(state.share_code_id, "sc-1");
    EXPECT_EQ(state.shown_invitation, invitation);
    EXPECT_TRUE(state.share_code_loaded);
    EXPECT_FALSE(state.yurn_busy);

    apply(BansLoaded{{Banned{"u-7", "Bo"}}, g});
    EXPECT_TRUE(state.bans_loaded);
    ASSERT_EQ(state.bans.size(), 1u);

    state.pending_deletion = std::make_pair(std::string("y-1"), std::string("DELETE"));
    apply(YurnActionFailed{"Only the owner can do that.", g});
    EXPECT_EQ(state.yurn_status, "Only the owner can do that.");
    EXPECT_EQ(state.pending_deletion->second, "");
    EXPECT_FALSE(state.shown_invitation);
    EXPECT_FALSE(state.share_code_loaded);

    apply(YurnNameChanged{Yurn{"y-1", "Fridays", true}, g});
    EXPECT_EQ(state.yurns[0].name, "Fridays");
    EXPECT_EQ(state.yurn_name_input, "Fridays");
    EXPECT_EQ(state.yurn_status, "Yurn renamed.");
}

TEST_F(YurnsDomainTest, DoneActionRefreshesWhatTheOpenDialogShows) {
    open_members();
    apply(YurnActionDone{state.yurn_dialog_generation});
    EXPECT_EQ(state.yurn_status, "Updated.");
    auto managed = sent_of<ManageYurn>();
    ASSERT_EQ(managed.size(), 2u);
    EXPECT_EQ(managed[0].operation, YurnOperation::LoadShareCode);
    EXPECT_EQ(managed[1].operation, YurnOperation::ListBans);

    state.open_dialog.reset();
    apply(YurnActionDone{state.yurn_dialog_generation});
    managed = sent_of<ManageYurn>();
    ASSERT_EQ(managed.size(), 1u);
    EXPECT_EQ(managed[0].operation, YurnOperation::ListInvitations);
}

TEST_F(YurnsDomainTest, InvitationAnswersWaitForADialogNothingOpens) {
    open_members();
    apply(InvitationCreated{Invitation{"i-1", "CODE", std::nullopt, "y-1"}, state.yurn_dialog_generation});
    apply(InvitationsLoaded{{CodeMetadata{"i-1", std::nullopt, true}}, state.yurn_dialog_generation});
    EXPECT_FALSE(state.shown_invitation);
    EXPECT_FALSE(state.invitation_codes_loaded);
}

TEST_F(YurnsDomainTest, CopyInviteWritesTheInvitationText) {
    EXPECT_TRUE(update(msg::CopyInvite{}).actions().empty()) << "nothing shown yet";

    state.shown_invitation = Invitation{"i-1", "CODE", std::nullopt, "y-1"};
    ui::Task task = update(msg::CopyInvite{});
    auto writes = actions_of<ui::Task::WriteClipboardText>(task);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]->text, invitation_text("Friday people", "CODE"));
    EXPECT_EQ(state.yurn_status, "Copied. Share privately with people you want in this Yurn.");

    state.shown_invitation->yurn_id = "y-unlisted";
    task = update(msg::CopyInvite{});
    writes = actions_of<ui::Task::WriteClipboardText>(task);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]->text, invitation_text("my Yurn", "CODE"));
}

TEST_F(YurnsDomainTest, SwitchingOpensTheNewYurnAndForgetsTheOldContext) {
    open_members();
    state.composer = "draft";
    state.chat_room.yurn_id = "y-1";
    state.chat_room.messages.resize(2);
    state.voice_roster.yurn_id = "y-1";
    state.watched_share = WatchedShare{"s-1", 1};
    state.screen_hidden = true;
    state.detached_screen_window = ui::WindowId(7);
    const auto generation = state.yurn_dialog_generation;
    const auto images = state.pasted_images.image_generation;

    ui::Task task = update(msg::SelectYurn{"y-2"});
    EXPECT_EQ(state.selected_yurn, "y-2");
    EXPECT_EQ(state.settings.settings.last_yurns.at(last_yurn_key(origin, "u-1")), "y-2");
    EXPECT_GT(state.yurn_dialog_generation, generation);
    EXPECT_FALSE(state.open_dialog);
    EXPECT_TRUE(state.composer.empty());
    EXPECT_TRUE(state.chat_room.messages.empty());
    EXPECT_TRUE(state.voice_roster.yurn_id.empty());
    EXPECT_FALSE(state.watched_share);
    EXPECT_FALSE(state.screen_hidden);
    EXPECT_FALSE(state.detached_screen_window);
    EXPECT_GT(state.pasted_images.image_generation, images);
    const auto opened = sent_of<OpenChat>();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].yurn_id, "y-2");
    ASSERT_EQ(actions_of<ui::Task::CloseWindow>(task).size(), 1u);
    EXPECT_EQ(actions_of<ui::Task::CloseWindow>(task)[0]->id, ui::WindowId(7));
    EXPECT_TRUE(scrolls_chat_to_end(task));
    EXPECT_TRUE(leaves().empty()) << "not in voice";
}

TEST_F(YurnsDomainTest, SwitchingToTheSelectedOrAnUnlistedYurnDoesNothing) {
    for (const char* id : {"y-1", "y-unlisted"}) {
        SCOPED_TRACE(id);
        state.composer = "draft";
        EXPECT_TRUE(update(msg::SelectYurn{id}).actions().empty());
        EXPECT_EQ(state.selected_yurn, "y-1");
        EXPECT_EQ(state.composer, "draft");
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(YurnsDomainTest, SharingTheOwnScreenRefusesTheSwitch) {
    state.screen_status.active = true;
    state.screen_status.sharing = true;
    update(msg::SelectYurn{"y-2"});
    EXPECT_EQ(state.selected_yurn, "y-1");
    EXPECT_TRUE(sent().empty());
    // The next poll tick posts it as a "Screen" notice.
    EXPECT_EQ(state.pending_screen_notice, "Stop your screen share before switching Yurns.");
}

TEST_F(YurnsDomainTest, VoiceFollowsTheSwitchWithItsMuteAndDeafenChoices) {
    state.voice_joined = true;
    state.voice_status.in_voice = true;
    state.voice_status.connected = true;
    state.voice_status.microphone_muted = true;
    state.voice_status.deafened = true;
    const Instant started = clock.now();

    update(msg::SelectYurn{"y-2"});
    ASSERT_TRUE(state.pending_voice_move);
    EXPECT_EQ(state.pending_voice_move->target_yurn, "y-2");
    EXPECT_EQ(state.pending_voice_move->started_at, started);
    EXPECT_TRUE(state.pending_voice_move->muted);
    EXPECT_TRUE(state.pending_voice_move->deafened);
    EXPECT_EQ(leaves().size(), 1u);
    EXPECT_FALSE(state.voice_status.connected);
    EXPECT_EQ(state.voice_status.status, "Moving voice to the selected Yurn\u2026");

    // A third Yurn before the move finished only moves the target.
    clock.advance(3s);
    update(msg::SelectYurn{"y-3"});
    ASSERT_TRUE(state.pending_voice_move);
    EXPECT_EQ(state.pending_voice_move->target_yurn, "y-3");
    EXPECT_EQ(state.pending_voice_move->started_at, started);
    EXPECT_TRUE(state.pending_voice_move->muted);
    EXPECT_TRUE(leaves().empty());
}

TEST_F(YurnsDomainTest, InVoiceButNotConnectedLeavesWithoutAMove) {
    state.voice_joined = true;
    update(msg::SelectYurn{"y-2"});
    EXPECT_FALSE(state.pending_voice_move);
    EXPECT_EQ(leaves().size(), 1u);
}

TEST_F(YurnsDomainTest, SettingsOfAnOwnedYurnSelectItAndOpenMembers) {
    state.settings_open = true;
    update(msg::OpenYurnSettings{"y-2"});  // not owned
    EXPECT_EQ(state.selected_yurn, "y-1");
    EXPECT_TRUE(state.settings_open);

    ui::Task task = update(msg::OpenYurnSettings{"y-3"});
    EXPECT_EQ(state.selected_yurn, "y-3");
    EXPECT_FALSE(state.settings_open);
    EXPECT_EQ(state.open_dialog, "Members");
    EXPECT_TRUE(scrolls_chat_to_end(task));
    const auto managed = sent_of<ManageYurn>();
    ASSERT_EQ(managed.size(), 2u);
    EXPECT_EQ(managed[0].yurn_id, "y-3");
}

TEST_F(YurnsDomainTest, JoinedYurnIsSelectedUnlessVoiceOrScreenIsBusy) {
    update(msg::OpenJoinYurn{});
    const Yurn joined{"y-9", "New friends", false};

    apply(YurnJoined{joined, state.yurn_dialog_generation - 1});
    EXPECT_EQ(state.yurns.size(), 3u) << "older generation";

    session_in_voice(true);
    apply(YurnJoined{joined, state.yurn_dialog_generation});
    EXPECT_EQ(state.selected_yurn, "y-1");
    ASSERT_EQ(state.yurns.size(), 4u);
    EXPECT_EQ(state.yurns.back(), joined);
    EXPECT_FALSE(state.open_dialog);
    EXPECT_EQ(state.pending_notice, "Yurn joined. Select it in the sidebar.");
    EXPECT_TRUE(sent_of<OpenChat>().empty());

    session_in_voice(false);
    update(msg::OpenJoinYurn{});
    state.composer = "draft";
    apply(YurnJoined{joined, state.yurn_dialog_generation});
    EXPECT_EQ(state.selected_yurn, "y-9");
    EXPECT_EQ(state.yurns.size(), 4u) << "already listed";
    EXPECT_TRUE(state.composer.empty());
    EXPECT_FALSE(state.open_dialog);
    const auto opened = sent_of<OpenChat>();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].yurn_id, "y-9");
}

TEST_F(YurnsDomainTest, JoinedAnswerOutsideTheJoinDialogsIsDropped) {
    open_members();
    apply(YurnJoined{Yurn{"y-9", "New friends", false}, state.yurn_dialog_generation});
    EXPECT_EQ(state.yurns.size(), 3u);
}

TEST(DeletionConfirmation, OnlyTheExactWordForTheSelectedYurn) {
    struct Case {
        const char* typed;
        const char* yurn;
        bool confirmed;
    };
    const std::vector<Case> cases{
        {"DELETE", "y-1", true}, {"delete", "y-1", false}, {" DELETE", "y-1", false},
        {"DELETE ", "y-1", false}, {"DELETE", "y-2", false}, {"", "y-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " for " + c.yurn);
        AppState state;
        state.selected_yurn = "y-1";
        state.pending_deletion = std::make_pair(std::string(c.yurn), std::string(c.typed));
        EXPECT_EQ(is_deletion_confirmed(state), c.confirmed);
    }
    AppState unselected;
    unselected.pending_deletion = std::make_pair(std::string(""), std::string("DELETE"));
    EXPECT_FALSE(is_deletion_confirmed(unselected));
}

TEST_F(YurnsDomainTest, DeletionIsRefusedWhileMediaIsActiveAndThenSent) {
    open_members();
    update(msg::BeginYurnDeletion{});
    ASSERT_TRUE(state.pending_deletion);
    update(msg::DeletionTextChanged{"DELETE"});

    struct Block {
        const char* name;
        std::function<void(YurnsDomainTest&, bool)> set;
    };
    const std::vector<Block> blocks{
        {"in voice", [](YurnsDomainTest& t, bool on) { t.session_in_voice(on); }},
        // The sessions' own status, which the state's copies reach only at the next tick.
        {"screen session",
         [](YurnsDomainTest& t, bool on) {
             std::lock_guard lock(t.state.screen.shared->status_mutex);
             t.state.screen.shared->status.active = on;
         }},
        {"server audio test",
         [](YurnsDomainTest& t, bool on) {
             std::lock_guard lock(t.state.server_test.shared->status_mutex);
             t.state.server_test.shared->status.active = on;
         }},
        {"server audio test starting", [](YurnsDomainTest& t, bool on) { t.state.server_test.shared->busy = on; }},
        {"voice move",
         [](YurnsDomainTest& t, bool on) {
             if (on) t.state.pending_voice_move = VoiceMove{"y-1", t.clock.now(), false, false};
             else t.state.pending_voice_move.reset();
         }},
    };
    for (const Block& block : blocks) {
        SCOPED_TRACE(block.name);
        block.set(*this, true);
        update(msg::ConfirmYurnDeletion{});
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(state.yurn_status, "Leave voice and stop sharing or audio tests before deleting this Yurn.");
        EXPECT_TRUE(state.pending_deletion) << "kept for a retry";
        block.set(*this, false);
    }

    const auto generation = state.yurn_dialog_generation;
    update(msg::ConfirmYurnDeletion{});
    const auto managed = sent_of<ManageYurn>();
    ASSERT_EQ(managed.size(), 1u);
    EXPECT_EQ(managed[0], (ManageYurn{YurnOperation::Delete, std::nullopt, "y-1", generation + 1}));
    EXPECT_TRUE(state.yurn_busy);
    EXPECT_EQ(state.yurn_status, "Deleting Yurn\u2026");
}

TEST_F(YurnsDomainTest, DeletionTextKeepsSixtyFourCharacters) {
    open_members();
    update(msg::BeginYurnDeletion{});
    std::string long_text;
    for (int i = 0; i < 70; ++i) long_text += "\u00e9";
    update(msg::DeletionTextChanged{long_text});
    ASSERT_TRUE(state.pending_deletion);
    EXPECT_EQ(state.pending_deletion->second.size(), 64u * 2);
    update(msg::CancelYurnDeletion{});
    EXPECT_FALSE(state.pending_deletion);
}

TEST_F(YurnsDomainTest, DeletedOtherYurnLeavesTheDialogOfANewerContextBusy) {
    state.settings.settings.last_yurns[last_yurn_key(origin, "u-1")] = "y-3";
    state.yurn_busy = true;
    state.pending_deletion = std::make_pair(std::string("y-3"), std::string("DELETE"));
    apply(YurnDeleted{"y-3", state.yurn_dialog_generation + 5});
    EXPECT_EQ(state.yurns.size(), 2u);
    EXPECT_FALSE(state.settings.settings.last_yurns.contains(last_yurn_key(origin, "u-1")));
    EXPECT_TRUE(state.yurn_busy);
    EXPECT_TRUE(state.pending_deletion);

    apply(YurnDeleted{"y-2", state.yurn_dialog_generation});
    EXPECT_FALSE(state.yurn_busy);
    EXPECT_FALSE(state.pending_deletion);
    EXPECT_EQ(state.notices.list.back().text, "Yurn deleted.");
}

TEST_F(YurnsDomainTest, DeletingTheSelectedYurnKeepsTheAccount) {
    const std::string owner = audio_owner_key(origin, "u-1");
    state.settings.settings.audio_owner = owner;
    state.settings.settings.presets = {Preset{"in-1", "out-1", "Desk", "Mic", "Speakers", 2}};
    state.settings.settings.os_default = false;
    state.presence = {YurnPresence{}};
    state.notices.list.push_back(Notice{"Update failed", "", std::nullopt, notice_source::update, 1, true, false});
    state.notices.next_id = 1;
    state.voice_roster.yurn_id = "y-1";
    state.pending_voice_move = VoiceMove{"y-1", clock.now(), false, false};
    state.chat_room.yurn_id = "y-1";
    state.composer = "draft";
    state.pending_send = PendingSend{"c-1", "draft"};
    state.link_previews["k"] = std::nullopt;
    state.open_dialog = "Members";
    state.detached_screen_window = ui::WindowId(4);
    const auto images = state.pasted_images.image_generation;

    auto task = apply(YurnDeleted{"y-1", state.yurn_dialog_generation});
    ASSERT_TRUE(task);
    ASSERT_EQ(actions_of<ui::Task::CloseWindow>(*task).size(), 1u);

    // What hung on the Yurn is gone...
    EXPECT_TRUE(state.voice_roster.yurn_id.empty());
    EXPECT_FALSE(state.pending_voice_move);
    EXPECT_TRUE(state.chat_room.yurn_id.empty());
    EXPECT_TRUE(state.composer.empty());
    EXPECT_FALSE(state.pending_send);
    EXPECT_TRUE(state.link_previews.empty());
    EXPECT_FALSE(state.open_dialog);
    EXPECT_GT(state.pasted_images.image_generation, images);
    EXPECT_EQ(leaves().size(), 1u);

    // ...the account is not.
    ASSERT_TRUE(state.user);
    EXPECT_EQ(state.settings.settings.audio_owner, owner);
    EXPECT_EQ(state.settings.settings.presets.size(), 1u);
    EXPECT_FALSE(state.settings.settings.os_default);
    EXPECT_EQ(state.presence.size(), 1u);
    ASSERT_EQ(state.notices.list.size(), 2u);
    EXPECT_EQ(state.notices.list.front().text, "Update failed");
    EXPECT_EQ(state.notices.list.back().text, "Yurn deleted.");

    // The next Yurn is selected and opened.
    EXPECT_EQ(state.selected_yurn, "y-2");
    const auto opened = sent_of<OpenChat>();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].yurn_id, "y-2");
    auto written = read_settings(state.settings.settings_path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->last_yurns.at(last_yurn_key(origin, "u-1")), "y-2");
}

TEST_F(YurnsDomainTest, DeletingTheLastYurnLeavesNoneSelected) {
    state.yurns = {Yurn{"y-1", "Friday people", true}};
    auto task = apply(YurnDeleted{"y-1", state.yurn_dialog_generation});
    EXPECT_FALSE(task) << "no detached window to close";
    EXPECT_FALSE(state.selected_yurn);
    EXPECT_TRUE(sent_of<OpenChat>().empty());
}

}  // namespace
}  // namespace yurn
