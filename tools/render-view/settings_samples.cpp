// The settings dialog's pages over the main screen, each at the usual window size and, as
// "...-min", at the smallest one (render those with --width 500 --height 480).

#include <string>
#include <utility>

#include "application/app_state.hpp"
#include "application/audio_settings.hpp"
#include "samples.hpp"
#include "theme/theme.hpp"
#include "views/dialogs/dialog_host.hpp"
#include "views/main_view.hpp"

namespace yurn {
namespace {

constexpr std::int64_t sample_now = 1'700'000'000'100;

Preset setup(std::string name, std::string mic, std::string output, std::string input_id, std::string output_id,
             std::uint64_t icon) {
    Preset p;
    p.name = std::move(name);
    p.mic = std::move(mic);
    p.output = std::move(output);
    p.input_id = std::move(input_id);
    p.output_id = std::move(output_id);
    p.icon = icon;
    return p;
}

// Ada with two setups of her own, on the devices of a desk with a headset and a second card that
// names its input like the first.
AppState settings_sample(float width, float height, std::uint8_t page) {
    AppState state;
    state.user = User{"u-ada", "Ada Lovelace"};
    state.main_window_size = ui::Size{width, height};
    state.yurns = {Yurn{"y-friday", "Friday people", true}};
    state.selected_yurn = "y-friday";
    state.chat_room.yurn_id = "y-friday";
    state.settings_open = true;
    state.settings_page = page;
    state.settings.settings.presets = {
        setup("Headset at the desk", "USB headset", "USB headset", "pulseaudio:usb_headset_mic", "pulseaudio:usb_headset",
              1),
        setup("Evening speakers", "Webcam microphone", "Living room speakers", "pulseaudio:webcam_mic",
              "pulseaudio:hdmi_speakers", 12),
    };
    state.audio_checks.inputs = {{"os-default", "OS Default"},
                                 {"pulseaudio:usb_headset_mic", "USB headset"},
                                 {"pulseaudio:card2_mic", "Microphone (2)"},
                                 {"pulseaudio:card3_mic", "Microphone (3)"}};
    state.audio_checks.outputs = {{"os-default", "OS Default"}, {"pulseaudio:usb_headset", "USB headset"}};
    state.audio_checks.input_name = "USB headset";
    state.audio_checks.output_name = "USB headset";
    state.audio_checks.status = "Audio pair selected. Microphone off.";
    state.setup_input_key = "os-default";
    state.setup_output_key = "os-default";
    state.setup_input_label = "OS Default";
    state.setup_output_label = "OS Default";
    return state;
}

AppState playback_sample(float w, float h) {
    AppState state = settings_sample(w, h, 0);
    state.voice_volume = 135;
    return state;
}

// Editing the second setup, whose devices are gone: both pick lists show "(unavailable)".
AppState editing_sample(float w, float h) {
    AppState state = settings_sample(w, h, 1);
    const Preset& edited = state.settings.settings.presets[1];
    state.editing_setup = 1;
    state.setup_name = edited.name;
    state.setup_input_key = *edited.input_id;
    state.setup_output_key = *edited.output_id;
    state.setup_input_label = edited.mic;
    state.setup_output_label = edited.output;
    state.setup_icon = edited.icon;
    state.audio_settings_status = std::string(setup_invalid_text);
    return state;
}

AppState empty_presets_sample(float w, float h) {
    AppState state = settings_sample(w, h, 1);
    state.settings.settings.presets.clear();
    state.audio_device = AudioDeviceStatus{true, "Preparing audio devices\u2026"};
    return state;
}

// A device name of 300 characters in the setup list and the pick list.
AppState long_name_sample(float w, float h) {
    AppState state = settings_sample(w, h, 1);
    std::string name;
    while (name.size() < 300) name += "Very long device name ";
    name.resize(300);
    state.settings.settings.presets[0].mic = name;
    state.audio_checks.inputs.push_back({"pulseaudio:long", name});
    state.setup_input_key = "pulseaudio:long";
    state.setup_input_label = name;
    return state;
}

AppState mic_test_sample(float w, float h) {
    AppState state = settings_sample(w, h, 2);
    state.mic_test_running = true;
    state.audio_checks.testing_mic = true;
    state.audio_checks.level = 0.2F;
    state.audio_checks.status = "Microphone test active \u00b7 local meter only \u00b7 stops after 10 seconds";
    return state;
}

AppState tests_error_sample(float w, float h) {
    AppState state = settings_sample(w, h, 2);
    state.selected_yurn.reset();
    state.audio_checks.input_name = "Saved device unavailable; choose another setup or OS Default";
    state.audio_checks.error = "The requested device is no longer available";
    return state;
}

// The server audio test while the echo returns the microphone, and after two ways of failing.
AppState server_test_running_sample(float w, float h) {
    AppState state = settings_sample(w, h, 2);
    state.server_test_active = true;
    state.server_test_status.active = true;
    state.server_test_status.receiving = true;
    state.server_test_status.level = 0.3F;
    state.server_test_status.intent_id = "3f6c1a52-8d5e-4b8f-9a1e-2c7d9b0e4f11";
    state.server_test_status.text = "Receiving your microphone through the server \u00b7 headphones recommended";
    return state;
}

AppState server_test_failed_sample(float w, float h) {
    AppState state = settings_sample(w, h, 2);
    state.server_test_status.text = "Test microphone publication timed out \u00b7 Server cleanup confirmed.";
    return state;
}

AppState server_test_unconfirmed_sample(float w, float h) {
    AppState state = settings_sample(w, h, 2);
    state.server_test_active = true;
    state.server_test_status.active = true;
    state.server_test_status.intent_id = "3f6c1a52-8d5e-4b8f-9a1e-2c7d9b0e4f11";
    state.server_test_status.text = "Local audio off. Server cleanup not confirmed; press Stop test to retry.";
    return state;
}

void add(const std::string& name, const std::string& summary, AppState (*make)(float, float)) {
    struct Size {
        const char* suffix;
        const char* words;
        float width;
        float height;
    };
    for (const Size& size : {Size{"", "at 1120 x 780", 1120, 780}, Size{"-min", "at 500 x 480", 500, 480}}) {
        ui::render_view::register_sample(ui::render_view::Sample{
            name + size.suffix, summary + " " + size.words,
            [make, size] {
                install_toolkit_theme();
                const AppState state = make(size.width, size.height);
                return dialogs_view(state, main_screen(state, sample_now));
            },
            nullptr});
    }
}

AppState account_sample(float w, float h) { return settings_sample(w, h, 3); }

AppState updates_offered_sample(float w, float h) {
    AppState state = settings_sample(w, h, 4);
    state.offered_release = Release{};
    state.offered_release->version = "0.2.0";
    state.update_status = "Yurn 0.2.0 is available.";
    return state;
}

[[maybe_unused]] const bool registered = [] {
    add("settings-playback", "Settings, Voice playback at 135%", playback_sample);
    add("settings-presets-editing", "Settings, Audio presets: two setups, editing one whose devices are gone",
        editing_sample);
    add("settings-presets-empty", "Settings, Audio presets with no setups while devices are prepared",
        empty_presets_sample);
    add("settings-presets-long-name", "Settings, Audio presets with a 300-character device name", long_name_sample);
    add("settings-tests-mic", "Settings, Test & diagnostics with the microphone test running", mic_test_sample);
    add("settings-tests-error", "Settings, Test & diagnostics with a device error and no Yurn selected",
        tests_error_sample);
    add("settings-tests-server", "Settings, Test & diagnostics with the server test receiving its echo",
        server_test_running_sample);
    add("settings-tests-server-failed", "Settings, Test & diagnostics after a server test whose publication timed out",
        server_test_failed_sample);
    add("settings-tests-server-unconfirmed",
        "Settings, Test & diagnostics after a server test whose clean-up was not confirmed",
        server_test_unconfirmed_sample);
    add("settings-account", "Settings, Account", account_sample);
    add("settings-updates-offered", "Settings, Updates with a newer release offered", updates_offered_sample);
    return true;
}();

}  // namespace
}  // namespace yurn
