#include "application/yurns_domain.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "application/account_domain.hpp"
#include "application/communication_domain.hpp"
#include "application/domains.hpp"
#include "application/notices.hpp"
#include "application/ownership.hpp"
#include "application/router.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

bool dialog_is(const AppState& state, std::string_view title) { return state.open_dialog == title; }

bool is_current(const AppState& state, std::uint64_t generation) { return generation == state.yurn_dialog_generation; }

bool is_listed(const AppState& state, std::string_view id) { return find_yurn(state.yurns, id) != nullptr; }

std::optional<std::string> user_id(const AppState& state) {
    return state.user ? std::optional<std::string>(state.user->id) : std::nullopt;
}

void remember_selection(AppState& state) {
    remember_last_yurn(state.settings, state.service_origin, user_id(state), state.selected_yurn);
}


void forget_watching(AppState& state) {
    state.watched_share.reset();
    state.screen_hidden = false;
    state.screen_hovered = false;
    state.pending_screen_notice.clear();
}

void send_manage(AppState& state, YurnOperation operation, std::optional<std::string> argument = std::nullopt) {
    send_manage_yurn(state.api_commands, YurnAction{operation, std::move(argument)}, *state.selected_yurn,
                     state.yurn_dialog_generation);
}

void open_create_yurn(AppState& state) {
    ++state.yurn_dialog_generation;
    state.join_code.clear();
    state.yurn_status.clear();
    state.yurn_busy = false;
    state.shown_invitation.reset();
    state.share_code_id.reset();
    state.share_code_loaded = false;
    state.invitation_codes_loaded = false;
    state.bans_loaded = false;
    state.invitation_codes.clear();
    state.bans.clear();
    state.pending_yurn_action.reset();
    state.yurn_name_input.clear();
    state.open_dialog = std::string(new_yurn_dialog);
}

void open_yurn_members(AppState& state) {
    const bool owner = owns_selected_yurn(state);
    state.yurn_settings_tab = owner ? 0 : 2;
    state.pending_deletion.reset();
    state.yurn_advanced_open = false;
    ++state.yurn_dialog_generation;
    state.shown_invitation.reset();
    state.share_code_id.reset();
    state.share_code_loaded = false;
    state.join_code.clear();
    state.invitation_codes.clear();
    state.invitation_codes_loaded = false;
    state.open_dialog = std::string(members_dialog);
    const Yurn* selected = state.selected_yurn ? find_yurn(state.yurns, *state.selected_yurn) : nullptr;
    state.yurn_name_input = selected ? selected->name : std::string();
    state.yurn_status.clear();
    state.bans.clear();
    state.bans_loaded = false;
    state.pending_yurn_action.reset();
    state.yurn_busy = false;
    if (owner && state.selected_yurn) {
        state.yurn_busy = true;
        send_manage(state, YurnOperation::LoadShareCode);
        send_manage(state, YurnOperation::ListBans);
    }
}

void save_yurn_name(AppState& state) {
    if (!owns_selected_yurn(state) || state.yurn_busy || !dialog_is(state, members_dialog)) return;
    const bool acceptable = !trim_unicode_whitespace(state.yurn_name_input).empty() &&
                            scalar_count(state.yurn_name_input) <= max_yurn_name_chars;
    if (!acceptable) {
        state.yurn_status = std::string(bad_name_text);
        return;
    }
    if (!state.selected_yurn) return;
    state.yurn_busy = true;
    state.yurn_status = std::string(saving_name_text);
    send_manage(state, YurnOperation::Rename, state.yurn_name_input);
}

// Deletion goes through the deletion guard only.
void run_yurn_action(AppState& state, YurnAction action) {
    if (state.yurn_busy || !state.selected_yurn) return;
    if (action.operation == YurnOperation::ResetShareCode || action.operation == YurnOperation::DisableShareCode) {
        state.share_code_loaded = false;
    }
    state.yurn_busy = true;
    state.yurn_status = std::string(working_text);
    send_manage(state, action.operation, std::move(action.argument));
}

