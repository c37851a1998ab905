#include "audio/device_resolution.hpp"

#include <cctype>

namespace yurn {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string unresolved_input_key() { return "unresolved-input"; }
std::string unresolved_output_key() { return "unresolved-output"; }

std::optional<DeviceKey> device_key(const AudioHost& host, const AudioDevice& device) {
    auto id = device.id();
    if (!id) return std::nullopt;
    return host.name() + ":" + *id;
}

Result<AudioDevicePtr> resolve_setup_device(AudioHost& host, std::string_view key, bool input) {
    if (input && key.size() >= 8 && ends_with(key, ".monitor")) return fail(std::string(kMonitorAsMicrophoneText));
    if (key == kOsDefaultKey) {
        if (auto device = host.default_device(input)) return device;
        return fail(std::string(kNoDefaultDeviceText));
    }
    const auto colon = key.find(':');
    if (colon == std::string_view::npos || !equal_ignoring_case(key.substr(0, colon), host.name()))
        return fail(std::string(kInvalidDeviceKeyText));
    if (auto device = host.device_by_id(key.substr(colon + 1))) return device;
    if (auto address = bluetooth_device_address(key, input)) {
        if (auto devices = host.devices()) {
            for (auto& device : *devices) {
                if ((input ? device->is_input() : device->is_output()) == false) continue;
                auto other = device_key(host, *device);
                if (!other) continue;
                if (bluetooth_device_address(*other, input) == address) return device;
            }
        }
    }
    return fail(std::string(kDeviceUnavailableText));
}

std::optional<std::string> bluetooth_device_address(std::string_view key, bool input) {
    if (ends_with(key, ".monitor")) return std::nullopt;
    const std::string_view prefix = input ? "pulseaudio:bluez_input." : "pulseaudio:bluez_output.";
    if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view rest = key.substr(prefix.size());
    if (rest.size() < 17) return std::nullopt;
    if (rest.size() > 17 && (static_cast<unsigned char>(rest[17]) & 0xC0) == 0x80) return std::nullopt;
    std::string address(rest.substr(0, 17));
    for (char& c : address)
        if (c == ':') c = '_';
    for (std::size_t i = 0; i < 17; ++i) {
        const bool separator = i % 3 == 2;
        if (separator ? address[i] != '_' : !is_hex(address[i])) return std::nullopt;
    }
    return address;
}

std::string device_display_name(const AudioDevice& device) {
    auto name = device.name();
    if (name && !name->empty()) return *name;
    if (auto id = device.id()) return *id;
    return "Unnamed audio device";
}

}  // namespace yurn
