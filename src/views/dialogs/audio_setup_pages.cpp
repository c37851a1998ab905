// The settings dialog's audio pages: the setup list and editor, and the local device checks.

#include <string>
#include <utility>
#include <vector>

#include "application/app_message.hpp"
#include "application/audio_settings.hpp"
#include "records/settings_records.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/progress_bar.hpp"
#include "toolkit/text_input.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit/wrapping_row.hpp"
#include "views/dialogs/dialog_pieces.hpp"
#include "views/dialogs/settings_dialog.hpp"
#include "views/shared_pieces.hpp"

namespace yurn {
namespace {

using ui::Alignment;
using ui::Length;
using Elements = std::vector<ui::Element>;

struct QuickSlotIcon {
    const char* label;
    Icon icon;
};
constexpr QuickSlotIcon quick_slot_icons[] = {
    {"Headset", Icon::Headset},
    {"Headphones + desk mic", Icon::DeskMicrophone},
    {"Speakers", Icon::Speakers},
    {"Speaker + mic", Icon::SpeakerMicrophone},
};

ui::Element small_text(std::string text, float size) {
    return ui::text(std::move(text)).size(size).line_height(1.3F).color(muted_text());
}

ui::Element setup_row(const Preset& setup, std::uint64_t index) {
    auto names = ui::column({ui::text(setup.name).size(13).line_height(1.3F),
                             small_text(setup.mic + " \u2192 " + setup.output, 10)})
                     .spacing(5)
                     .width(Length::fill());
    auto content = ui::row({icon_element(static_cast<std::uint32_t>(std::min<std::uint64_t>(setup.icon, kIconCount)), 36),
                            std::move(names)})
                       .spacing(12)
                       .align_y(Alignment::Center)
                       .width(Length::fill());
    auto open = ui::button(std::move(content))
                    .width(Length::fill())
                    .padding(ui::Padding{5, 10, 5, 10})
                    .on_press(AppMessage{msg::EditSetup{index}});
    auto row = ui::row({std::move(open), text_button("Delete setup", AppMessage{msg::DeleteSetup{index}}, 110, true)})
                   .spacing(12)
                   .align_y(Alignment::Center)
                   .width(Length::fill());
    return ui::container(std::move(row)).width(Length::fill()).padding(12).style(picker_frame_style());
}

ui::Element setup_list(const AppState& state) {
    Elements rows;
    const std::vector<Preset>& setups = state.settings.settings.presets;
    for (std::size_t i = 0; i < setups.size(); ++i) {
        if (!is_sample_preset(setups[i])) rows.push_back(setup_row(setups[i], i));
    }
    if (rows.empty()) rows.push_back(small_text("No saved setups yet. OS Default is ready.", 12));
    return ui::column(std::move(rows)).spacing(8).width(Length::fill());
}

std::vector<DeviceOption> options_of(const std::vector<Choice>& choices) {
    std::vector<DeviceOption> options;
    options.reserve(choices.size());
    for (const Choice& c : choices) options.push_back(DeviceOption{c.id, c.name});
    return options;
}

ui::Element device_column(std::string label, ui::Element list) {
    return ui::column({small_text(std::move(label), 12), std::move(list)}).spacing(8).width(Length::fill());
}

ui::Element device_pickers(const AppState& state) {
    auto input = device_column("Audio input", device_choice_list(options_of(state.audio_checks.inputs), state.setup_input_key,
                                                                 state.setup_input_label, input_device_message));
    auto output = device_column("Audio output", device_choice_list(options_of(state.audio_checks.outputs),
                                                                   state.setup_output_key, state.setup_output_label,
                                                                   output_device_message));
    if (settings_narrow(state.main_window_size.width)) {
        return ui::column({std::move(input), std::move(output)}).spacing(16).width(Length::fill());
    }
    return ui::row({std::move(input), std::move(output)}).spacing(16).width(Length::fill());
}

ui::Element icon_choices(const AppState& state) {
    Elements buttons;
    for (const QuickSlotIcon& choice : quick_slot_icons) {
        const std::uint64_t number = icon_index(choice.icon);
        buttons.push_back(settings_icon_button(choice.icon, AppMessage{msg::SetupIconChosen{number}},
                                               state.setup_icon == number, choice.label));
    }
    return ui::wrapping_row(std::move(buttons)).spacing(12).line_spacing(12).width(Length::fill());
}

bool devices_ready(const AppState& state) { return !state.audio_device.preparing; }

std::string server_test_hint(const AppState& state) {
    if (state.voice_status.in_voice) return "Leave voice chat before starting a server test.";
    if (!state.selected_yurn) return "Select a Yurn before starting a server test.";
    if (state.server_test_status.active) return "Stop the current test and wait for cleanup before starting another.";
    return "Tests use the input and output selected in Audio presets; saving a setup is optional.";
}

ui::Element server_test_button(const AppState& state) {
    if (state.server_test_status.active) return text_button("Stop server test", AppMessage{msg::StopAudioTests{}}, 150);
    const bool may_start = devices_ready(state) && !state.voice_status.in_voice && !state.screen_status.active &&
                           state.selected_yurn.has_value();
    return text_button("Start server test", may_start ? Press(AppMessage{msg::StartServerAudioTest{}}) : Press(), 150);
}

// The status record has no success flag of its own: returned audio arriving is the success.
ui::Element server_test_status_line(const ServerAudioTestStatus& status) {
    return ui::text(status.text)
        .size(12)
        .line_height(1.3F)
        .color(theme_colour(status.receiving ? "status.success" : "text.muted"));
}

ui::Element meter(float level) {
    return ui::ProgressBar(0, 1, level_meter_value(level)).width(Length::fill()).height(6);
}

// This platform switches the program's own crash reports (where it failed and its call stack),
// written into the dump folder; there are no system dumps to switch.
ui::Element crash_report_section(const AppState& state) {
    Elements items;
    items.push_back(divider_rule());
    items.push_back(dialog_heading("Crash reports", 15));
    items.push_back(small_text("A crash report holds where Yurn failed and its call stack, and stays on this PC in the "
                               "dump folder. Nothing is uploaded. Keeps up to 3 reports.",
                               12));
    if (state.crash_dump_busy) {
        items.emplace_back(ui::text("Changing the crash report setting\u2026").size(12).line_height(1.3F));
    } else {
        Elements buttons;
        buttons.push_back(text_button("Enable crash reports", AppMessage{msg::SetCrashDumps{true}}, 198));
        buttons.push_back(text_button("Disable crash reports", AppMessage{msg::SetCrashDumps{false}}, 180));
        items.emplace_back(ui::wrapping_row(std::move(buttons)).spacing(8).line_spacing(8).width(Length::fill()));
    }
    items.push_back(text_button("Open dump folder", AppMessage{msg::OpenDumpFolder{}}, 160));
    return ui::column(std::move(items)).spacing(12).width(Length::fill());
}

}  // namespace

std::vector<ui::Element> audio_presets_page(const AppState& state) {
    Elements out;
    out.push_back(dialog_heading("Audio presets", 16));
    out.push_back(dialog_hint("Select a setup to test or edit. Start with OS Default to save a new setup."));
    out.push_back(setup_list(state));
    out.push_back(text_button("OS Default", AppMessage{msg::NewSetup{}}, 140));
    out.push_back(divider_rule());
    out.push_back(small_text("Name", 12));
    out.emplace_back(ui::TextInput("Setup name", state.setup_name)
                         .id(std::string(setup_name_input_id))
                         .on_input(setup_name_message)
                         .size(13)
                         .padding(12)
                         .style(input_style));
    out.push_back(device_pickers(state));
    out.push_back(small_text("Quick-slot icon", 12));
    out.push_back(icon_choices(state));
    out.emplace_back(ui::text(state.audio_settings_status).size(12).line_height(1.3F).color(theme_colour("form.error")));
    out.emplace_back(ui::row({text_button("Save setup", AppMessage{msg::SaveSetup{}}, 130)}).spacing(12));
    out.push_back(audio_device_status_line(AudioDeviceReading{state.audio_device.preparing, state.audio_device.text}));
    return out;
}

std::vector<ui::Element> tests_page(const AppState& state) {
    const Snapshot& checks = state.audio_checks;
    const bool server_active = state.server_test_status.active;
    Elements out;
    out.push_back(dialog_heading("Local device checks", 15));
    out.push_back(small_text("Active: " + checks.input_name + " \u2192 " + checks.output_name, 11));
    Elements buttons;
    buttons.push_back(text_button("Refresh", AppMessage{msg::RefreshAudioDevices{}}, 78));
    buttons.push_back(text_button("Test mic (10s)", AppMessage{msg::StartMicrophoneTest{}}, 125));
    buttons.push_back(text_button("Test output", AppMessage{msg::StartOutputTest{}}, 105));
    buttons.push_back(server_active ? text_button("Local tests paused", Press(), 125)
                                    : text_button("Stop test", AppMessage{msg::StopAudioTests{}}, 85));
    out.emplace_back(ui::wrapping_row(std::move(buttons)).spacing(8).line_spacing(8).width(Length::fill()));
    out.push_back(small_text("Server loopback \u00b7 about 1-second delay \u00b7 headphones \u00b7 20-second limit", 11));
    out.push_back(small_text(server_test_hint(state), 11));
    out.push_back(server_test_button(state));
    out.push_back(server_test_status_line(state.server_test_status));
    out.push_back(meter(state.server_test_status.level));
    out.push_back(meter(checks.level));
    out.push_back(small_text(checks.error.empty() ? checks.status : checks.error, 11));
    out.push_back(text_button("Copy voice diagnostics", AppMessage{msg::CopyVoiceDiagnostics{}}, 198));
    out.push_back(crash_report_section(state));
    return out;
}

}  // namespace yurn
