#include "application/voice_controller.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "application/app_state.hpp"

namespace yurn {
namespace {

// The test stands in for the voice session: it holds the command channel's other end and
// writes the shared status the way the session would.
class VoiceControllerTest : public ::testing::Test {
protected:
    std::vector<VoiceCommand> sent() {
        std::vector<VoiceCommand> commands;
        while (auto command = session.try_recv()) commands.push_back(std::move(*command.value));
        return commands;
    }

    template <class C>
    std::optional<C> only_sent() {
        std::vector<VoiceCommand> commands = sent();
        if (commands.size() != 1 || !std::holds_alternative<C>(commands[0])) return std::nullopt;
        return std::get<C>(commands[0]);
    }

    void session_reports(bool connected, bool deafened = false) {
        std::lock_guard lock(voice.shared->status_mutex);
        voice.shared->status.connected = connected;
        voice.shared->status.deafened = deafened;
    }

    VoiceController voice;
    Receiver<VoiceCommand> session = connect_voice_session(voice);
};

TEST_F(VoiceControllerTest, JoinOvertakenByLeaveCarriesAGenerationTheSessionNoLongerHonours) {
    voice.shared->mic_gate = true;
    voice.shared->publish_gate = true;
    join_voice(voice, "y-1", true, true);
    {
        std::lock_guard lock(voice.shared->status_mutex);
        voice.shared->status.connected = true;
        voice.shared->status.capture = true;
        voice.shared->status.playback = true;
        voice.shared->status.speaking = true;
        voice.shared->status.microphone_muted = false;
    }
    leave_voice(voice);

    std::vector<VoiceCommand> commands = sent();
    ASSERT_EQ(commands.size(), 2u);
    const auto& join = std::get<voice_command::Join>(commands[0]);
    EXPECT_EQ(join.yurn_id, "y-1");
    EXPECT_TRUE(join.muted);
    EXPECT_TRUE(join.deafened);
    EXPECT_EQ(join.command_sequence, 1u);
    EXPECT_EQ(join.join_generation, 1u);
    EXPECT_TRUE(std::holds_alternative<voice_command::Leave>(commands[1]));

    // The session compares the Join's generation with the current one and drops it.
    EXPECT_EQ(voice.shared->join_generation.load(), join.join_generation + 1);
    EXPECT_EQ(voice.shared->session_epoch.load(), 2u);
    EXPECT_FALSE(voice.shared->mic_gate);
    EXPECT_FALSE(voice.shared->publish_gate);
    EXPECT_TRUE(voice.shared->deafened);

    const VoiceStatus status = voice_status_snapshot(voice);
    EXPECT_FALSE(status.connected);
    EXPECT_FALSE(status.capture);
    EXPECT_FALSE(status.playback);
    EXPECT_FALSE(status.speaking);
    EXPECT_TRUE(status.microphone_muted);
}

TEST_F(VoiceControllerTest, MuteRightAfterUnmuteAbandonsTheUnmute) {
    voice.shared->mic_gate = true;
    unmute_voice(voice);
    mute_voice(voice);
    std::vector<VoiceCommand> commands = sent();
    ASSERT_EQ(commands.size(), 2u);
    const auto unmute = std::get<voice_command::Unmute>(commands[0]).command_sequence;
    const auto mute = std::get<voice_command::Mute>(commands[1]).command_sequence;
    EXPECT_EQ(mute, unmute + 1);
    EXPECT_EQ(voice.shared->command_sequence.load(), mute);
    EXPECT_FALSE(voice.shared->mic_gate);
}

TEST_F(VoiceControllerTest, DeafenClosesBothGatesAndUndeafenOpensNothingItself) {
    voice.shared->mic_gate = true;
    voice.shared->publish_gate = true;
    deafen_voice(voice);
    EXPECT_TRUE(voice.shared->deafened);
    EXPECT_FALSE(voice.shared->mic_gate);
    EXPECT_FALSE(voice.shared->publish_gate);
    ASSERT_TRUE(only_sent<voice_command::Deafen>());

    undeafen_voice(voice);
    EXPECT_FALSE(voice.shared->deafened);
    auto undeafen = only_sent<voice_command::Undeafen>();
    ASSERT_TRUE(undeafen);
    EXPECT_EQ(undeafen->command_sequence, voice.shared->command_sequence.load());
}

TEST_F(VoiceControllerTest, MuteKeepsThePublishGate) {
    voice.shared->publish_gate = true;
    mute_voice(voice);
    EXPECT_TRUE(voice.shared->publish_gate);
}

TEST_F(VoiceControllerTest, SameAudioSetupIsSentAgainOnlyToRecover) {
    select_voice_audio_setup(voice, "in-1", "out-1");
    auto first = only_sent<voice_command::SelectAudioSetup>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->input_key, "in-1");
    EXPECT_EQ(first->output_key, "out-1");
    EXPECT_TRUE(uses_audio_setup(voice, "in-1", "out-1"));
    EXPECT_FALSE(uses_audio_setup(voice, "in-1", "out-2"));

    const auto epoch = voice.shared->session_epoch.load();
    select_voice_audio_setup(voice, "in-1", "out-1");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(voice.shared->session_epoch.load(), epoch);

