#include "application/communication_domain.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "application/domains.hpp"
#include "application/interaction_domain.hpp"
#include "application/notices.hpp"
#include "application/router.hpp"
#include "application/voice_controller.hpp"

namespace yurn {
namespace {

// What a handled message asks of the notices afterwards.
enum class Afterwards { Recompose, Leave };

bool handle_closed(const AppState& state) { return state.voice.shared->closed.load(); }

bool in_roster(const AppState& state, const std::string& user_id) {
    const auto& people = state.voice_roster.participants;
    return std::any_of(people.begin(), people.end(), [&](const Participant& p) { return p.user_id == user_id; });
}

Afterwards join_voice_here(AppState& state) {
    // The panel's button turns into "Leave voice" at once, so a second press finds it joined.
    if (state.pending_voice_move || state.voice_joined) return Afterwards::Leave;
    if (voice_status_snapshot(state.voice).in_voice) return Afterwards::Leave;
    if (server_audio_test_running(state.server_test)) {
        state.pending_notice = std::string(stop_server_test_before_voice_text);
        return Afterwards::Leave;
    }
    if (!state.selected_yurn) return Afterwards::Recompose;
    // The device checks hold the devices the session is about to open; the session is told the
    // active setup before it joins.
    stop_audio_checks(state);
    apply_audio_setup(state);
    if (voice_status_snapshot(state.voice).in_voice) return Afterwards::Recompose;
    join_voice(state.voice, *state.selected_yurn, false, false);
    state.voice_joined = true;
    state.voice_status.in_voice = true;
    state.voice_status.status = std::string(requesting_voice_text);
    return Afterwards::Recompose;
}

// Per-person settings apply only to someone in the room of a confirmed connection.
void change_participant(AppState& state, const std::string& user_id, auto change) {
    if (!state.voice_status.connected || !in_roster(state, user_id)) return;
    change(participant_volume_entry(state.participant_volumes, user_id));
    send_voice_volumes(state);
}

}  // namespace

bool shows_in_voice(const AppState& state) { return state.voice_joined || state.voice_status.in_voice; }

ui::Task update_communication(AppState& state, AppMessage message, const UpdateContext& context) {
    auto own = take_domain_message<AppDomain::Communication>(std::move(message));
    const Afterwards after = std::visit(
        [&]<class M>(M& m) -> Afterwards {
            if constexpr (std::is_same_v<M, msg::JoinVoice>) {
                return join_voice_here(state);
            } else if constexpr (std::is_same_v<M, msg::LeaveVoice>) {
                // Always allowed; it also cancels a move that waits for the old conversation.
                state.pending_voice_move.reset();
                leave_voice(state.voice);
            } else if constexpr (std::is_same_v<M, msg::ToggleMicrophone>) {
                // Whether the microphone may open is the session's to decide; it explains a refusal
                // in its status text.
                if (handle_closed(state)) return Afterwards::Recompose;
                if (state.voice_status.microphone_muted) {
                    unmute_voice(state.voice);
                } else {
                    mute_voice(state.voice);
                }
            } else if constexpr (std::is_same_v<M, msg::ToggleDeafen>) {
                if (handle_closed(state)) return Afterwards::Recompose;
                if (state.voice_status.deafened) {
                    undeafen_voice(state.voice);
                } else {
                    deafen_voice(state.voice);
                }
            } else if constexpr (std::is_same_v<M, msg::ParticipantVolumeChanged>) {
                const std::uint16_t volume = std::min(m.volume, max_voice_volume);
                change_participant(state, m.user_id, [&](ParticipantVolume& entry) { entry.volume = volume; });
            } else if constexpr (std::is_same_v<M, msg::ToggleParticipantMute>) {
                change_participant(state, m.user_id, [](ParticipantVolume& entry) { entry.muted = !entry.muted; });
            } else if constexpr (std::is_same_v<M, msg::VoiceVolumeChanged>) {
                state.voice_volume = std::min(m.volume, max_voice_volume);
                send_voice_volumes(state);
            } else if constexpr (std::is_same_v<M, msg::ToggleAutoLevel>) {
                state.auto_level = !state.auto_level;
                send_voice_volumes(state);
            } else {
                // Screen sharing's variants change nothing until its sessions exist.
            }
            return Afterwards::Recompose;
        },
        own);
    if (after == Afterwards::Recompose) compose_notice(state, context.now());
    return ui::Task::none();
}

}  // namespace yurn
