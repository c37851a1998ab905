#include "rtc/native_audio.hpp"

#include <algorithm>
#include <utility>

namespace yurn::rtc {

Result<std::shared_ptr<NativeAudioSource>> NativeAudioSource::create(const AudioSourceOptions& options) {
    if (options.sample_rate != kRoomSampleRate || options.channels != 1)
        return fail("The audio source takes only 48000 Hz mono.");
    if (options.echo_cancellation || options.noise_suppression || options.auto_gain_control)
        return fail("The audio source has no audio processing; the audio engine does its own.");
    if (options.queue_ms != 0) return fail("The audio source works only in direct mode.");
    return std::make_shared<NativeAudioSource>(options);
}

NativeAudioSource::NativeAudioSource(const AudioSourceOptions& options) : options_(options) {}

Result<void> NativeAudioSource::capture_frame(std::span<const std::int16_t> samples) {
    if (samples.size() != kRoomFrameSamples) return fail("An audio frame must hold 480 samples.");
    std::vector<std::shared_ptr<AudioFrameSink>> sinks;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return fail("The audio source is closed.");
        ++frames_;
        sinks = sinks_;
    }
    // Sinks run outside the lock: the send path may take its own locks and must not wait on ours.
    for (const auto& sink : sinks) sink->on_audio_frame(samples, options_.sample_rate, options_.channels);
    return {};
}

void NativeAudioSource::clear_buffer() {}

void NativeAudioSource::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    sinks_.clear();
}

bool NativeAudioSource::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::uint64_t NativeAudioSource::frames_captured() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

void NativeAudioSource::add_sink(std::shared_ptr<AudioFrameSink> sink) {
    std::lock_guard lock(mutex_);
    if (!closed_) sinks_.push_back(std::move(sink));
}

void NativeAudioSource::remove_sink(const AudioFrameSink* sink) {
    std::lock_guard lock(mutex_);
    std::erase_if(sinks_, [&](const auto& s) { return s.get() == sink; });
}

NativeAudioStream::NativeAudioStream(const AudioStreamOptions& options)
    : options_(options), frames_(options.queue_frames) {}

void NativeAudioStream::deliver(std::span<const std::int16_t> samples, int sample_rate, int channels) {
    if (channels < 1 || sample_rate <= 0 || !is_converter_rate(static_cast<std::uint32_t>(sample_rate))) return;
    std::lock_guard lock(convert_mutex_);
    if (sample_rate != input_rate_) {
        auto converter = new_audio_converter(static_cast<std::uint32_t>(sample_rate),
                                             static_cast<std::uint32_t>(options_.sample_rate));
        if (!converter) return;
        converter_.emplace(std::move(converter.value()));
        input_rate_ = sample_rate;
        input_.clear();
    }
    // Down-mix to mono first: the conversion and the queues work on one channel.
    const std::size_t count = samples.size() / static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < count; ++i) {
        int sum = 0;
        for (int c = 0; c < channels; ++c) sum += samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        input_.push_back(static_cast<std::int16_t>(sum / channels));
    }
    const std::size_t block = converter_->input_samples();
    std::size_t used = 0;
    while (input_.size() - used >= block) {
        auto out = converter_->convert_block(std::span<const std::int16_t>(input_.data() + used, block));
        used += block;
        if (out) output_.insert(output_.end(), out->begin(), out->end());
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));

    const std::size_t frame = static_cast<std::size_t>(options_.sample_rate / 100);
    std::size_t taken = 0;
    while (output_.size() - taken >= frame) {
        AudioFrame f;
        f.sample_rate = options_.sample_rate;
        f.channels = options_.channels;
        f.samples.reserve(frame * static_cast<std::size_t>(options_.channels));
        for (std::size_t i = 0; i < frame; ++i)
            for (int c = 0; c < options_.channels; ++c) f.samples.push_back(output_[taken + i]);
        taken += frame;
        frames_.push(std::move(f));
    }
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(taken));
}

}  // namespace yurn::rtc
