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
#include "application/yurns_domain.hpp"
#include "shell/trace.hpp"
#include "application/watch_commands.hpp"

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

// The share dialog's start: the chosen source of the selected Yurn, unless the server audio test
// holds the devices (the dialog then stays open without a word).
Afterwards start_share(AppState& state) {
    if (!state.selected_yurn || !state.share_source) return Afterwards::Recompose;
    if (server_audio_test_running(state.server_test)) return Afterwards::Recompose;
    if (state.screen.actions && state.screen.actions->start) {
        state.screen.actions->start(ScreenStart{*state.selected_yurn, state.share_source, std::nullopt,
                                                state.share_audio_app, state.screen_content_hint, state.screen_codec});
    }
    state.screen_status = screen_status_snapshot(state.screen);
    state.open_dialog.reset();
    return Afterwards::Recompose;
}

Afterwards open_share_screen(AppState& state) {
    if (screen_status_snapshot(state.screen).active) return Afterwards::Leave;
    if (!state.selected_yurn) return Afterwards::Leave;
    if (server_audio_test_running(state.server_test)) {
        state.pending_screen_notice = std::string(stop_server_test_before_share_text);
        return Afterwards::Leave;
    }
    state.share_source.reset();
    state.share_audio_app.reset();
    state.pending_screen_notice.clear();
    state.open_dialog = std::string(share_screen_dialog);
    if (state.screen.actions && state.screen.actions->list_sources) state.screen.actions->list_sources();
    state.screen_status = screen_status_snapshot(state.screen);
    return Afterwards::Recompose;
}

void stop_sharing(AppState& state) {
    trace_event("screen.ui.stop");
    state.screen_hovered = false;
    if (!state.screen_status.sharing) state.screen_hidden = true;
    if (state.screen.actions && state.screen.actions->stop) state.screen.actions->stop();
    state.pending_screen_notice.clear();
    state.screen_status = screen_status_snapshot(state.screen);
}

}  // namespace

std::optional<ui::Task> take_detached_screen_window(AppState& state) {
    if (!state.detached_screen_window) return std::nullopt;
    const ui::WindowId window = *state.detached_screen_window;
    state.detached_screen_window.reset();
    state.screen.shared->detached.store(false);
    return ui::Task::close_window(window);
}

void apply_screen_watch_step(AppState& state, const ScreenWatchStep& step) {
    if (!state.screen.actions) return;
    if (step.stop && state.screen.actions->stop) state.screen.actions->stop();
    if (step.watch && state.screen.actions->start) {
        ScreenStart start;
        start.yurn_id = step.yurn_id;
        start.watch = step.watch;
        (void)state.screen.actions->start(std::move(start));
    }
}

bool shows_in_voice(const AppState& state) { return state.voice_joined || state.voice_status.in_voice; }

ui::Task update_communication(AppState& state, AppMessage message, const UpdateContext& context) {
    auto own = take_domain_message<AppDomain::Communication>(std::move(message));
    std::optional<ui::Task> closes;
    ui::Task task = ui::Task::none();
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
            } else if constexpr (std::is_same_v<M, msg::ShareStyleChosen>) {
                state.screen_content_hint = m.hint;
            } else if constexpr (std::is_same_v<M, msg::ShareEncoderChosen>) {
                state.screen_codec = m.codec;
            } else if constexpr (std::is_same_v<M, msg::OpenShareScreen>) {
                return open_share_screen(state);
            } else if constexpr (std::is_same_v<M, msg::ShareSourceChosen>) {
                state.share_source = m.source;
                // The system's own picker chooses: nothing is left to choose in the dialog.
                if (m.source.kind == "system") return start_share(state);
            } else if constexpr (std::is_same_v<M, msg::ShareAudioChosen>) {
                state.share_audio_app = m.application;
            } else if constexpr (std::is_same_v<M, msg::StartShare>) {
                return start_share(state);
            } else if constexpr (std::is_same_v<M, msg::StopSharing>) {
                stop_sharing(state);
                closes = take_detached_screen_window(state);
            } else if constexpr (std::is_same_v<M, msg::ClearScreenNotice>) {
                state.pending_screen_notice.clear();
            } else if constexpr (std::is_same_v<M, msg::ShowScreen>) {
                apply_screen_watch_step(state, show_screen(state));
            } else if constexpr (std::is_same_v<M, msg::HideScreen>) {
                const ScreenWatchStep step = hide_screen(state);
                apply_screen_watch_step(state, step);
                if (step.stop) {
                    task = reattach_screen(state);
                    // Closing the window is all there is to do now; the notices stay as they are.
                    if (!task.is_none()) return Afterwards::Leave;
                }
            } else if constexpr (std::is_same_v<M, msg::SharedAudioVolumeChanged>) {
                change_shared_audio_volume(state, m.volume);
                return Afterwards::Leave;
            } else if constexpr (std::is_same_v<M, msg::ToggleSharedAudio>) {
                toggle_shared_audio(state);
                return Afterwards::Leave;
            } else if constexpr (std::is_same_v<M, msg::DetachScreen>) {
                task = detach_screen(state);
                return Afterwards::Leave;
            } else if constexpr (std::is_same_v<M, msg::ReattachScreen>) {
                task = reattach_screen(state);
                return Afterwards::Leave;
            } else if constexpr (std::is_same_v<M, msg::ScreenHoverChanged>) {
                state.screen_hovered = m.hovered;
                return Afterwards::Leave;
            } else {
                // Nothing else reaches this domain.
            }
            return Afterwards::Recompose;
        },
        own);
    if (closes) return std::move(*closes);
    if (after == Afterwards::Recompose) compose_notice(state, context.now());
    return task;
}

}  // namespace yurn