    {
        std::lock_guard lock(voice.shared->status_mutex);
        voice.shared->status.audio_recovery_needed = true;
    }
    select_voice_audio_setup(voice, "in-1", "out-1");
    EXPECT_TRUE(only_sent<voice_command::SelectAudioSetup>());

    select_voice_audio_setup(voice, "in-2", "out-1");
    EXPECT_TRUE(only_sent<voice_command::SelectAudioSetup>());
}

TEST_F(VoiceControllerTest, ShutdownOnceThenEveryOperationIsInert) {
    shutdown_voice(voice);
    shutdown_voice(voice);
    EXPECT_TRUE(only_sent<voice_command::Shutdown>());

    const auto generation = voice.shared->join_generation.load();
    const auto sequence = voice.shared->command_sequence.load();
    const auto epoch = voice.shared->session_epoch.load();
    join_voice(voice, "y-1", false, true);
    leave_voice(voice);
    mute_voice(voice);
    unmute_voice(voice);
    deafen_voice(voice);
    undeafen_voice(voice);
    select_voice_audio_setup(voice, "in", "out");
    session_reports(true);
    play_join_cue(voice);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(voice.shared->join_generation.load(), generation);
    EXPECT_EQ(voice.shared->command_sequence.load(), sequence);
    EXPECT_EQ(voice.shared->session_epoch.load(), epoch);
    EXPECT_FALSE(voice.shared->deafened);
    EXPECT_EQ(voice.shared->cue.load(), 0u);
    // The close sequence still reads the session's clean-up state.
    EXPECT_TRUE(voice_status_snapshot(voice).connected);
}

TEST_F(VoiceControllerTest, AHandleThatGoesAwayShutsTheSessionDown) {
    auto doomed = std::make_unique<VoiceController>();
    Receiver<VoiceCommand> doomed_session = connect_voice_session(*doomed);
    auto shared = doomed->shared;
    doomed.reset();
    EXPECT_TRUE(shared->closed);
    auto command = doomed_session.try_recv();
    ASSERT_TRUE(command.has_value());
    EXPECT_TRUE(std::holds_alternative<voice_command::Shutdown>(*command.value));
}

TEST_F(VoiceControllerTest, CuesOnlyWhileConnectedAndHearing) {
    play_join_cue(voice);
    EXPECT_EQ(voice.shared->cue.load(), 0u) << "not connected";

    session_reports(true);
    voice.shared->deafened = true;
    play_leave_cue(voice);
    EXPECT_EQ(voice.shared->cue.load(), 0u) << "deafened";

    voice.shared->deafened = false;
    play_join_cue(voice);
    play_leave_cue(voice);
    // Two requests before the stream looks: the word moved by 4, bit 0 names the last cue.
    EXPECT_EQ(voice.shared->cue.load(), 4u | cue_falling_bit);
    play_join_cue(voice);
    EXPECT_EQ(voice.shared->cue.load(), 6u);
    EXPECT_TRUE(sent().empty());
}

TEST(VoiceVolumes, EntriesFollowTheRosterAndTheVolumeMap) {
    VoiceRoster roster;
    roster.participants = {
        Participant{"u-1", "p-1", "Ann", "connected", "unmuted"},
        Participant{"u-2", "", "Bo", "connected", "unmuted"},  // not yet in the media room
        Participant{"u-3", "p-3", "Cy", "connected", "muted"},
    };
    std::map<std::string, ParticipantVolume> volumes;
    participant_volume_entry(volumes, "u-3") = ParticipantVolume{150, true};
    participant_volume_entry(volumes, "u-2").volume = 40;

    const std::vector<VoiceVolumeEntry> expected{{"voice.p-1", 100, false}, {"voice.p-3", 150, true}};
    EXPECT_EQ(voice_volume_entries(roster, volumes), expected);
    EXPECT_EQ(volumes.at("u-2").muted, false) << "a new entry starts unmuted";
}

TEST(VoiceVolumes, SetVolumesCarriesTheCurrentGenerationWithoutAdvancingIt) {
    AppState state;
    Receiver<VoiceCommand> session = connect_voice_session(state.voice);
    join_voice(state.voice, "y-1", false, false);
    (void)session.try_recv();
    state.voice_volume = 180;
    state.auto_level = false;

    send_voice_volumes(state);
    auto command = session.try_recv();
    ASSERT_TRUE(command.has_value());
    const auto& volumes = std::get<voice_command::SetVolumes>(*command.value);
    EXPECT_TRUE(volumes.entries.empty()) << "an empty roster still sends the master values";
    EXPECT_EQ(volumes.join_generation, 1u);
    EXPECT_EQ(volumes.voice_volume, 180);
    EXPECT_FALSE(volumes.auto_level);
    EXPECT_EQ(state.voice.shared->join_generation.load(), 1u);

    // Leaving afterwards moves the generation on, so the session ignores these volumes.
    leave_voice(state.voice);
    EXPECT_GT(state.voice.shared->join_generation.load(), volumes.join_generation);
}

}  // namespace
}  // namespace yurn