ui::Task copy_invite(AppState& state) {
    if (!state.shown_invitation) return ui::Task::none();
    state.yurn_status = std::string(invite_copied_text);
    const Invitation& invitation = *state.shown_invitation;
    const Yurn* yurn = find_yurn(state.yurns, invitation.yurn_id);
    return ui::Task::write_clipboard(invitation_text(yurn ? std::string_view(yurn->name) : "my Yurn", invitation.code));
}

ui::Task open_yurn_settings(AppState& state, const std::string& id, Instant now) {
    const Yurn* yurn = find_yurn(state.yurns, id);
    if (yurn == nullptr) return ui::Task::none();
    const bool owned = yurn->owner || (state.selected_yurn == id && owns_selected_yurn(state));
    if (!owned) return ui::Task::none();
    ui::Task switched = select_yurn(state, id, now);
    if (state.selected_yurn != id) return switched;
    state.settings_open = false;
    open_yurn_members(state);
    compose_notice(state, now);
    return switched;
}

}  // namespace

ui::Task chat_history_to_end_task() { return ui::Task::snap_to("chat-history", ui::RelativeOffset{0.0f, 0.0f}); }

std::string extract_join_code(std::string_view text) {
    std::string_view rest = text;
    for (;;) {
        const std::size_t end = rest.find('\n');
        const std::string line = trim_unicode_whitespace(rest.substr(0, end));
        if (line.size() >= join_code_prefix.size() && line.starts_with(join_code_prefix)) {
            return trim_unicode_whitespace(std::string_view(line).substr(join_code_prefix.size()));
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // A single-line field turns each line break of a paste into a blank, so the invitation's empty
    // line before its code line arrives as two blanks before the prefix.
    for (std::size_t at = text.find(join_code_prefix); at != std::string_view::npos;
         at = text.find(join_code_prefix, at + 1)) {
        if (at >= 2 && text[at - 1] == ' ' && text[at - 2] == ' ') {
            const std::string_view line = text.substr(at + join_code_prefix.size());
            return trim_unicode_whitespace(line.substr(0, line.find('\n')));
        }
    }
    return trim_unicode_whitespace(text);
}

std::string invitation_text(std::string_view yurn_name, std::string_view code) {
    std::string text = "Join my Yurn, ";
    text += yurn_name;
    text += ". In Yurn, choose Join Yurn and enter:\n\n";
    text += join_code_prefix;
    text += code;
    return text;
}

void reset_yurn_management(AppState& state) {
    state.pending_deletion.reset();
    state.shown_invitation.reset();
    state.share_code_id.reset();
    state.share_code_loaded = false;
    state.join_code.clear();
    state.invitation_codes.clear();
    state.invitation_codes_loaded = false;
    state.bans.clear();
    state.bans_loaded = false;
    state.pending_yurn_action.reset();
}

void reset_image_state(AppState& state) {
    PastedImages fresh;
    fresh.owner = std::move(state.pasted_images.owner);
    fresh.yurn = std::move(state.pasted_images.yurn);
    fresh.image_generation = state.pasted_images.image_generation + 1;
    state.pasted_images = std::move(fresh);
}

bool is_deletion_confirmed(const AppState& state) {
    return state.pending_deletion && state.selected_yurn && state.pending_deletion->first == *state.selected_yurn &&
           state.pending_deletion->second == deletion_word;
}

bool deletion_ready(const AppState& state) {
    return dialog_is(state, members_dialog) && owns_selected_yurn(state) && !state.yurn_busy &&
           state.pending_deletion.has_value() && is_deletion_confirmed(state);
}

void reset_yurn_bound_state(AppState& state) {
    state.context_menu.reset();
    // The server audio test and screen sharing have no session handles to stop yet; their
    // subsystems take the stop requests once they exist.
    state.voice_roster = VoiceRoster{};
    state.pending_voice_move.reset();
    leave_voice(state.voice);
    state.composer.clear();
    reset_image_state(state);
    ++state.yurn_dialog_generation;
    reset_yurn_management(state);
    state.yurn_status.clear();
    state.yurn_busy = false;
    state.link_previews.clear();
    state.link_previews_in_flight.clear();
    ++state.link_preview_generation;
    forget_watching(state);
    state.share_source.reset();
    state.share_audio_app.reset();
    state.shared_audio_volume = 100;
    state.shared_audio_muted = true;
    state.selected_yurn.reset();
    state.follow_latest = true;
    state.chat_room = ChatSnapshot{};
    state.pending_send.reset();
    state.settings_open = false;
    state.open_dialog.reset();
}

ui::Task select_yurn(AppState& state, const std::string& yurn_id, Instant now) {
    if (state.selected_yurn == yurn_id || !is_listed(state, yurn_id)) return ui::Task::none();
    // The server audio test is to stop here even when the switch is refused; its handle takes
    // that request once the test session exists. The screen decision reads the latest copy.
    const ScreenStatus& screen = state.screen_status;
    if (screen.active && screen.sharing) {
        state.pending_screen_notice = std::string(stop_share_first_text);
        return ui::Task::none();
    }
    std::vector<ui::Task> steps;
    if (auto close = take_detached_screen_window(state)) steps.push_back(std::move(*close));
    forget_watching(state);

    // Voice follows the user; the poll tick joins the new Yurn once the old conversation ended.
    if (state.pending_voice_move) {
        state.pending_voice_move->target_yurn = yurn_id;
    } else if (state.voice_status.connected) {
        state.pending_voice_move =
            VoiceMove{yurn_id, now, state.voice_status.microphone_muted, state.voice_status.deafened};
        leave_voice(state.voice);
    } else if (state.voice_joined) {
        leave_voice(state.voice);
    }
    if (state.voice_joined) {
        state.voice_status.connected = false;
        state.voice_status.capture = false;
        state.voice_status.playback = false;
        state.voice_status.status = std::string(moving_voice_text);
    }

    state.voice_roster = VoiceRoster{};
    ++state.yurn_dialog_generation;
    state.open_dialog.reset();
    reset_yurn_management(state);
    state.yurn_busy = false;
    state.follow_latest = true;
    state.selected_yurn = yurn_id;
    remember_selection(state);
    state.chat_room = ChatSnapshot{};
    state.composer.clear();
    reset_image_state(state);
    send_open_chat(state.api_commands, yurn_id);
    steps.push_back(chat_history_to_end_task());
    return ui::Task::batch(std::move(steps));
}

ui::Task on_yurn_deleted(AppState& state, const YurnDeleted& event, Instant now) {
    std::erase_if(state.yurns, [&](const Yurn& yurn) { return yurn.id == event.yurn_id; });
    if (state.user) {
        auto& last = state.settings.settings.last_yurns;
        if (auto found = last.find(last_yurn_key(state.service_origin, state.user->id));
            found != last.end() && found->second == event.yurn_id) {
            last.erase(found);
        }
    }
    ui::Task task;
    if (state.selected_yurn != event.yurn_id) {
        if (is_current(state, event.generation)) {
            state.pending_deletion.reset();
            state.yurn_busy = false;
        }
    } else {
        if (auto close = take_detached_screen_window(state)) task = std::move(*close);
        // Only what hung on the deleted Yurn goes; the account stays as it was.
        reset_yurn_bound_state(state);
        if (!state.yurns.empty()) state.selected_yurn = state.yurns.front().id;
        remember_selection(state);
        if (state.selected_yurn) send_open_chat(state.api_commands, *state.selected_yurn);
    }
    save_settings(state.settings);
    state.pending_notice = std::string(yurn_deleted_text);
    compose_notice(state, now);
    return task;
}

void on_share_code_loaded(AppState& state, const ShareCodeLoaded& event) {
    if (!is_current(state, event.generation) || !dialog_is(state, members_dialog)) return;
    const ShareCode& code = event.share_code;
    if (code.invitation && (!state.selected_yurn || code.invitation->yurn_id != *state.selected_yurn)) return;
    state.share_code_id = code.current_id;
    state.shown_invitation = code.invitation;
    state.share_code_loaded = true;
    state.yurn_busy = false;
    state.yurn_status.clear();
}

void on_yurn_action_failed(AppState& state, const YurnActionFailed& event) {
    if (!is_current(state, event.generation)) return;
    state.yurn_busy = false;
    if (state.pending_deletion) state.pending_deletion->second.clear();
    state.yurn_status = event.sentence;
    state.share_code_loaded = false;
    state.shown_invitation.reset();
}

void on_bans_loaded(AppState& state, const BansLoaded& event) {
    if (!is_current(state, event.generation) || !dialog_is(state, members_dialog)) return;
    state.bans = event.bans;
    state.bans_loaded = true;
    state.yurn_busy = false;
}

void on_yurn_action_done(AppState& state, const YurnActionDone& event) {
    if (!is_current(state, event.generation)) return;
    state.yurn_busy = false;
    state.shown_invitation.reset();
    state.share_code_id.reset();
    state.share_code_loaded = false;
    state.yurn_status = std::string(updated_text);
    if (!state.selected_yurn) return;
    if (dialog_is(state, members_dialog)) {
        send_manage(state, YurnOperation::LoadShareCode);
        send_manage(state, YurnOperation::ListBans);
    } else {
        send_manage(state, YurnOperation::ListInvitations);
    }
}

void on_yurn_renamed(AppState& state, const YurnNameChanged& event) {
    if (!is_current(state, event.generation)) return;
    for (Yurn& yurn : state.yurns) {
        if (yurn.id == event.yurn.id) yurn.name = event.yurn.name;
    }
    state.yurn_name_input = event.yurn.name;
    state.yurn_busy = false;
    state.yurn_status = std::string(renamed_text);
}

void on_yurn_joined(AppState& state, const YurnJoined& event) {
    if (!is_current(state, event.generation)) return;
    if (!dialog_is(state, join_yurn_dialog) && !dialog_is(state, new_yurn_dialog)) return;
    const Yurn& joined = event.yurn;
    const bool busy_elsewhere = voice_status_snapshot(state.voice).in_voice || state.screen_status.active;
    if (busy_elsewhere) {
        if (!is_listed(state, joined.id)) state.yurns.push_back(joined);
        state.yurn_busy = false;
        state.open_dialog.reset();
        state.pending_notice = std::string(yurn_joined_text);
        return;
    }
    state.selected_yurn = joined.id;
    remember_selection(state);
    if (!is_listed(state, joined.id)) state.yurns.push_back(joined);
    state.chat_room = ChatSnapshot{};
    state.follow_latest = true;
    state.composer.clear();
    reset_image_state(state);
    state.join_code.clear();
    state.yurn_busy = false;
    state.open_dialog.reset();
    send_open_chat(state.api_commands, joined.id);
}

// No message opens the invitation dialog, so these answers land only if one ever does.
void on_invitation_created(AppState& state, const InvitationCreated& event) {
    if (!dialog_is(state, invite_dialog)) return;
    state.shown_invitation = event.invitation;
    state.yurn_busy = false;
}

void on_invitations_loaded(AppState& state, const InvitationsLoaded& event) {
    if (!dialog_is(state, invite_dialog)) return;
    state.invitation_codes = event.invitations;
    state.invitation_codes_loaded = true;
    state.yurn_busy = false;
}

ui::Task update_yurns(AppState& state, AppMessage message, const UpdateContext& context) {
    YurnsMessage own = take_domain_message<AppDomain::Yurns>(std::move(message));
    const Instant now = context.now();
    return std::visit(
        [&](auto& m) -> ui::Task {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::SelectYurn>) {
                return select_yurn(state, m.yurn_id, now);
            } else if constexpr (std::is_same_v<M, msg::OpenYurnSettings>) {
                return open_yurn_settings(state, m.yurn_id, now);
            } else if constexpr (std::is_same_v<M, msg::CopyInvite>) {
                return copy_invite(state);
            } else if constexpr (std::is_same_v<M, msg::ConfirmYurnAction>) {
                if (!state.pending_yurn_action) return ui::Task::none();
                YurnAction action = std::move(state.pending_yurn_action->first);
                state.pending_yurn_action.reset();
                return app_update(state, msg::RunYurnAction{std::move(action)}, context);
            } else if constexpr (std::is_same_v<M, msg::RunYurnAction>) {
                if (m.action.operation == YurnOperation::Delete) return ui::Task::none();
                run_yurn_action(state, std::move(m.action));
            } else if constexpr (std::is_same_v<M, msg::OpenYurnMembers>) {
                open_yurn_members(state);
            } else if constexpr (std::is_same_v<M, msg::OpenCreateYurn>) {
                open_create_yurn(state);
            } else if constexpr (std::is_same_v<M, msg::OpenJoinYurn>) {
                open_create_yurn(state);
                state.open_dialog = std::string(join_yurn_dialog);
            } else if constexpr (std::is_same_v<M, msg::YurnNameChanged>) {
                state.yurn_name_input = std::move(m.text);
            } else if constexpr (std::is_same_v<M, msg::JoinCodeChanged>) {
                state.join_code = extract_join_code(m.text);
            } else if constexpr (std::is_same_v<M, msg::JoinYurn>) {
                std::string code = trim_unicode_whitespace(state.join_code);
                if (!state.yurn_busy && !code.empty()) {
                    state.yurn_busy = true;
                    state.yurn_status = std::string(joining_text);
                    send_join_by_code(state.api_commands, std::move(code), state.yurn_dialog_generation);
                }
            } else if constexpr (std::is_same_v<M, msg::CreateYurn>) {
                std::string name = trim_unicode_whitespace(state.yurn_name_input);
                if (!name.empty()) {
                    (void)state.api_commands.try_send(CreateYurn{std::move(name)});
                    state.open_dialog.reset();
                }
            } else if constexpr (std::is_same_v<M, msg::SaveYurnName>) {
                save_yurn_name(state);
            } else if constexpr (std::is_same_v<M, msg::AskYurnAction>) {
                state.pending_yurn_action = std::make_pair(std::move(m.action), std::move(m.question));
            } else if constexpr (std::is_same_v<M, msg::CancelYurnAction>) {
                state.pending_yurn_action.reset();
            } else if constexpr (std::is_same_v<M, msg::YurnSettingsTab>) {
                state.yurn_settings_tab = m.tab;
                state.pending_yurn_action.reset();
            } else if constexpr (std::is_same_v<M, msg::ToggleYurnAdvanced>) {
                state.yurn_advanced_open = !state.yurn_advanced_open;
            } else {
                static_assert(!sizeof(M), "Yurns variant without a handler");
            }
            compose_notice(state, now);
            return ui::Task::none();
        },
        own);
}

ui::Task guard_yurn_deletion(AppState& state, AppMessage message, const UpdateContext&) {
    YurnDeletionMessage own = take_domain_message<AppDomain::YurnDeletion>(std::move(message));
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::BeginYurnDeletion>) {
                if (!owns_selected_yurn(state) || state.yurn_busy || !dialog_is(state, members_dialog)) return;
                if (state.selected_yurn) {
                    state.pending_deletion = std::make_pair(*state.selected_yurn, std::string());
                } else {
                    state.pending_deletion.reset();
                }
                state.pending_yurn_action.reset();
                state.yurn_status.clear();
            } else if constexpr (std::is_same_v<M, msg::DeletionTextChanged>) {
                if (state.yurn_busy || !state.pending_deletion) return;
                state.pending_deletion->second = truncate_chars(m.text, 64);
            } else if constexpr (std::is_same_v<M, msg::CancelYurnDeletion>) {
                if (!state.yurn_busy) state.pending_deletion.reset();
            } else if constexpr (std::is_same_v<M, msg::ConfirmYurnDeletion>) {
                if (!deletion_ready(state)) return;
                // Fresh copies: a session that started since the last tick still blocks.
                const bool blocked = voice_status_snapshot(state.voice).in_voice ||
                                     screen_status_snapshot(state.screen).active ||
                                     server_audio_test_running(state.server_test) ||
                                     state.pending_voice_move.has_value();
                if (blocked) {
                    state.yurn_status = std::string(deletion_blocked_text);
                    return;
                }
                ++state.yurn_dialog_generation;
                state.yurn_busy = true;
                state.yurn_status = std::string(deleting_text);
                send_manage_yurn(state.api_commands, YurnAction{YurnOperation::Delete, std::nullopt},
                                 state.pending_deletion->first, state.yurn_dialog_generation);
            } else {
                static_assert(!sizeof(M), "deletion variant without a handler");
            }
        },
        own);
    return ui::Task::none();
}

}  // namespace yurn
