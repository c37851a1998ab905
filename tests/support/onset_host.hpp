#pragma once
// An audio host that passes everything through to another host and writes down when a click
// crosses its streams: the instant a loud sample after 200 ms of quiet reached an input callback,
// or was written by an output callback (with when the server said it would be heard). The voice
// figures read these lines to split mouth-to-ear latency into its hops. Steady-clock nanoseconds,
// so that two processes on one machine compare.
//
//     in <arrived ns>
//     out <written ns> <heard ns>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "audio/audio_device.hpp"

namespace yurn::test {

class OnsetLog {
public:
    explicit OnsetLog(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}
    ~OnsetLog() {
        if (file_) std::fclose(file_);
    }
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (!file_) return;
        std::fputs((text + "\n").c_str(), file_);
        std::fflush(file_);
    }

private:
    std::mutex mutex_;
    std::FILE* file_;
};

// Finds onsets in one stream's first channel: a sample above the threshold after 200 ms below it.
class OnsetFinder {
public:
    OnsetFinder(std::uint32_t rate, std::uint16_t channels, SampleFormat format, float threshold)
        : rate_(rate), channels_(channels == 0 ? 1 : channels), format_(format), threshold_(threshold) {}

    // Calls found(frame index within the buffer) for each onset.
    template <class F>
    void scan(std::span<const std::byte> bytes, F found) {
        const std::size_t frames = bytes.size() / (sample_format_bytes(format_) * channels_);
        for (std::size_t f = 0; f < frames; ++f) {
            float v = 0;
            if (format_ == SampleFormat::F32) {
                v = reinterpret_cast<const float*>(bytes.data())[f * channels_];
            } else if (format_ == SampleFormat::I16) {
                v = static_cast<float>(reinterpret_cast<const std::int16_t*>(bytes.data())[f * channels_]) / 32768.0F;
            } else {
                return;
            }
            if (std::fabs(v) > threshold_) {
                if (quiet_ >= rate_ / 5) found(f);
                quiet_ = 0;
            } else {
                ++quiet_;
            }
        }
    }
    std::uint32_t rate() const { return rate_; }

private:
    std::uint32_t rate_;
    std::uint16_t channels_;
    SampleFormat format_;
    float threshold_;
    std::size_t quiet_ = 0;
};

inline std::uint64_t steady_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

class OnsetDevice final : public AudioDevice {
public:
    OnsetDevice(AudioDevicePtr inner, std::shared_ptr<OnsetLog> log) : inner_(std::move(inner)), log_(std::move(log)) {}
    std::optional<std::string> id() const override { return inner_->id(); }
    std::optional<std::string> name() const override { return inner_->name(); }
    bool is_input() const override { return inner_->is_input(); }
    bool is_output() const override { return inner_->is_output(); }
    Result<DeviceConfig> default_config(bool input) const override { return inner_->default_config(input); }
    Result<std::vector<SupportedConfigRange>> supported_configs(bool input) const override {
        return inner_->supported_configs(input);
    }
    Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                            InputDataCallback data, StreamErrorCallback error) override {
        auto finder = std::make_shared<OnsetFinder>(config.sample_rate, config.channels, format, 0.15F);
        return inner_->build_input_stream(
            config, format,
            [finder, log = log_, data = std::move(data), frame = sample_format_bytes(format) * config.channels](
                std::span<const std::byte> bytes) {
                const std::uint64_t now = steady_ns();
                const std::size_t frames = bytes.size() / (frame == 0 ? 1 : frame);
                finder->scan(bytes, [&](std::size_t f) {
                    const auto before = static_cast<std::uint64_t>(double(frames - 1 - f) * 1e9 / finder->rate());
                    log->line("in " + std::to_string(now - before));
                });
                data(bytes);
            },
            std::move(error));
    }
    Result<std::unique_ptr<AudioStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                             OutputDataCallback data, StreamErrorCallback error) override {
        auto finder = std::make_shared<OnsetFinder>(config.sample_rate, config.channels, format, 0.5F);
        return inner_->build_output_stream(
            config, format,
            [finder, log = log_, data = std::move(data)](std::span<std::byte> bytes, const OutputTiming& timing) {
                data(bytes, timing);
                finder->scan(bytes, [&](std::size_t f) {
                    const auto after = static_cast<std::uint64_t>(double(f) * 1e9 / finder->rate());
                    log->line("out " + std::to_string(steady_ns()) + " " + std::to_string(timing.playback_ns + after));
                });
            },
            std::move(error));
    }

private:
    AudioDevicePtr inner_;
    std::shared_ptr<OnsetLog> log_;
};

class OnsetHost final : public AudioHost {
public:
    OnsetHost(std::shared_ptr<AudioHost> inner, std::shared_ptr<OnsetLog> log) : inner_(std::move(inner)), log_(std::move(log)) {}
    std::string name() const override { return inner_->name(); }
    Result<std::vector<AudioDevicePtr>> devices() override {
        auto list = inner_->devices();
        if (!list) return list;
        for (auto& device : *list) device = wrap(device);
        return list;
    }
    AudioDevicePtr default_device(bool input) override { return wrap(inner_->default_device(input)); }
    AudioDevicePtr device_by_id(std::string_view id) override { return wrap(inner_->device_by_id(id)); }

private:
    AudioDevicePtr wrap(AudioDevicePtr device) {
        if (!device) return device;
        return std::make_shared<OnsetDevice>(std::move(device), log_);
    }
    std::shared_ptr<AudioHost> inner_;
    std::shared_ptr<OnsetLog> log_;
};

}  // namespace yurn::test
