#include "audio/device_list.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

#include "audio/device_resolution.hpp"
#include "util/output.hpp"

namespace yurn {
namespace {

bool is_state_race(const std::string& text) {
    return text.find("invalid enum value 4294967293") != std::string::npos &&
           (text.find("SinkState") != std::string::npos || text.find("SourceState") != std::string::npos);
}

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && std::string_view(text).substr(text.size() - suffix.size()) == suffix;
}

class SystemAudioQueries final : public AudioDeviceQueries {
public:
    Result<std::vector<Choice>> list_audio_devices(bool input) override {
        auto host = default_audio_host();
        if (!host) return fail(host.error());
        return yurn::list_audio_devices(**host, input);
    }

    Result<std::string> resolve_setup_device_name(const std::string& key, bool input) override {
        auto host = default_audio_host();
        if (!host) return fail(host.error());
        auto device = resolve_setup_device(**host, key, input);
        if (!device) return fail(device.error());
        return device_display_name(**device);
    }

    Status run_output_smoke_test() override {
        auto host = default_audio_host();
        if (!host) return fail(host.error());
        return yurn::run_output_smoke_test(**host, sleep_for, [](const std::string& line) { write_stderr(line + "\n"); });
    }
};

}  // namespace

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Result<std::vector<Choice>> list_audio_devices(AudioHost& host, bool input, const Sleeper& sleep) {
    std::vector<Choice> list{{std::string(kOsDefaultKey), "OS Default"}};
    Result<std::vector<AudioDevicePtr>> devices = host.devices();
    for (int attempt = 1; !devices && is_state_race(devices.error()); ++attempt) {
        if (attempt == 3) return fail(std::string(kDevicesChangedText));
        sleep(std::chrono::milliseconds(25));
        devices = host.devices();
    }
    if (!devices) return fail(devices.error());
    for (const auto& device : *devices) {
        if (input ? !device->is_input() : !device->is_output()) continue;
        auto key = device_key(host, *device);
        if (!key) continue;
        if (input && ends_with(*key, ".monitor")) continue;
        auto name = device->name();
        std::string shown = name.value_or("");
        if (shown.empty() || shown == "(null)") {
            if (input && key->find("bluez_input") != std::string::npos) shown = "Bluetooth microphone";
            else if (!name) shown = *key;  // no name at all: the key still tells devices apart
        }
        list.push_back({std::move(*key), std::move(shown)});
    }
    return list;
}

Status run_output_smoke_test(AudioHost& host, const Sleeper& sleep,
                             const std::function<void(const std::string&)>& report) {
    auto device = resolve_setup_device(host, kOsDefaultKey, false);
    if (!device) return fail(device.error());
    if (!(*device)->is_output()) return fail(std::string("Device does not support output"));
    auto config = (*device)->default_config(false);
    if (!config) return fail(config.error());
    const SampleFormat format = config->format;
    if (format != SampleFormat::I16 && format != SampleFormat::U16 && format != SampleFormat::F32)
        return fail("Smoke test format not supported: " + std::string(sample_format_name(format)));
    const bool unsigned_silence = format == SampleFormat::U16;
    auto stream = (*device)->build_output_stream(
        StreamConfig{config->channels, config->sample_rate}, format,
        [unsigned_silence](std::span<std::byte> buffer, const OutputTiming&) {
            if (!unsigned_silence) {
                std::fill(buffer.begin(), buffer.end(), std::byte{0});
                return;
            }
            // 32768 in every unsigned 16-bit sample.
            for (std::size_t i = 0; i + 1 < buffer.size(); i += 2) {
                const std::uint16_t silence = 32768;
                std::memcpy(&buffer[i], &silence, 2);
            }
        },
        [report](const StreamError& error) {
            if (report) report("Output smoke error: " + stream_error_text(error));
        });
    if (!stream) return fail(stream.error());
    if (auto played = (*stream)->play(); !played) return played;
    sleep(std::chrono::milliseconds(250));
    return (*stream)->pause();
}

AudioDeviceQueries& system_audio_devices() {
    static SystemAudioQueries queries;
    return queries;
}

}  // namespace yurn
