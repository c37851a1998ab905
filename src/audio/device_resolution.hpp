#pragma once
// Device keys and their resolution to present devices.
//
// A key is "os-default", or the host name, ":" and the host's device identifier (everything after
// the first colon); listings make exactly that form. "unresolved-input" and "unresolved-output"
// stand for a saved setup without that device and never resolve.

#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_device.hpp"

namespace yurn {

using DeviceKey = std::string;

inline constexpr std::string_view kOsDefaultKey = "os-default";

inline constexpr const char* kMonitorAsMicrophoneText =
    "This setup selects speaker playback as its microphone. Choose the actual microphone and save the setup.";
inline constexpr const char* kNoDefaultDeviceText = "No OS default device available";
inline constexpr const char* kInvalidDeviceKeyText = "Saved device identifier is invalid; edit this setup";
inline constexpr const char* kDeviceUnavailableText = "Saved device unavailable; choose another setup or OS Default";

std::string unresolved_input_key();
std::string unresolved_output_key();

// The key of a device as listings make it; nothing when its identifier cannot be read.
std::optional<DeviceKey> device_key(const AudioHost& host, const AudioDevice& device);

// The device a key names on the host, or one of the four sentences above.
Result<AudioDevicePtr> resolve_setup_device(AudioHost& host, std::string_view key, bool input);

// The address a Bluetooth device key carries ("A0_B1_C2_D3_E4_F5"), or nothing.
std::optional<std::string> bluetooth_device_address(std::string_view key, bool input);

// The name shown for a resolved device.
std::string device_display_name(const AudioDevice& device);

}  // namespace yurn
