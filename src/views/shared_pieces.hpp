#pragma once
// Small pieces that several views share: the standard text field, the audio device choice list,
// the audio device status line, and the message constructors that turn a control's new value
// into the application message it stands for.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/app_message.hpp"
#include "application/screen_types.hpp"
#include "records/settings_records.hpp"  // is_sample_preset: the three built-in sample setups
#include "theme/buttons.hpp"
#include "toolkit/pick_list.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/text_input.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// ---- text fields

// A full-width input with the placeholder and the current value, padding 5, the default text size
// and font, line height 1.3; no id, no messages: callers add what they need.
ui::TextInput text_field(std::string placeholder, std::string value);

// The style callbacks that views hand to text fields and scrollables.
ui::TextInputStyleFn input_style_callback();
ui::ScrollableStyleFn scrollbar_style_callback();

// ---- audio device choices

// One entry of a device list: the key a setup stores and the name shown.
struct DeviceOption {
    std::string key;
    std::string label;
    bool operator==(const DeviceOption&) const = default;
};

// What the list shows: the options and, when none has the selected key, one more entry for the
// stored device, "<fallback> (unavailable)", so that it stays visible and selected.
struct DeviceChoices {
    std::vector<DeviceOption> options;
    std::size_t selected = 0;
};
DeviceChoices device_choices(const std::vector<DeviceOption>& options, std::string_view selected_key,
                             std::string_view fallback_name);

using DeviceSelectFn = std::function<AppMessage(DeviceOption)>;

// A fill-width pick list of the choices, text size 12, padding 10, no placeholder.
ui::PickList device_choice_list(const std::vector<DeviceOption>& options, std::string_view selected_key,
                                std::string_view fallback_name, DeviceSelectFn on_select);

// ---- the audio device status line

// The audio devices' status as the audio engine reports it.
struct AudioDeviceReading {
    bool preparing = false;  // device preparation is in progress
    std::string text;
};

// "◐", "◓", "◑", "◒", 150 ms each, by the wall clock; the first frame before 1970.
std::string_view device_spinner_frame(std::int64_t unix_ms);

// Nothing (zero height) for an empty text; otherwise the spinner (empty unless preparing) and
// the text, 8 apart.
ui::Element audio_device_status_line(const AudioDeviceReading& reading, std::int64_t unix_ms);
// The same at the current time.
ui::Element audio_device_status_line(const AudioDeviceReading& reading);

// ---- voice toolbar

// The report of the voice toolbar's pointer area: the slot entered, nothing on leaving.
AppMessage voice_toolbar_hover_message(std::optional<std::uint8_t> slot);
ToolbarHoverFn voice_toolbar_hover();

// ---- choice list entries

// An entry of the share dialog's application-audio list.
struct ShareAudioChoice {
    std::string label;
    std::optional<AudioApplication> application;
    bool operator==(const ShareAudioChoice&) const = default;
};
// The list's first entry: "No audio", no application.
ShareAudioChoice no_audio_label();

// ---- message constructors: a control's new value as its message

AppMessage media_search_message(std::string text);
AppMessage join_code_message(std::string text);
AppMessage open_link_message(std::string url);
AppMessage yurn_name_message(std::string text);
AppMessage delete_confirmation_message(std::string text);
AppMessage sharing_style_message(ScreenContentHint hint);
AppMessage encoder_message(ScreenCodec codec);
AppMessage playback_volume_message(std::uint16_t percent);
AppMessage capture_source_message(CaptureSource source);
AppMessage share_audio_app_message(std::optional<AudioApplication> application);
AppMessage shared_audio_volume_message(std::uint16_t percent);
AppMessage input_device_message(DeviceOption option);
AppMessage output_device_message(DeviceOption option);
AppMessage setup_name_message(std::string text);
AppMessage composer_message(std::string text);
AppMessage composer_paste_message(std::uint64_t start, std::uint64_t end);
AppMessage composer_context_menu_message(std::uint64_t start, std::uint64_t end);

// A slider's value as a whole percentage: rounded, clamped to 0..65535, 0 for not-a-number.
std::uint16_t slider_percent(float value);

}  // namespace yurn
