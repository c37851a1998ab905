#include "application/audio_settings.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "application/domains.hpp"
#include "application/interaction_domain.hpp"
#include "application/notices.hpp"
#include "application/router.hpp"
#include "application/ownership.hpp"
#include "application/voice_controller.hpp"
#include "application/yurns_domain.hpp"
#include "audio/device_status.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

std::vector<Preset>& presets(AppState& state) { return state.settings.settings.presets; }

bool in_voice_now(const AppState& state) { return voice_status_snapshot(state.voice).in_voice; }

bool server_test_running(const AppState& state) { return server_audio_test_running(state.server_test); }

std::size_t user_setup_count(const std::vector<Preset>& setups) {
    return static_cast<std::size_t>(std::count_if(setups.begin(), setups.end(),
                                                  [](const Preset& p) { return !is_sample_preset(p); }));
}

void reset_editor_devices(AppState& state) {
    state.setup_input_key = std::string(kOsDefaultKey);
    state.setup_output_key = std::string(kOsDefaultKey);
    state.setup_input_label = std::string(os_default_label);
    state.setup_output_label = std::string(os_default_label);
}

bool starts_unresolved(std::string_view key) { return key.starts_with("unresolved"); }

ui::Task focus_setup_name() { return ui::Task::focus(std::string(setup_name_input_id)); }

// False when the notices are not to be refreshed.
bool start_local_check(AppState& state, bool microphone) {
    if (audio_device_status().preparing) return false;
    if (state.voice_status.in_voice || server_test_running(state)) {
        // Posted by the next refresh, at the latest on the next poll tick.
        state.pending_notice = std::string(local_tests_refused_text);
        return false;
    }
    state.audio_check_commands.select_audio_pair(state.setup_input_key, state.setup_output_key);
    if (microphone) {
        state.audio_check_commands.start_microphone_test();
    } else {
        state.audio_check_commands.start_output_test();
    }
    return true;
}

bool start_server_test(AppState& state) {
    if (audio_device_status().preparing) return false;
    if (!state.settings_open || !state.user || in_voice_now(state) || server_test_running(state) ||
        state.screen_status.active) {
        return false;
    }
    if (!state.selected_yurn) {
        state.audio_settings_status = std::string(select_yurn_for_test_text);
        return true;
    }
    stop_audio_checks(state);
    start_server_audio_test(state.server_test, *state.selected_yurn, state.setup_input_key, state.setup_output_key);
    state.server_test_status = server_audio_test_status(state.server_test);
    state.server_test_active = state.server_test_status.active;
    return true;
}

ui::Task new_setup(AppState& state) {
    state.settings_page = 1;
    close_media_picker(state);
    stop_server_audio_test(state);
    stop_audio_checks(state);
    ++state.yurn_dialog_generation;
    reset_yurn_management(state);
    state.yurn_busy = false;
    state.open_dialog.reset();
    state.audio_settings_status.clear();
    state.settings_open = true;
    state.editing_setup.reset();
    state.setup_name.clear();
    reset_editor_devices(state);
    state.audio_check_commands.request_device_rescan();
    state.setup_icon = 0;
    return focus_setup_name();
}

ui::Task edit_setup(AppState& state, std::uint64_t index) {
    // An index that names no setup would leave the editor pointing at nothing.
    if (index >= presets(state).size()) return ui::Task::none();
    state.settings_page = 1;
    stop_server_audio_test(state);
    stop_audio_checks(state);
    state.audio_settings_status.clear();
    const Preset& setup = presets(state)[index];
    state.setup_input_key = setup.input_id.value_or(unresolved_input_key());
    state.setup_output_key = setup.output_id.value_or(unresolved_output_key());
    state.setup_name = setup.name;
    state.setup_input_label = setup.mic;
    state.setup_output_label = setup.output;
    state.setup_icon = setup.icon;
    state.editing_setup = index;
    preview_setup_devices(state, state.setup_input_key, state.setup_output_key);
    state.settings_open = true;
    return focus_setup_name();
}

// False when the notices are not to be refreshed.
bool save_setup(AppState& state) {
    std::vector<Preset>& setups = presets(state);
    if (state.editing_setup && *state.editing_setup >= setups.size()) {
        // The setup it named is gone: nothing is overwritten or appended in its place.
        state.editing_setup.reset();
        return true;
    }
    if (!state.editing_setup && user_setup_count(setups) >= max_user_setups) {
        state.audio_settings_status = std::string(setup_limit_text);
        return false;
    }
    Preset setup;
    setup.name = trim_unicode_whitespace(state.setup_name);
    setup.mic = trim_unicode_whitespace(state.setup_input_label);
    setup.output = trim_unicode_whitespace(state.setup_output_label);
    const bool valid = !setup.name.empty() && !setup.mic.empty() && !setup.output.empty() &&
                       !starts_unresolved(state.setup_input_key) && !starts_unresolved(state.setup_output_key);
    if (!valid) {
        state.audio_settings_status = std::string(setup_invalid_text);
        state.pending_notice = std::string(setup_invalid_text);
        return true;
    }
    setup.input_id = state.setup_input_key;
    setup.output_id = state.setup_output_key;
    setup.icon = state.setup_icon;
    if (state.editing_setup) {
        setups[*state.editing_setup] = std::move(setup);
    } else {
        setups.push_back(std::move(setup));
    }
    state.settings_open = false;
    state.pending_notice = std::string(setup_saved_text);
    save_settings(state.settings);
    return true;
}

