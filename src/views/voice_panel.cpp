#include "views/voice_panel.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "application/communication_domain.hpp"
#include "audio/device_resolution.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/icons.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/slider.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit/wrapping_row.hpp"
#include "util/status_text.hpp"
#include "views/shared_pieces.hpp"

namespace yurn {
namespace {

using ui::Alignment;
using ui::Length;
using ui::Padding;

constexpr float tooltip_gap = 5;

bool is_own(const AppState& state, const Participant& person) {
    return state.user && person.user_id == state.user->id;
}

ParticipantVolume volume_of(const AppState& state, const std::string& user_id) {
    const auto found = state.participant_volumes.find(user_id);
    return found == state.participant_volumes.end() ? ParticipantVolume{} : found->second;
}

ui::Element with_tip(ui::Element content, std::string tip, ui::TooltipSide side, float size, float padding) {
    return ui::tooltip(std::move(content), ui::text(std::move(tip)).size(size).line_height(1.3F), side)
        .gap(tooltip_gap)
        .padding(Padding(padding))
        .style(deep_surface_style);
}

ui::Element join_frame(const AppState& state) {
    const bool moving = state.pending_voice_move.has_value();
    const bool in_voice = shows_in_voice(state);
    std::string label = moving ? "Cancel move" : in_voice ? "Leave voice" : "Join voice";
    const Icon kind = moving || in_voice ? Icon::HangUp : Icon::JoinCall;
    Press press;
    if (state.selected_yurn) {
        press = moving || in_voice ? Press(AppMessage{msg::LeaveVoice{}}) : Press(AppMessage{msg::JoinVoice{}});
    }
    auto button = icon_text_button(std::move(label), std::move(press), true, kind, moving || in_voice);
    // The frame takes the button's size, and the button fills the panel's width.
    auto frame = ui::container(std::move(button))
                     .width(Length::fill())
                     .style(voice_status_frame_style(state.voice_status.status));
    return ui::container(std::move(frame)).width(Length::fill()).align_x(Alignment::Center);
}

// The person's own mute, for this user only.
ui::Element mute_cell(const Participant& person, bool muted) {
    auto content = icon(muted ? Icon::HeadphonesOff : Icon::Headphones, 17, 1.0F);
    auto button = ui::button(ui::Element(std::move(content)))
                      .padding(Padding(5))
                      .width(28)
                      .height(32)
                      .style(voice_toggle_style(muted))
                      .on_press(AppMessage{msg::ToggleParticipantMute{person.user_id}});
    std::string tip = std::string(muted ? "Unmute" : "Mute") + " " + person.name + " for you";
    return ui::container(with_tip(std::move(button), std::move(tip), ui::TooltipSide::Left, 11, 8))
        .width(28)
        .height(64)
        .center();
}

ui::Element volume_cell(const Participant& person, ParticipantVolume volume) {
    const std::uint16_t shown = std::min(volume.volume, max_voice_volume);
    auto slider = ui::vertical_slider(0, max_voice_volume, shown,
                                      [user_id = person.user_id](float value) {
                                          const float clamped = std::clamp(std::round(value), 0.0F,
                                                                           static_cast<float>(max_voice_volume));
                                          return AppMessage{msg::ParticipantVolumeChanged{
                                              user_id, static_cast<std::uint16_t>(clamped)}};
                                      })
                      .step(5)
                      .width(14)
                      .height(46)
                      .style(voice_slider_style);
    auto label = ui::text(std::to_string(volume.volume) + "%")
                     .size(9)
                     .line_height(1.3F)
                     .color(theme_colour(volume.muted ? "text.muted" : "text.ink"));
    auto column = ui::column({std::move(slider), std::move(label)}).spacing(4).width(28).align_x(Alignment::Center);
    return ui::container(with_tip(std::move(column), "Volume for you", ui::TooltipSide::Left, 11, 8))
        .width(28)
        .height(64)
        .center();
}

ui::Element person_tile(const AppState& state, const Participant& person) {
    const VoiceStatus& voice = state.voice_status;
    const bool own = is_own(state, person);
    bool speaking = false;
    bool problem = false;
    if (own) {
        // The own ring follows the local microphone, never a silenced one.
        speaking = voice.connected && voice.capture && !voice.microphone_muted && !voice.deafened && voice.speaking;
        problem = status_is_problem(voice.status);
    } else {
        const auto& speakers = state.voice_roster.speaking_user_ids;
        speaking = std::find(speakers.begin(), speakers.end(), person.user_id) != speakers.end();
    }
    ui::Element head = avatar(person.name, 46, speaking, problem);
    if (!own && voice.connected) {
        const ParticipantVolume volume = volume_of(state, person.user_id);
        head = ui::row({std::move(head), mute_cell(person, volume.muted), volume_cell(person, volume)})
                   .spacing(4)
                   .align_y(Alignment::Center);
    }
    auto name = ui::text(person.name).font("Noto Sans", ui::FontWeight::Medium).size(13).line_height(1.3F);
    auto column = ui::column({std::move(head), std::move(name)}).spacing(7).width(Length::fill()).align_x(Alignment::Center);
    return ui::container(std::move(column)).width(Length::fill()).padding(Padding(8)).style(voice_person_style());
}

ui::Element people_list(const AppState& state) {
    const std::vector<Participant> people = voice_panel_people(state);
    std::vector<ui::Element> tiles;
    tiles.reserve(people.size() + 1);
    for (const Participant& person : people) tiles.push_back(person_tile(state, person));
    // A room that was never reported says so; a reported empty room stays quiet.
    if (people.empty() && state.voice_roster.yurn_id.empty()) {
        tiles.push_back(ui::text("Voice status unavailable").size(11).line_height(1.3F).color(theme_colour("text.muted")));
    }
    auto column = ui::column(std::move(tiles)).spacing(12).width(Length::fill()).align_x(Alignment::Center);
    auto centred = ui::container(std::move(column)).width(Length::fill()).align_x(Alignment::Center);
    // The bar keeps a lane of its own: over the tiles it would cover the volume sliders.
    return ui::scrollable(std::move(centred)).vertical(ui::Scrollbar().spacing(0)).width(Length::fill()).height(Length::fill());
}

ui::Element toolbar(const AppState& state, bool compact) {
    const VoiceStatus& voice = state.voice_status;
    const VoiceControlHover& hover = state.voice_control_hover;
    const auto hovered = [&](std::uint8_t slot) { return hover.present != 0 && hover.control == slot; };
    const ToolbarHoverFn on_hover = voice_toolbar_hover();

    const bool mic_off = voice.microphone_muted || voice.deafened;
    auto microphone = voice_toolbar_button(mic_off ? Icon::MicrophoneOff : Icon::MicrophoneOn,
                                           Press(AppMessage{msg::ToggleMicrophone{}}), voice.connected && !voice.deafened,
                                           mic_off, voice.microphone_muted ? "Unmute microphone" : "Mute microphone", 0,
                                           hovered(0), on_hover);
    auto deafen = voice_toolbar_button(voice.deafened ? Icon::HeadphonesOff : Icon::Headphones,
                                       Press(AppMessage{msg::ToggleDeafen{}}), voice.connected, voice.deafened,
                                       voice.deafened ? "Undeafen" : "Deafen", 1, hovered(1), on_hover);

    ui::Element sliders = voice_toolbar_icon_style(Icon::Sliders, 20, true, false);
    ui::Element presets_content =
        compact ? ui::Element(ui::container(std::move(sliders)).width(40).height(40).center())
                : ui::Element(ui::container(ui::row({std::move(sliders), ui::text("Presets").size(13).line_height(1.3F)})
                                                .spacing(6)
                                                .align_y(Alignment::Center))
                                  .width(108)
                                  .height(40)
                                  .center());
    auto presets = ui::button(std::move(presets_content))
                       .padding(Padding(0))
                       .style(voice_toggle_style(false))
                       .on_press(AppMessage{msg::NewSetup{}});
    auto presets_tipped = with_tip(std::move(presets), "Audio presets", ui::TooltipSide::Top, 12, 10);

    auto row = ui::row({std::move(microphone), std::move(deafen), std::move(presets_tipped)})
                   .spacing(10)
                   .align_y(Alignment::Center);
    const auto edge = [] {
        return ui::container(ui::space()).width(Length::fill()).height(1).style(toolbar_edge_style());
    };
    // 8 at the sides: two 40 px buttons and the presets button with their spacings are 208 (140
    // compact) wide, which 12 at each side of the panel's 228 (156) would not hold.
    auto bar = ui::container(std::move(row)).width(Length::fill()).padding(Padding(12, 8)).align_x(Alignment::Center);
    return ui::container(ui::column({edge(), std::move(bar), edge()}))
        .width(Length::fill())
        .style(voice_toolbar_surface_style());
}

ui::Element setup_buttons(const AppState& state) {
    const Saved& saved = state.settings.settings;
    const std::string os_default(os_default_device_key);
    std::vector<ui::Element> buttons;
    buttons.push_back(voice_panel_icon_button(
        Icon::SystemOutput, Press(AppMessage{msg::OsDefaultSelected{}}),
        saved.os_default && uses_audio_setup(state.voice, os_default, os_default),
        "OS Default \u00b7 System input \u2192 System output"));
    for (std::size_t i = 0; i < saved.presets.size(); ++i) {
        const Preset& preset = saved.presets[i];
        if (is_sample_preset(preset)) continue;  // the index still counts it
        const std::string input = preset.input_id.value_or(unresolved_input_key());
        const std::string output = preset.output_id.value_or(unresolved_output_key());
        const bool selected = !saved.os_default && saved.selected == i && uses_audio_setup(state.voice, input, output);
        buttons.push_back(voice_panel_icon_button(static_cast<Icon>(std::min<std::uint64_t>(preset.icon, kIconCount)),
                                                  Press(AppMessage{msg::SetupSelected{i}}), selected,
                                                  preset.name + " \u00b7 " + preset.mic + " \u2192 " + preset.output));
    }
    return ui::container(ui::wrapping_row(std::move(buttons)).spacing(8).line_spacing(8).width(Length::fill()))
        .width(Length::fill())
        .padding(Padding(12));
}

}  // namespace

std::vector<Participant> voice_panel_people(const AppState& state) {
    std::vector<Participant> people = state.voice_roster.participants;
    if (!state.user) return people;
    const VoiceStatus& voice = state.voice_status;
    const auto own = [&](const Participant& p) { return p.user_id == state.user->id; };
    if (voice.connected && std::none_of(people.begin(), people.end(), own)) {
        people.push_back(Participant{state.user->id, "", state.user->name, "connected",
                                     voice.microphone_muted ? "muted" : "unmuted"});
    }
    std::stable_partition(people.begin(), people.end(), own);
    return people;
}

ui::Element voice_panel(const AppState& state, bool compact) {
    auto main = ui::container(ui::column({join_frame(state), people_list(state),
                                          audio_device_status_line(AudioDeviceReading{state.audio_device.preparing,
                                                                                       state.audio_device.text})})
                                  .spacing(12)
                                  .width(Length::fill())
                                  .height(Length::fill()))
                    .width(Length::fill())
                    .height(Length::fill())
                    .padding(Padding(12));
    return ui::container(ui::column({std::move(main), toolbar(state, compact), setup_buttons(state)})
                             .spacing(0)
                             .width(Length::fill())
                             .height(Length::fill()))
        .width(compact ? 156 : 228)
        .height(Length::fill())
        .style(voice_glass_style());
}

}  // namespace yurn
