#include "application/communication_domain.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "application/close_sequence.hpp"
#include "application/router.hpp"
#include "application/voice_controller.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
namespace vc = voice_command;
using CheckKind = AudioTestCommand::Kind;

// The parts of the state a voice control may change.
struct Seen {
    bool voice_joined = false;
    std::string status = voice_trial_notice().status;
    std::string pending_notice;
    bool move_pending = false;
    std::map<std::string, std::pair<std::uint16_t, bool>> volumes;
    std::uint16_t voice_volume = 100;
    bool auto_level = true;

    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    out << "{joined " << s.voice_joined << ", status \"" << s.status << "\", notice \"" << s.pending_notice
        << "\", move " << s.move_pending << ", volumes";
    for (const auto& [user, entry] : s.volumes) out << " " << user << "=" << entry.first << (entry.second ? "m" : "");
    return out << ", master " << s.voice_volume << (s.auto_level ? " auto" : "") << "}";
}

Seen seen(const AppState& state) {
    Seen s;
    s.voice_joined = state.voice_joined;
    s.status = state.voice_status.status;
    s.pending_notice = state.pending_notice;
    s.move_pending = state.pending_voice_move.has_value();
    for (const auto& [user, entry] : state.participant_volumes) s.volumes[user] = {entry.volume, entry.muted};
    s.voice_volume = state.voice_volume;
    s.auto_level = state.auto_level;
    return s;
}

// A signed-in user in Yurn y-1 whose voice room holds the user, Bob and Cy, who has no
// participant id yet. The test holds the session's end of the command channel and the device
// checks' end of theirs.
class CommunicationTest : public ::testing::Test {
public:
    CommunicationTest() {
        context.clock = &clock;
        auto [checks_handle, checks_receiver] = new_audio_test_handle();
        state.audio_check_commands = std::move(checks_handle);
        checks = std::move(checks_receiver);
        state.user = User{"u-1", "Ann"};
        state.selected_yurn = "y-1";
        state.voice_roster.yurn_id = "y-1";
        state.voice_roster.participants = {{"u-1", "p-1", "Ann", "connected", "unmuted"},
                                           {"u-2", "p-2", "Bob", "connected", "unmuted"},
                                           {"u-3", "", "Cy", "connected", "muted"}};
    }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }

    std::vector<VoiceCommand> voice_sent() {
        std::vector<VoiceCommand> out;
        while (auto command = session.try_recv()) out.push_back(std::move(*command.value));
        return out;
    }
    std::vector<CheckKind> checks_sent() {
        std::vector<CheckKind> out;
        while (auto command = checks.try_recv()) out.push_back(command.value->kind);
        return out;
    }

    void session_status(const std::function<void(VoiceStatus&)>& change) {
        std::lock_guard lock(state.voice.shared->status_mutex);
        change(state.voice.shared->status);
    }
    void connected() {
        state.voice_joined = true;
        state.voice_status.in_voice = true;
        state.voice_status.connected = true;
        state.voice_status.microphone_muted = false;
        state.voice_status.status = "Connected \u00b7 microphone on";
    }

    ManualClock clock;
    UpdateContext context;
    AppState state;
    Receiver<VoiceCommand> session = connect_voice_session(state.voice);
    Receiver<AudioTestCommand> checks = detached_receiver<AudioTestCommand>();
};

struct Case {
    const char* name;
    std::function<void(CommunicationTest&)> given;
    AppMessage message;
    std::vector<VoiceCommand> commands;
    std::vector<CheckKind> checks;
    std::function<void(Seen&)> expect;  // applied to what the given state shows
};

const Seen connected_seen = [] {
    Seen s;
    s.voice_joined = true;
    s.status = "Connected \u00b7 microphone on";
    return s;
}();

// The roster's entries: the user's own at the default, Bob's as given, none for Cy.
std::vector<VoiceVolumeEntry> bob_at(std::uint16_t volume, bool muted) {
    return {{"voice.p-1", 100, false}, {"voice.p-2", volume, muted}};
}

const auto nothing = [](CommunicationTest&) {};
const auto unchanged = [](Seen&) {};
const auto connected = [](CommunicationTest& t) { t.connected(); };

class CommunicationCases : public CommunicationTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CommunicationCases, StateAndCommandsOut) {
    const Case& c = GetParam();
    c.given(*this);
    Seen expected = seen(state);
    c.expect(expected);
    update(c.message);
    EXPECT_EQ(seen(state), expected);
    EXPECT_EQ(voice_sent(), c.commands);
    EXPECT_EQ(checks_sent(), c.checks);
}