ui::Task delete_edited_setup(AppState& state) {
    std::vector<Preset>& setups = presets(state);
    // The samples cannot be deleted, whichever way the request comes.
    if (state.editing_setup && *state.editing_setup < setups.size() && is_sample_preset(setups[*state.editing_setup])) {
        return ui::Task::none();
    }
    const std::optional<std::uint64_t> index = std::exchange(state.editing_setup, std::nullopt);
    if (!index || *index >= setups.size()) return ui::Task::none();
    Saved& saved = state.settings.settings;
    setups.erase(setups.begin() + static_cast<std::ptrdiff_t>(*index));
    if (saved.os_default || *index != saved.selected) {
        if (saved.selected > *index) --saved.selected;
        // A selection that named no setup already meant the default devices; clamped into range it
        // must keep meaning that, not turn into the last setup.
        if (saved.selected >= setups.size()) {
            saved.selected = setups.empty() ? 0 : setups.size() - 1;
            saved.os_default = true;
        }
    } else {
        saved.selected = 0;
        saved.os_default = true;
        apply_audio_setup(state);
    }
    save_settings(state.settings);
    state.setup_name.clear();
    reset_editor_devices(state);
    state.audio_settings_status.clear();
    state.pending_notice = std::string(setup_deleted_text);
    return ui::Task::none();
}

}  // namespace

std::pair<std::string, std::string> active_device_keys(const AppState& state) {
    const Saved& saved = state.settings.settings;
    if (saved.os_default || saved.selected >= saved.presets.size()) {
        return {std::string(kOsDefaultKey), std::string(kOsDefaultKey)};
    }
    const Preset& setup = saved.presets[saved.selected];
    return {setup.input_id.value_or(unresolved_input_key()),
            setup.output_id.value_or(unresolved_output_key())};
}

void preview_setup_devices(AppState& state, const std::string& input_key, const std::string& output_key) {
    if (in_voice_now(state)) {
        state.audio_check_commands.select_audio_pair(input_key, output_key);
    } else {
        state.audio_check_commands.prepare_audio_pair(input_key, output_key);
    }
}

void apply_audio_setup(AppState& state) {
    stop_server_audio_test(state);
    auto [input, output] = active_device_keys(state);
    set_shared_audio_output(state.screen, output, state.voice_status.deafened);
    select_voice_audio_setup(state.voice, input, output);
    state.audio_check_commands.select_audio_pair(input, output);
}

ui::Task update_audio_settings(AppState& state, AppMessage message, const UpdateContext& context) {
    auto own = take_domain_message<AppDomain::AudioSettings>(std::move(message));
    // The editor's openings, a refused check and a refused server test leave the notices alone.
    bool refresh = true;
    ui::Task task = std::visit(
        [&](auto& m) -> ui::Task {
            using M = std::decay_t<decltype(m)>;
            Saved& saved = state.settings.settings;
            if constexpr (std::is_same_v<M, msg::SettingsPageSelected>) {
                state.settings_page = m.page;
            } else if constexpr (std::is_same_v<M, msg::RefreshAudioDevices>) {
                state.audio_check_commands.request_device_rescan();
            } else if constexpr (std::is_same_v<M, msg::StartServerAudioTest>) {
                refresh = start_server_test(state);
            } else if constexpr (std::is_same_v<M, msg::StartMicrophoneTest> || std::is_same_v<M, msg::StartOutputTest>) {
                refresh = start_local_check(state, std::is_same_v<M, msg::StartMicrophoneTest>);
            } else if constexpr (std::is_same_v<M, msg::StopAudioTests>) {
                stop_server_audio_test(state);
                stop_audio_checks(state);
            } else if constexpr (std::is_same_v<M, msg::SetupInputChosen> || std::is_same_v<M, msg::SetupOutputChosen>) {
                stop_server_audio_test(state);
                stop_audio_checks(state);
                constexpr bool input = std::is_same_v<M, msg::SetupInputChosen>;
                (input ? state.setup_input_key : state.setup_output_key) = std::move(m.key);
                (input ? state.setup_input_label : state.setup_output_label) = std::move(m.label);
                preview_setup_devices(state, state.setup_input_key, state.setup_output_key);
            } else if constexpr (std::is_same_v<M, msg::OsDefaultSelected>) {
                saved.os_default = true;
                apply_audio_setup(state);
                save_settings(state.settings);
            } else if constexpr (std::is_same_v<M, msg::SetupSelected>) {
                saved.selected = m.index;
                saved.os_default = false;
                apply_audio_setup(state);
                auto [input, output] = active_device_keys(state);
                preview_setup_devices(state, input, output);
                state.pending_notice = std::string(setup_selected_text);
                save_settings(state.settings);
            } else if constexpr (std::is_same_v<M, msg::NewSetup>) {
                refresh = false;
                return new_setup(state);
            } else if constexpr (std::is_same_v<M, msg::EditSetup>) {
                refresh = false;
                return edit_setup(state, m.index);
            } else if constexpr (std::is_same_v<M, msg::SetupNameChanged>) {
                state.setup_name = std::move(m.text);
            } else if constexpr (std::is_same_v<M, msg::SetupIconChosen>) {
                state.setup_icon = m.icon;
            } else if constexpr (std::is_same_v<M, msg::SaveSetup>) {
                refresh = save_setup(state);
            } else if constexpr (std::is_same_v<M, msg::DeleteEditedSetup>) {
                return delete_edited_setup(state);
            } else if constexpr (std::is_same_v<M, msg::DeleteSetup>) {
                if (m.index >= saved.presets.size() || is_sample_preset(saved.presets[m.index])) return ui::Task::none();
                state.editing_setup = m.index;
                refresh = false;  // the dispatch of the deletion refreshes them
                return app_update(state, msg::DeleteEditedSetup{}, context);
            } else {
                static_assert(!sizeof(M), "audio settings variant without a handler");
            }
            return ui::Task::none();
        },
        own);
    if (refresh) compose_notice(state, context.now());
    return task;
}

}  // namespace yurn
