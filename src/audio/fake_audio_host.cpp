#include "audio/fake_audio_host.hpp"

#include "audio/microphone_audience.hpp"
#include "audio/output_rest.hpp"

#include <algorithm>
#include <cstring>

namespace yurn {

std::optional<std::string> FakeAudioDevice::id() const {
    if (!script_.id_readable) return std::nullopt;
    return script_.id;
}

std::optional<std::string> FakeAudioDevice::name() const {
    if (!script_.name_readable) return std::nullopt;
    return script_.name;
}

Result<DeviceConfig> FakeAudioDevice::default_config(bool input) const {
    if (input != script_.input) return fail(std::string("The device does not serve that direction"));
    return script_.default_config;
}

Result<std::vector<SupportedConfigRange>> FakeAudioDevice::supported_configs(bool input) const {
    ++list_reads_;
    if (input != script_.input) return std::vector<SupportedConfigRange>{};
    return script_.supported;
}

Result<std::unique_ptr<AudioStream>> FakeAudioDevice::build_input_stream(const StreamConfig& config,
                                                                         SampleFormat format, InputDataCallback data,
                                                                         StreamErrorCallback error) {
    if (!script_.input) return fail(std::string("The device does not serve that direction"));
    if (script_.on_build) script_.on_build();
    if (script_.build_error) return fail(*script_.build_error);
    return std::unique_ptr<AudioStream>(std::make_unique<FakeAudioStream>(shared_from_this(), true, config, format,
                                                                          std::move(data), OutputDataCallback{},
                                                                          std::move(error)));
}

Result<std::unique_ptr<AudioStream>> FakeAudioDevice::build_output_stream(const StreamConfig& config,
                                                                          SampleFormat format, OutputDataCallback data,
                                                                          StreamErrorCallback error) {
    if (script_.input) return fail(std::string("The device does not serve that direction"));
    if (script_.on_build) script_.on_build();
    if (script_.build_error) return fail(*script_.build_error);
    return std::unique_ptr<AudioStream>(std::make_unique<FakeAudioStream>(shared_from_this(), false, config, format,
                                                                          InputDataCallback{}, std::move(data),
                                                                          std::move(error)));
}

std::vector<FakeAudioStream*> FakeAudioDevice::streams() {
    std::lock_guard lock(mutex_);
    return streams_;
}

FakeAudioStream* FakeAudioDevice::last_stream() {
    std::lock_guard lock(mutex_);
    return streams_.empty() ? nullptr : streams_.back();
}

int FakeAudioDevice::builds() const {
    std::lock_guard lock(mutex_);
    return builds_;
}

void FakeAudioDevice::forget(FakeAudioStream* stream) {
    std::lock_guard lock(mutex_);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

FakeAudioStream::FakeAudioStream(std::shared_ptr<FakeAudioDevice> device, bool input, StreamConfig config,
                                 SampleFormat format, InputDataCallback input_data, OutputDataCallback output_data,
                                 StreamErrorCallback error)
    : device_(std::move(device)), input_(input), config_(config), format_(format),
      input_data_(std::move(input_data)), output_data_(std::move(output_data)), error_(std::move(error)) {
    std::lock_guard lock(device_->mutex_);
    device_->streams_.push_back(this);
    ++device_->builds_;
}

FakeAudioStream::~FakeAudioStream() { device_->forget(this); }

Status FakeAudioStream::play() {
    if (device_->script().play_error) return fail(*device_->script().play_error);
    playing_ = true;
    rested_ = false;
    if (rest_) rest_->cancel();
    return {};
}

Status FakeAudioStream::pause() {
    if (device_->script().pause_error) return fail(*device_->script().pause_error);
    playing_ = false;
    rested_ = false;
    if (rest_) rest_->cancel();
    return {};
}

void FakeAudioStream::rest_with(std::shared_ptr<OutputRest> rest) {
    if (input_ || !rest || !device_->script().rests) return;
    rest->cancel();
    rest_ = std::move(rest);
}

void FakeAudioStream::follow_audience(std::shared_ptr<MicrophoneAudience> audience) {
    if (input_) audience_ = std::move(audience);
}

std::size_t FakeAudioStream::fragment_frames() const {
    const std::size_t block = config_.sample_rate / 100;
    return audience_ && !audience_->heard() ? kUnheardMicrophoneBlocks * block : block;
}

bool FakeAudioStream::resting() const { return rested_ && rest_ && rest_->resting(); }

std::optional<std::chrono::microseconds> FakeAudioStream::played_time() {
    const std::int64_t us = played_us_.load();
    if (us < 0) return std::nullopt;
    return std::chrono::microseconds(us);
}

void FakeAudioStream::set_played_time(std::optional<std::chrono::microseconds> played) {
    played_us_.store(played ? std::max<std::int64_t>(played->count(), 0) : -1);
}

void FakeAudioStream::feed(std::span<const std::byte> samples) {
    if (playing_ && input_data_) input_data_(samples);
}

std::vector<std::byte> FakeAudioStream::pull(std::size_t frames, const OutputTiming& timing) {
    std::vector<std::byte> buffer(frames * config_.channels * sample_format_bytes(format_));
    if (!playing_ || !output_data_) return {};
    if (rested_) {
        if (rest_->resting()) return {};
        rested_ = false;
        rest_->drain();
    }
    output_data_(buffer, timing);
    if (rest_) rested_ = rest_->resting();
    return buffer;
}

void FakeAudioStream::raise(const StreamError& error) {
    if (error_) error_(error);
}

Result<std::vector<AudioDevicePtr>> FakeAudioHost::devices() {
    std::lock_guard lock(mutex_);
    ++enumerations;
    if (!enumeration_errors.empty()) {
        std::string text = std::move(enumeration_errors.front());
        enumeration_errors.pop_front();
        return fail(std::move(text));
    }
    return std::vector<AudioDevicePtr>(devices_.begin(), devices_.end());
}

AudioDevicePtr FakeAudioHost::default_device(bool input) {
    const std::string& id = input ? default_input : default_output;
    if (id.empty()) return nullptr;
    auto device = find(id);
    if (!device || device->is_input() != input) return nullptr;
    return device;
}

AudioDevicePtr FakeAudioHost::device_by_id(std::string_view id) { return find(id); }

std::shared_ptr<FakeAudioDevice> FakeAudioHost::add(FakeDeviceScript script) {
    auto device = std::make_shared<FakeAudioDevice>(std::move(script));
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
    return device;
}

std::shared_ptr<FakeAudioDevice> FakeAudioHost::find(std::string_view id) {
    std::lock_guard lock(mutex_);
    for (auto& device : devices_)
        if (device->script().id == id) return device;
    return nullptr;
}

void FakeAudioHost::unplug(std::string_view id) {
    std::shared_ptr<FakeAudioDevice> device;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](auto& d) { return d->script().id == id; });
        if (it == devices_.end()) return;
        device = *it;
        devices_.erase(it);
    }
    for (auto* stream : device->streams()) stream->raise(StreamError{StreamErrorKind::DeviceUnavailable, {}});
}

}  // namespace yurn