INSTANTIATE_TEST_SUITE_P(
    Voice, CommunicationCases,
    ::testing::Values(
        // Joining: the checks stop and the session gets the active devices before the join.
        Case{"join", nothing, msg::JoinVoice{},
             {vc::SelectAudioSetup{"os-default", "os-default", 1}, vc::Join{"y-1", 1, 2, false, false}},
             {CheckKind::StopTests, CheckKind::SelectPair},
             [](Seen& s) {
                 s.voice_joined = true;
                 s.status = "Requesting voice access\u2026";
             }},
        Case{"join twice", [](CommunicationTest& t) { t.state.voice_joined = true; }, msg::JoinVoice{}, {}, {},
             unchanged},
        Case{"join while the session is still in voice",
             [](CommunicationTest& t) { t.session_status([](VoiceStatus& s) { s.in_voice = true; }); },
             msg::JoinVoice{}, {}, {}, unchanged},
        Case{"join while a move is pending",
             [](CommunicationTest& t) { t.state.pending_voice_move = VoiceMove{"y-1", t.clock.now(), false, false}; },
             msg::JoinVoice{}, {}, {}, unchanged},
        Case{"join during the server audio test",
             [](CommunicationTest& t) {
                 std::lock_guard lock(t.state.server_test.shared->status_mutex);
                 t.state.server_test.shared->status.active = true;
             },
             msg::JoinVoice{}, {}, {},
             [](Seen& s) { s.pending_notice = "Stop the server audio test before joining voice."; }},
        Case{"join while the server audio test starts",
             [](CommunicationTest& t) { t.state.server_test.shared->busy = true; }, msg::JoinVoice{}, {}, {},
             [](Seen& s) { s.pending_notice = "Stop the server audio test before joining voice."; }},
        Case{"join without a Yurn", [](CommunicationTest& t) { t.state.selected_yurn.reset(); }, msg::JoinVoice{},
             {}, {}, unchanged},

        // Leaving is always allowed and cancels a move.
        Case{"leave", connected, msg::LeaveVoice{}, {vc::Leave{}}, {}, unchanged},
        Case{"leave cancels a move",
             [](CommunicationTest& t) {
                 t.connected();
                 t.state.pending_voice_move = VoiceMove{"y-2", t.clock.now(), true, false};
             },
             msg::LeaveVoice{}, {vc::Leave{}}, {}, [](Seen& s) { s.move_pending = false; }},

        // The microphone and the output follow the copy's flags.
        Case{"mute", connected, msg::ToggleMicrophone{}, {vc::Mute{1}}, {}, unchanged},
        Case{"unmute",
             [](CommunicationTest& t) {
                 t.connected();
                 t.state.voice_status.microphone_muted = true;
             },
             msg::ToggleMicrophone{}, {vc::Unmute{1}}, {}, unchanged},
        Case{"deafen", connected, msg::ToggleDeafen{}, {vc::Deafen{}}, {}, unchanged},
        Case{"undeafen",
             [](CommunicationTest& t) {
                 t.connected();
                 t.state.voice_status.deafened = true;
             },
             msg::ToggleDeafen{}, {vc::Undeafen{1}}, {}, unchanged},
        Case{"mute after the handle closed",
             [](CommunicationTest& t) {
                 t.connected();
                 shutdown_voice(t.state.voice);
                 (void)t.voice_sent();
             },
             msg::ToggleMicrophone{}, {}, {}, unchanged},

        // Per-person volumes: only for someone in the room of a confirmed connection.
        Case{"person volume above the limit", connected, msg::ParticipantVolumeChanged{"u-2", 500},
             {vc::SetVolumes{bob_at(200, false), 0, 100, true}}, {},
             [](Seen& s) { s.volumes["u-2"] = {200, false}; }},
        Case{"person volume of someone without a participant id", connected, msg::ParticipantVolumeChanged{"u-3", 50},
             {vc::SetVolumes{bob_at(100, false), 0, 100, true}}, {}, [](Seen& s) { s.volumes["u-3"] = {50, false}; }},
        Case{"person volume of someone not in the room", connected, msg::ParticipantVolumeChanged{"u-9", 50}, {}, {},
             unchanged},
        Case{"person volume by a near id", connected, msg::ParticipantVolumeChanged{"U-2", 50}, {}, {}, unchanged},
        Case{"person volume while not connected", nothing, msg::ParticipantVolumeChanged{"u-2", 50}, {}, {},
             unchanged},
        Case{"person mute", connected, msg::ToggleParticipantMute{"u-2"},
             {vc::SetVolumes{bob_at(100, true), 0, 100, true}}, {}, [](Seen& s) { s.volumes["u-2"] = {100, true}; }},
        Case{"person unmute keeps the volume",
             [](CommunicationTest& t) {
                 t.connected();
                 t.state.participant_volumes["u-2"] = ParticipantVolume{150, true};
             },
             msg::ToggleParticipantMute{"u-2"}, {vc::SetVolumes{bob_at(150, false), 0, 100, true}}, {},
             [](Seen& s) { s.volumes["u-2"] = {150, false}; }},
        Case{"person mute while not connected", nothing, msg::ToggleParticipantMute{"u-2"}, {}, {}, unchanged},

        // The master values go with the roster's entries, connected or not.
        Case{"voice volume above the limit", nothing, msg::VoiceVolumeChanged{300},
             {vc::SetVolumes{bob_at(100, false), 0, 200, true}}, {}, [](Seen& s) { s.voice_volume = 200; }},
        Case{"automatic level", nothing, msg::ToggleAutoLevel{}, {vc::SetVolumes{bob_at(100, false), 0, 100, false}},
             {}, [](Seen& s) { s.auto_level = false; }}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST_F(CommunicationTest, TheServerTestGuardIsShownAsANoticeAtTheNextTick) {
    state.server_test.shared->busy = true;
    const auto yurn_notice = [this]() -> std::optional<std::string> {
        for (const Notice& notice : state.notices.list) {
            if (notice.source == "Yurn") return notice.text;
        }
        return std::nullopt;
    };
    update(msg::JoinVoice{});
    EXPECT_EQ(yurn_notice(), std::nullopt);
    update(msg::PollTick{});
    EXPECT_EQ(yurn_notice(), "Stop the server audio test before joining voice.");
    EXPECT_TRUE(voice_sent().empty());
}

// A join overtaken by a leave: the session sees a Join one generation behind and ignores it.
TEST_F(CommunicationTest, LeaveRightAfterJoinLeavesTheJoinStale) {
    update(msg::JoinVoice{});
    update(msg::LeaveVoice{});
    const std::vector<VoiceCommand> commands = voice_sent();
    ASSERT_EQ(commands.size(), 3u);
    const auto& join = std::get<vc::Join>(commands[1]);
    EXPECT_LT(join.join_generation, state.voice.shared->join_generation.load());
    EXPECT_TRUE(std::holds_alternative<vc::Leave>(commands[2]));
}

// The volumes computed while in one conversation are not applied to the next.
TEST_F(CommunicationTest, VolumesCarryTheJoinGenerationTheyWereMadeUnder) {
    update(msg::JoinVoice{});
    connected();
    update(msg::ParticipantVolumeChanged{"u-2", 80});
    update(msg::LeaveVoice{});
    const std::vector<VoiceCommand> commands = voice_sent();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(std::get<vc::SetVolumes>(commands[2]).join_generation, std::get<vc::Join>(commands[1]).join_generation);
    EXPECT_GT(state.voice.shared->join_generation.load(), std::get<vc::SetVolumes>(commands[2]).join_generation);
}

// Closing the window while the join is still being made: the session is shut down, the close
// waits for it, and no later control reaches the session.
TEST_F(CommunicationTest, ClosingMidJoinShutsTheSessionDownAndWaitsForIt) {
    state.main_window = ui::WindowId(1);
    update(msg::JoinVoice{});
    update(msg::WindowCloseRequested{state.main_window});
    update(msg::ToggleMicrophone{});
    update(msg::JoinVoice{});
    const std::vector<VoiceCommand> commands = voice_sent();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<vc::Join>(commands[1]));
    EXPECT_TRUE(std::holds_alternative<vc::Shutdown>(commands[2]));

    clock.advance(1s);
    EXPECT_TRUE(update(msg::PollTick{}).is_none()) << "the session has not ended";
    state.voice.shared->finished = true;
    const ui::Task exit = update(msg::PollTick{});
    ASSERT_EQ(exit.actions().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ui::Task::Exit>(exit.actions().front()));
}

// Joining voice in another Yurn while connected: the move leaves first, the panel's join does
// nothing meanwhile, and the tick joins the new Yurn with the microphone and output as they were.
TEST_F(CommunicationTest, SwitchingYurnWhileConnectedMovesVoiceAfterTheLeave) {
    state.yurns = {Yurn{}, Yurn{}};
    state.yurns[0].id = "y-1";
    state.yurns[1].id = "y-2";
    connected();
    state.voice_status.microphone_muted = true;
    update(msg::SelectYurn{"y-2"});
    ASSERT_TRUE(state.pending_voice_move);
    update(msg::JoinVoice{});
    std::vector<VoiceCommand> commands = voice_sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<vc::Leave>(commands[0]));

    session_status([](VoiceStatus& s) {
        s.in_voice = false;
        s.leave_completed = true;
    });
    update(msg::PollTick{});
    commands = voice_sent();
    ASSERT_EQ(commands.size(), 1u);
    const auto& join = std::get<vc::Join>(commands[0]);
    EXPECT_EQ(join.yurn_id, "y-2");
    EXPECT_TRUE(join.muted);
    EXPECT_FALSE(join.deafened);
    EXPECT_FALSE(state.pending_voice_move);
}

}  // namespace
}  // namespace yurn
