#include "views/shared_pieces.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include "theme/styles.hpp"
#include "toolkit/widgets.hpp"
#include "util/clock.hpp"

namespace yurn {

// ---- text fields

ui::TextInput text_field(std::string placeholder, std::string value) {
    return ui::text_input(std::move(placeholder), std::move(value))
        .width(ui::Length::fill())
        .padding(ui::Padding(5))
        .line_height(ui::LineHeight::relative(1.3F));
}

ui::TextInputStyleFn input_style_callback() {
    return [](ui::TextInputStatus status) { return input_style(status); };
}

ui::ScrollableStyleFn scrollbar_style_callback() {
    return [](ui::ScrollableStatus status) { return scrollbar_style(status); };
}

// ---- audio device choices

DeviceChoices device_choices(const std::vector<DeviceOption>& options, std::string_view selected_key,
                             std::string_view fallback_name) {
    DeviceChoices choices{options, 0};
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].key == selected_key) {
            choices.selected = i;
            return choices;
        }
    }
    choices.options.push_back({std::string(selected_key), std::string(fallback_name) + " (unavailable)"});
    choices.selected = choices.options.size() - 1;
    return choices;
}

ui::PickList device_choice_list(const std::vector<DeviceOption>& options, std::string_view selected_key,
                                std::string_view fallback_name, DeviceSelectFn on_select) {
    DeviceChoices choices = device_choices(options, selected_key, fallback_name);
    std::vector<std::string> labels;
    labels.reserve(choices.options.size());
    for (const DeviceOption& o : choices.options) labels.push_back(o.label);
    auto shown = std::make_shared<const std::vector<DeviceOption>>(std::move(choices.options));
    auto select = [shown, fn = std::move(on_select)](std::size_t i) {
        return ui::Message::of(fn(shown->at(i)));
    };
    return ui::PickList(std::move(labels), choices.selected, std::move(select))
        .width(ui::Length::fill())
        .text_size(12)
        .padding(ui::Padding(10))
        .style(pick_list_style)
        .menu_style(menu_style);
}

// ---- the audio device status line

std::string_view device_spinner_frame(std::int64_t unix_ms) {
    static constexpr std::array<std::string_view, 4> kFrames = {"\u25d0", "\u25d3", "\u25d1", "\u25d2"};
    if (unix_ms < 0) return kFrames[0];
    return kFrames[static_cast<std::size_t>((unix_ms / 150) % 4)];
}

ui::Element audio_device_status_line(const AudioDeviceReading& reading, std::int64_t unix_ms) {
    if (reading.text.empty()) return ui::Space(ui::Length::shrink(), ui::Length(0));
    const std::string spinner = reading.preparing ? std::string(device_spinner_frame(unix_ms)) : std::string();
    return ui::row({ui::text(spinner).size(15).line_height(1.3F), ui::text(reading.text).size(12).line_height(1.3F)})
        .spacing(8);
}

ui::Element audio_device_status_line(const AudioDeviceReading& reading) {
    return audio_device_status_line(reading, system_clock().unix_ms());
}

// ---- voice toolbar

AppMessage voice_toolbar_hover_message(std::optional<std::uint8_t> slot) {
    VoiceControlHover hover;
    hover.present = slot ? 1 : 0;
    hover.control = slot.value_or(0);
    return msg::VoiceControlHovered{hover};
}

ToolbarHoverFn voice_toolbar_hover() {
    return [](std::optional<std::uint8_t> slot) { return ui::Message::of(voice_toolbar_hover_message(slot)); };
}

// ---- choice list entries

ShareAudioChoice no_audio_label() { return {"No audio", std::nullopt}; }

// ---- message constructors

AppMessage media_search_message(std::string text) { return msg::MediaQueryChanged{std::move(text)}; }
AppMessage join_code_message(std::string text) { return msg::JoinCodeChanged{std::move(text)}; }
AppMessage open_link_message(std::string url) { return msg::OpenLink{std::move(url)}; }
AppMessage yurn_name_message(std::string text) { return msg::YurnNameChanged{std::move(text)}; }
AppMessage delete_confirmation_message(std::string text) { return msg::DeletionTextChanged{std::move(text)}; }
AppMessage sharing_style_message(ScreenContentHint hint) { return msg::ShareStyleChosen{hint}; }
AppMessage encoder_message(ScreenCodec codec) { return msg::ShareEncoderChosen{codec}; }
AppMessage playback_volume_message(std::uint16_t percent) { return msg::VoiceVolumeChanged{percent}; }
AppMessage capture_source_message(CaptureSource source) { return msg::ShareSourceChosen{std::move(source)}; }
AppMessage share_audio_app_message(std::optional<AudioApplication> application) {
    return msg::ShareAudioChosen{std::move(application)};
}
AppMessage shared_audio_volume_message(std::uint16_t percent) { return msg::SharedAudioVolumeChanged{percent}; }
AppMessage input_device_message(DeviceOption option) {
    return msg::SetupInputChosen{std::move(option.key), std::move(option.label)};
}
AppMessage output_device_message(DeviceOption option) {
    return msg::SetupOutputChosen{std::move(option.key), std::move(option.label)};
}
AppMessage setup_name_message(std::string text) { return msg::SetupNameChanged{std::move(text)}; }
AppMessage composer_message(std::string text) { return msg::ComposerChanged{std::move(text)}; }
AppMessage composer_paste_message(std::uint64_t start, std::uint64_t end) {
    return msg::PasteRequested{TextSelection{start, end}};
}
AppMessage composer_context_menu_message(std::uint64_t start, std::uint64_t end) {
    return msg::OpenComposerMenu{TextSelection{start, end}};
}

std::uint16_t slider_percent(float value) {
    if (!(value > 0)) return 0;
    if (value >= 65535.0F) return 65535;
    return static_cast<std::uint16_t>(std::lround(value));
}

}  // namespace yurn
