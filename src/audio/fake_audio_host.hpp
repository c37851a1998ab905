#pragma once
// A scripted audio host for tests: devices with any formats, scripted failures, unplugging, and
// streams that run only when the test drives them, so no test depends on real time.

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "audio/audio_device.hpp"

namespace yurn {

class FakeAudioStream;

struct FakeDeviceScript {
    std::string id;
    std::string name;
    bool input = false;
    bool id_readable = true;
    bool name_readable = true;
    Result<DeviceConfig> default_config = DeviceConfig{2, 48000, SampleFormat::F32};
    Result<std::vector<SupportedConfigRange>> supported = std::vector<SupportedConfigRange>{};
    std::optional<std::string> build_error;  // every build fails with this text
    std::optional<std::string> play_error;
    std::optional<std::string> pause_error;
    // Runs on the building thread before each build, so a test can hold it there.
    std::function<void()> on_build;
    // Output streams rest when their rest says so, as PulseAudio's do: pull() then asks the
    // callback for nothing until a wake.
    bool rests = false;
};

class FakeAudioDevice final : public AudioDevice, public std::enable_shared_from_this<FakeAudioDevice> {
public:
    explicit FakeAudioDevice(FakeDeviceScript script) : script_(std::move(script)) {}

    std::optional<std::string> id() const override;
    std::optional<std::string> name() const override;
    bool is_input() const override { return script_.input; }
    bool is_output() const override { return !script_.input; }
    Result<DeviceConfig> default_config(bool input) const override;
    Result<std::vector<SupportedConfigRange>> supported_configs(bool input) const override;
    Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                            InputDataCallback data, StreamErrorCallback error) override;
    Result<std::unique_ptr<AudioStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                             OutputDataCallback data, StreamErrorCallback error) override;

    FakeDeviceScript& script() { return script_; }
    // The streams built on this device that are not dropped yet, oldest first.
    std::vector<FakeAudioStream*> streams();
    FakeAudioStream* last_stream();
    // Streams ever built on this device.
    int builds() const;
    // Reads of the supported configurations.
    int list_reads() const { return list_reads_; }

private:
    friend class FakeAudioStream;
    void forget(FakeAudioStream* stream);

    FakeDeviceScript script_;
    mutable std::mutex mutex_;
    std::vector<FakeAudioStream*> streams_;
    int builds_ = 0;
    mutable std::atomic<int> list_reads_{0};
};

class FakeAudioStream final : public AudioStream {
public:
    FakeAudioStream(std::shared_ptr<FakeAudioDevice> device, bool input, StreamConfig config, SampleFormat format,
                    InputDataCallback input_data, OutputDataCallback output_data, StreamErrorCallback error);
    ~FakeAudioStream() override;

    Status play() override;
    Status pause() override;
    std::optional<std::chrono::microseconds> played_time() override;
    void rest_with(std::shared_ptr<OutputRest> rest) override;
    void follow_audience(std::shared_ptr<MicrophoneAudience> audience) override;

    // What played_time reports; nothing (the default) for a stream that cannot tell.
    void set_played_time(std::optional<std::chrono::microseconds> played);
    bool playing() const { return playing_; }
    // Resting: the last callback rested the stream and no wake came since.
    bool resting() const;
    const StreamConfig& config() const { return config_; }
    SampleFormat format() const { return format_; }
    bool is_input() const { return input_; }
    // The audience an input stream follows, if any; null for output streams.
    const std::shared_ptr<MicrophoneAudience>& audience() const { return audience_; }
    // The frames one buffer of this input stream holds now, as PulseAudio's fragments would:
    // 10 ms, or kUnheardMicrophoneBlocks times that while it follows an audience nobody is in.
    std::size_t fragment_frames() const;

    // Hands the data callback one buffer, as the stream thread would (only while playing).
    void feed(std::span<const std::byte> samples);
    template <class T>
    void feed(const std::vector<T>& samples) {
        feed(std::as_bytes(std::span<const T>(samples)));
    }
    // Asks the data callback to fill `frames` frames; returns the bytes (empty while paused or
    // resting).
    std::vector<std::byte> pull(std::size_t frames, const OutputTiming& timing = {});
    template <class T>
    std::vector<T> pull_as(std::size_t frames, const OutputTiming& timing = {}) {
        auto bytes = pull(frames, timing);
        if (bytes.empty()) return {};
        std::vector<T> out(bytes.size() / sizeof(T));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
        return out;
    }
    void raise(const StreamError& error);

private:
    std::shared_ptr<FakeAudioDevice> device_;
    bool input_;
    StreamConfig config_;
    SampleFormat format_;
    InputDataCallback input_data_;
    OutputDataCallback output_data_;
    StreamErrorCallback error_;
    bool playing_ = false;
    std::atomic<std::int64_t> played_us_{-1};  // -1: cannot tell
    std::shared_ptr<OutputRest> rest_;
    bool rested_ = false;
    std::shared_ptr<MicrophoneAudience> audience_;
};

class FakeAudioHost final : public AudioHost {
public:
    std::string name() const override { return host_name; }
    Result<std::vector<AudioDevicePtr>> devices() override;
    AudioDevicePtr default_device(bool input) override;
    AudioDevicePtr device_by_id(std::string_view id) override;

    std::shared_ptr<FakeAudioDevice> add(FakeDeviceScript script);
    std::shared_ptr<FakeAudioDevice> find(std::string_view id);
    // Takes the device out of the listing and fails its open streams as a removed device does.
    void unplug(std::string_view id);

    std::string host_name = "fake";
    std::string default_input;   // device ids; empty: none
    std::string default_output;
    // Each listing takes the next of these first; when none is left the devices are listed.
    std::deque<std::string> enumeration_errors;
    int enumerations = 0;

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeAudioDevice>> devices_;
};

}  // namespace yurn
