#include "application/account_domain.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "application/domains.hpp"
#include "application/notices.hpp"
#include "application/ownership.hpp"
#include "application/yurns_domain.hpp"
#include "service/api_worker.hpp"
#include "shell/settings_file.hpp"
#include "util/sha256.hpp"

namespace yurn {
namespace {

// The worker reads the flag when it takes the command, so the flag is written first. False when
// no worker will ever answer: the origin was refused at start, or the worker has ended.
bool send_account_command(AppState& state, ApiCommand command) {
    if (state.origin_refusal) return false;
    return state.api_commands.try_send(std::move(command)) == TrySend::Sent;
}

// Nothing waits for a worker that is gone: the command is answered at once, with the refused
// origin's sentence when that is why, else with `otherwise`.
void answer_without_worker(AppState& state, std::string otherwise) {
    state.checking_session = false;
    state.signing_in = false;
    state.account_status = state.origin_refusal ? *state.origin_refusal : std::move(otherwise);
}

void forget_account(AppState& state) {
    state.user.reset();
    state.participant_volumes.clear();
    state.yurns.clear();
}

// Gives the new account its own audio setups; true when the owner changed.
bool attach_audio_profile(Saved& settings, const std::string& key) {
    if (settings.audio_owner == key) return false;
    sync_owner_profile(settings);
    if (auto found = settings.audio_profiles.find(key); found != settings.audio_profiles.end()) {
        const AudioProfile profile = found->second;
        settings.presets = profile.presets;
        settings.selected = profile.selected;
        settings.os_default = profile.os_default;
    } else if (settings.audio_owner || settings.legacy_audio_claimed) {
        settings.presets.clear();
        settings.selected = 0;
        settings.os_default = true;
    }
    // Otherwise this is the first account the installation sees: it takes over the setups
    // made before any sign-in.
    settings.legacy_audio_claimed = true;
    settings.audio_owner = key;
    normalize_settings(settings);
    sync_owner_profile(settings);
    return true;
}

}  // namespace

std::string last_yurn_key(std::string_view service_origin, std::string_view user_id) {
    std::string key(service_origin);
    key += '|';
    key += user_id;
    return key;
}

std::string audio_owner_key(std::string_view service_origin, std::string_view user_id) {
    std::string bytes = "windows";
    bytes += '\0';
    bytes += service_origin;
    bytes += '\0';
    bytes += user_id;
    return sha256_hex(bytes);
}

void reset_account_state(AppState& state) {
    state.context_menu.reset();
    reset_notices(state.notices);
    state.pending_notice.clear();
    reset_yurn_bound_state(state);
    state.presence.clear();
    // The device checks stop through their thread's handle once it takes commands.
    state.mic_test_running = false;
    if (release_audio_owner(state.settings.settings)) save_settings(state.settings);
}

void on_browser_opened(AppState& state) {
    state.signing_in = true;
    state.account_status = std::string(finish_in_browser_text);
}

void on_signed_in(AppState& state, User user, std::vector<Yurn> yurns, std::string text) {
    if (!state.user || state.user->id != user.id) state.participant_volumes.clear();

    const bool owner_changed =
        attach_audio_profile(state.settings.settings, audio_owner_key(state.service_origin, user.id));
    state.user = std::move(user);
    if (owner_changed) {
        state.editing_setup.reset();
        state.setup_name.clear();
        state.settings_open = false;
        apply_audio_setup(state);
        save_settings(state.settings);
    }
    state.yurns = std::move(yurns);

    const bool keeps_selection = state.selected_yurn && find_yurn(state.yurns, *state.selected_yurn) != nullptr;
    if (!keeps_selection) {
        if (state.selected_yurn) {
            leave_voice(state.voice);
            state.voice_roster = VoiceRoster{};
            ++state.yurn_dialog_generation;
            reset_yurn_management(state);
            state.open_dialog.reset();
            state.yurn_busy = false;
        }
        std::optional<std::string> chosen;
        const auto& last = state.settings.settings.last_yurns;
        if (auto found = last.find(last_yurn_key(state.service_origin, state.user->id));
            found != last.end() && find_yurn(state.yurns, found->second) != nullptr) {
            chosen = found->second;
        } else if (!state.yurns.empty()) {
            chosen = state.yurns.front().id;
        }
        state.selected_yurn = std::move(chosen);
        remember_last_yurn(state.settings, state.service_origin, state.user->id, state.selected_yurn);
        state.follow_latest = true;
        state.chat_room = ChatSnapshot{};
        if (state.selected_yurn) send_open_chat(state.api_commands, *state.selected_yurn);
    }
    state.signing_in = false;
    // Why the login is not kept (no Secret Service, say) goes to the window once, not only to
    // standard error: the sign-in screen promised that it would stay saved.
    if (!text.empty() && text != state.account_status) state.pending_notice = text;
    state.account_status = std::move(text);
}

void on_signed_out(AppState& state, std::string text) {
    forget_account(state);
    state.signing_in = false;
    state.account_status = std::move(text);
    reset_account_state(state);
}

ui::Task update_account(AppState& state, AppMessage message, const UpdateContext& context) {
    AccountMessage own = take_domain_message<AppDomain::Account>(std::move(message));
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::SignIn>) {
                if (state.signing_in || state.checking_session) return;
                std::string before = state.account_status;
                state.sign_out_flag->store(false);
                state.signing_in = true;
                state.checking_session = true;
                state.account_status = std::string(opening_browser_text);
                if (!send_account_command(state, StartSignIn{})) answer_without_worker(state, std::move(before));
            } else if constexpr (std::is_same_v<M, msg::CancelSignIn>) {
                std::string before = state.account_status;
                state.sign_out_flag->store(true);
                state.signing_in = false;
                state.checking_session = true;
                state.account_status = std::string(cancelling_sign_in_text);
                if (!send_account_command(state, CancelSignIn{})) answer_without_worker(state, std::move(before));
            } else if constexpr (std::is_same_v<M, msg::CheckSession>) {
                std::string before = state.account_status;
                state.sign_out_flag->store(false);
                state.checking_session = true;
                state.account_status = std::string(checking_session_text);
                if (!send_account_command(state, CheckSession{})) answer_without_worker(state, std::move(before));
            } else if constexpr (std::is_same_v<M, msg::SignOut>) {
                leave_voice(state.voice);
                state.sign_out_flag->store(true);
                const bool sent = send_account_command(state, SignOut{});
                forget_account(state);
                reset_account_state(state);
                state.checking_session = true;
                state.account_status = std::string(signing_out_text);
                if (!sent) answer_without_worker(state, std::string(kSignedOutUnconfirmedText));
            } else {
                static_assert(!sizeof(M), "account variant without a handler");
            }
        },
        own);
    compose_notice(state, context.now());
    return ui::Task::none();
}

}  // namespace yurn
