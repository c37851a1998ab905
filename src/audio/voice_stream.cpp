#include "audio/voice_stream.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace yurn {
namespace {

constexpr std::array<std::uint32_t, 9> kRatePreference = {48000, 44100, 24000, 32000, 16000, 12000, 8000, 96000, 88200};

constexpr auto kSpeechHold = std::chrono::milliseconds(400);
constexpr double kHoldLevel = 0.0033;
constexpr double kOnsetLevel = 0.004;
constexpr std::uint8_t kOnsetBlocks = 3;
constexpr double kSignalLevel = 0.001;

constexpr float kCueFirstEnd = 0.12f;
constexpr float kCueSecondStart = 0.16f;
constexpr float kCueAttack = 0.015f;
constexpr float kCueRelease = 0.04f;
constexpr float kCueAmplitude = 0.07f;
constexpr float kCueLow = 523.25f;
constexpr float kCueHigh = 659.25f;

std::uint64_t saturating_u64(double value) {
    if (!(value > 0)) return 0;  // negative or NaN
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// How one device sample reads as a float, and how a float is written back.
template <class T>
struct Sample;

template <>
struct Sample<double> {
    static constexpr double silence = 0.0;
    static float read(double v) { return static_cast<float>(v); }
    static double write(float x) { return x; }
};
template <>
struct Sample<float> {
    static constexpr float silence = 0.0f;
    static float read(float v) { return v; }
    static float write(float x) { return x; }
};
template <>
struct Sample<std::int32_t> {
    static constexpr std::int32_t silence = 0;
    static float read(std::int32_t v) { return static_cast<float>(v) * 0x1p-31f; }
    static std::int32_t write(float x) {
        const double d = static_cast<double>(x) * 2147483648.0;
        if (std::isnan(d)) return 0;
        return static_cast<std::int32_t>(std::clamp(d, -2147483648.0, 2147483647.0));
    }
};
template <>
struct Sample<std::int16_t> {
    static constexpr std::int16_t silence = 0;
    static float read(std::int16_t v) { return static_cast<float>(v) * 0x1p-15f; }
    static std::int16_t write(float x) {
        if (std::isnan(x)) return 0;
        return static_cast<std::int16_t>(std::trunc(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)));
    }
};
template <>
struct Sample<std::uint16_t> {
    static constexpr std::uint16_t silence = 32768;
    static float read(std::uint16_t v) { return (static_cast<float>(v) - 32768.0f) * 0x1p-15f; }
    static std::uint16_t write(float x) {
        return static_cast<std::uint16_t>(static_cast<std::int32_t>(Sample<std::int16_t>::write(x)) + 32768);
    }
};

void push_failure(const AudioRequestGuard& guard, AudioCounters& counters, bool input, SharedFlag& failed) {
    push_stream_failure(counters, StreamFailure{guard.expected_worker, guard.expected_owner, guard.expected_setup,
                                                static_cast<std::uint8_t>(input ? 1 : 0)});
    failed->exchange(true);
}

// Returns false when the block could not be converted, which ends the callback.
bool finish_block(MicrophoneStreamState& s, AudioCounters& counters) {
    const auto now = s.now();
    double sum = 0;
    for (std::int16_t v : s.block) {
        const double x = v / 32768.0;
        sum += x * x;
    }
    const double rms = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(s.block.size(), 1)));
    if (rms >= kSignalLevel) s.signal_seen = true;
    bool in_hold = false;
    if (s.last_speech) {
        const auto elapsed = now > *s.last_speech ? now - *s.last_speech : std::chrono::steady_clock::duration::zero();
        in_hold = elapsed < kSpeechHold;
    }
    if (in_hold) {
        if (rms >= kHoldLevel) s.last_speech = now;
        s.loud_blocks = 0;
    } else if (rms >= kOnsetLevel) {
        if (s.loud_blocks < 255) ++s.loud_blocks;
        if (s.loud_blocks >= kOnsetBlocks) {
            s.last_speech = now;
            s.loud_blocks = 0;
        }
    } else {
        s.loud_blocks = 0;
    }

    auto converted = s.converter.convert_block(s.block);
    if (!converted || converted->size() != kPcmFrameSamples) {
        push_failure(s.guard, counters, true, s.stream_failed);
        s.block.clear();
        return false;
    }
    if (!s.input_active->load() || !s.guard.current()) {
        s.block.clear();
        return true;
    }
    CapturedFrame frame;
    std::copy(converted->begin(), converted->end(), frame.samples.begin());
    frame.worker_generation = s.guard.expected_worker;
    frame.owner_generation = s.guard.expected_owner;
    frame.setup_generation = s.guard.expected_setup;
    frame.captured_at = s.now();
    offer_captured_frame(*s.capture_queue, counters, frame);
    s.block.clear();
    return true;
}

template <class T>
void input_callback(MicrophoneStreamState& s, std::span<const T> buffer) {
    AudioCounters& counters = *s.playback_set->counters;
    count_up(counters.raw_callbacks);
    if (!s.input_active->load() || !s.guard.current()) {
        count_up(counters.gated_callbacks);
        s.block.clear();
        return;
    }
    count_up(counters.capture_callbacks);
    const std::uint64_t frames = buffer.size() / s.channels;
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(frames, std::uint64_t{1'000'000}, &product)) product = std::numeric_limits<std::uint64_t>::max();
    raise_to(counters.largest_input_batch_us, product / s.sample_rate);

    std::uint64_t clips = 0;
    double raw_squares = 0, mono_squares = 0;
    float callback_peak = 0.0f;
    const float channels = static_cast<float>(s.channels);
    for (std::uint64_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::uint64_t c = 0; c < s.channels; ++c) {
            const float v = Sample<T>::read(buffer[f * s.channels + c]);
            sum += v;
            raw_squares += static_cast<double>(v) * v;
        }
        const float m = sum / channels;
        if (std::fabs(m) >= 0.999f) ++clips;
        const std::int16_t sample =
            std::isnan(m) ? 0
                          : static_cast<std::int16_t>(std::trunc(std::clamp(std::clamp(m, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f)));
        s.block.push_back(sample);
        if (s.block.size() == s.block_samples && !finish_block(s, counters)) return;
        mono_squares += static_cast<double>(m) * m;
        if (std::fabs(m) > callback_peak) callback_peak = std::fabs(m);
    }
    if (frames >= 1) {
        set_gauge(counters.input_rms_channel,
                  saturating_u64(std::sqrt(raw_squares / static_cast<double>(s.channels * frames)) * 32767));
        set_gauge(counters.input_rms_mono, saturating_u64(std::sqrt(mono_squares / static_cast<double>(frames)) * 32767));
    }
    count_up(counters.clipped_input_samples, clips);
    s.peak = callback_peak;

    MicrophoneActivity& activity = *s.microphone_activity;
    if (s.guard.current() && activity.generation.load() == s.activity_generation) {
        activity.peak.store(s.peak);
        activity.signal_seen.store(s.signal_seen);
        std::uint64_t ms = 0;
        if (s.last_speech) {
            const auto since = *s.last_speech > activity.started ? *s.last_speech - activity.started
                                                                  : std::chrono::steady_clock::duration::zero();
            ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) + 400;
        }
        activity.last_activity_ms.store(ms);
        activity.reported_generation.store(s.activity_generation);
    }
}

template <class T>
void fill_silence(std::span<T> buffer) {
    std::fill(buffer.begin(), buffer.end(), Sample<T>::silence);
}

// After a callback: rests the output once it has had nothing to play for kOutputRestAfter, the
// mixer would stay as it is and no remote track holds a slot; a callback that played something
// ends a rest it finds.
void consider_rest(OutputStreamState& s, bool idle, std::size_t frames, std::uint64_t wakes_seen) {
    if (!s.rest) return;
    if (!idle) {
        s.idle_frames = 0;
        if (s.rest->resting()) s.rest->cancel();
        return;
    }
    s.idle_frames += frames;
    if (s.idle_frames * 1000 < s.sample_rate * static_cast<std::uint64_t>(kOutputRestAfter.count())) return;
    if (s.rest->resting() || !voice_mixer_at_rest(s.mixer)) return;
    // A remote track holding a slot keeps the output running, as before it could rest: with a
    // call under way the mix keeps its steady beat.
    for (const auto& slot : s.playback_set->slots)
        if (slot_state(slot->slot_generation.load()) != kSlotFree) return;
    s.rest->rest_unless_woken_since(wakes_seen);
}

template <class T>
void output_callback(OutputStreamState& s, std::span<T> buffer, const OutputTiming& timing) {
    AudioCounters& counters = *s.playback_set->counters;
    // Read before anything is looked at: a push after this keeps the stream from resting.
    const std::uint64_t wakes_seen = s.rest ? s.rest->wakes() : 0;
    s.latest_callback = std::max(s.latest_callback, timing.playback_ns);
    set_gauge(counters.driver_playback_estimate_us,
              s.latest_callback > timing.callback_ns ? (s.latest_callback - timing.callback_ns) / 1000 : 0);
    fill_silence(buffer);

    auto gated = [&] { return !s.output_active->load() || !s.guard.current(); };
    if (gated()) {
        s.block.clear();
        s.block_position = 0;
        reset_voice_mixer(s.mixer);
        s.cue_seen = s.playback_set->cue_counter.load();
        s.cue_position = -1;
        consider_rest(s, false, 0, wakes_seen);
        return;
    }
    const std::size_t frames = buffer.size() / s.channels;
    bool voice = false;  // some sample of a mixed block was written
    for (std::size_t j = 0; j < frames; ++j) {
        if (s.block_position >= s.block.size()) {
            if (!mix_remote_audio(s.mixer, *s.playback_set, std::span<std::int16_t, kPcmFrameSamples>(s.mixed))) break;
            note_block_mixed(&s, timing.callback_ns);
            auto converted = s.converter.convert_block(s.mixed);
            if (!converted || converted->size() != s.sample_rate / 100) {
                push_failure(s.guard, counters, false, s.stream_failed);
                s.block.clear();
                s.block_position = 0;
                fill_silence(buffer);
                consider_rest(s, false, 0, wakes_seen);
                return;
            }
            s.block.assign(converted->begin(), converted->end());
            s.block_position = 0;
        }
        voice = true;
        const float x = static_cast<float>(s.block[s.block_position++]) * 0x1p-15f;
        buffer[j * s.channels] = Sample<T>::write(x);
        if (s.channels >= 2) buffer[j * s.channels + 1] = Sample<T>::write(x);
    }
    // A guard gone stale anywhere in the buffer silences all of it. The gate is read once after
    // the pass rather than per frame: the buffer comes out the same, at a fraction of the loads.
    if (gated()) {
        s.block.clear();
        s.block_position = 0;
        fill_silence(buffer);
        consider_rest(s, false, 0, wakes_seen);
        return;
    }

    const std::uint64_t cue_length = s.sample_rate * 8 / 25;
    const float rate = static_cast<float>(s.sample_rate);
    for (std::size_t j = 0; j < frames; ++j) {
        const std::uint64_t c = s.playback_set->cue_counter.load();
        if (c != s.cue_seen) {
            s.cue_seen = c;
            s.cue_position = 0;
        }
        if (static_cast<std::uint64_t>(s.cue_position) >= cue_length) continue;
        const std::int64_t g = s.cue_position++;
        const float t = static_cast<float>(g) / rate;
        const bool rising = c % 2 == 0;
        float pitch, u, end;
        if (t < kCueFirstEnd) {
            pitch = rising ? kCueLow : kCueHigh;
            u = t;
            end = kCueFirstEnd;
        } else if (t >= kCueSecondStart) {
            pitch = rising ? kCueHigh : kCueLow;
            u = t - kCueSecondStart;
            end = kCueSecondStart;
        } else {
            continue;
        }
        const float envelope = std::clamp(std::min(u / kCueAttack, (end - u) / kCueRelease), 0.0f, 1.0f);
        const float v = std::sin(6.2831855f * pitch * u) * envelope * kCueAmplitude;
        if (v == 0.0f) continue;
        const std::size_t last = std::min<std::uint64_t>(s.channels, 2);
        for (std::size_t ch = 0; ch < last; ++ch) {
            T& sample = buffer[j * s.channels + ch];
            sample = Sample<T>::write(std::clamp(Sample<T>::read(sample) + v, -1.0f, 1.0f));
        }
    }
    if (gated()) {
        fill_silence(buffer);
        s.cue_seen = s.playback_set->cue_counter.load();
        s.cue_position = -1;
        consider_rest(s, false, 0, wakes_seen);
        return;
    }
    const bool cue_idle = static_cast<std::uint64_t>(s.cue_position) >= cue_length;
    consider_rest(s, !voice && cue_idle && frames > 0, frames, wakes_seen);
}

template <class T>
InputDataCallback input_data(std::shared_ptr<MicrophoneStreamState> state) {
    return [state = std::move(state)](std::span<const std::byte> bytes) {
        voice_input_callback(*state, std::span<const T>(reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)));
    };
}

template <class T>
OutputDataCallback output_data(std::shared_ptr<OutputStreamState> state) {
    return [state = std::move(state)](std::span<std::byte> bytes, const OutputTiming& timing) {
        voice_output_callback(*state, std::span<T>(reinterpret_cast<T*>(bytes.data()), bytes.size() / sizeof(T)), timing);
    };
}

bool channels_fit(std::uint32_t channels, bool input) { return channels >= 1 && (!input || channels <= 2); }

}  // namespace

std::string_view audio_stage_text(std::uint8_t stage) {
    static constexpr std::array<std::string_view, 20> kTexts = {
        "waiting for the audio worker",
        "closing the previous microphone",
        "preparing the headset profile",
        "finding the output device",
        "creating the output stream",
        "starting the output stream",
        "finding the microphone",
        "creating the microphone stream",
        "starting the microphone stream",
        "finishing audio startup",
        "reading the microphone's default format",
        "probing alternative microphone formats",
        "opening the Windows/native microphone stream",
        "reading the output device's default format",
        "probing alternative output formats",
        "opening the Windows/native output stream",
        "closing the previous output stream",
        "restoring the headset profile",
        "connecting to the local audio server",
        "finishing failed microphone cleanup",
    };
    return stage < kTexts.size() ? kTexts[stage] : kTexts[0];
}

void reset_microphone_activity(MicrophoneActivity& activity) {
    activity.generation.fetch_add(1);
    activity.peak.store(0.0f);
    activity.signal_seen.store(false);
    activity.last_activity_ms.store(0);
}

bool AudioRequestGuard::current() const {
    if (worker_generation->load() != expected_worker || owner_generation->load() != expected_owner || shutdown->load())
        return false;
    if (armed && (setup_generation->load() != expected_setup || operation->cancelled.load())) return false;
    return true;
}

MicrophoneStreamState::MicrophoneStreamState(AudioConverter c, AudioRequestGuard g, const VoiceStreamShared& shared,
                                             std::uint16_t channel_count, std::uint32_t rate)
    : converter(std::move(c)), guard(std::move(g)), playback_set(shared.playback_set), input_active(shared.input_active),
      stream_failed(shared.stream_failed), capture_queue(shared.capture_queue),
      microphone_activity(shared.microphone_activity), channels(channel_count), block_samples(rate / 100),
      activity_generation(shared.microphone_activity->generation.load()), sample_rate(rate), now(shared.now) {
    block.reserve(block_samples);
    guard.armed = true;
}

OutputStreamState::OutputStreamState(AudioConverter c, AudioRequestGuard g, const VoiceStreamShared& shared,
                                     std::uint16_t channel_count, std::uint32_t rate)
    : converter(std::move(c)), guard(std::move(g)), playback_set(shared.playback_set),
      output_active(shared.output_active), stream_failed(shared.stream_failed),
      cue_seen(shared.playback_set->cue_counter.load()), sample_rate(rate), channels(channel_count),
      rest(shared.playback_set->rest) {
    block.reserve(rate / 100);
    guard.armed = false;
}

void voice_input_callback(MicrophoneStreamState& s, std::span<const double> b) { input_callback(s, b); }
void voice_input_callback(MicrophoneStreamState& s, std::span<const float> b) { input_callback(s, b); }
void voice_input_callback(MicrophoneStreamState& s, std::span<const std::int32_t> b) { input_callback(s, b); }
void voice_input_callback(MicrophoneStreamState& s, std::span<const std::int16_t> b) { input_callback(s, b); }
void voice_input_callback(MicrophoneStreamState& s, std::span<const std::uint16_t> b) { input_callback(s, b); }

void voice_output_callback(OutputStreamState& s, std::span<double> b, const OutputTiming& t) { output_callback(s, b, t); }
void voice_output_callback(OutputStreamState& s, std::span<float> b, const OutputTiming& t) { output_callback(s, b, t); }
void voice_output_callback(OutputStreamState& s, std::span<std::int32_t> b, const OutputTiming& t) { output_callback(s, b, t); }
void voice_output_callback(OutputStreamState& s, std::span<std::int16_t> b, const OutputTiming& t) { output_callback(s, b, t); }
void voice_output_callback(OutputStreamState& s, std::span<std::uint16_t> b, const OutputTiming& t) { output_callback(s, b, t); }

void voice_stream_error_callback(StreamErrorState& state, const StreamError& error) {
    if (!state.guard.current()) return;
    switch (error.kind) {
        case StreamErrorKind::RouteChanged:
        case StreamErrorKind::RealtimeDenied: count_up(state.counters->notices); return;
        case StreamErrorKind::BufferXrun: count_up(state.counters->driver_glitches); return;
        case StreamErrorKind::DeviceUnavailable:
        case StreamErrorKind::Other: break;
    }
    count_up(state.counters->device_errors);
    push_stream_failure(*state.counters, StreamFailure{state.guard.expected_worker, state.guard.expected_owner,
                                                       state.guard.expected_setup,
                                                       static_cast<std::uint8_t>(state.is_input ? 1 : 0)});
    try_set_last_error(*state.counters, state.is_input ? "Input: " : "Output: ", stream_error_text(error));
    state.stream_failed->exchange(true);
}

Result<std::unique_ptr<AudioStream>> open_voice_stream_for_format(AudioDevice& device, const VoiceStreamChoice& choice,
                                                                  bool input, const VoiceStreamShared& shared,
                                                                  const AudioRequestGuard& guard) {
    const std::uint32_t rate = choice.config.sample_rate;
    auto converter = input ? new_audio_converter(rate, kPcmSampleRate) : new_audio_converter(kPcmSampleRate, rate);
    if (!converter) return fail(converter.error());

    auto error_state = std::make_shared<StreamErrorState>(
        StreamErrorState{shared.playback_set->counters, shared.stream_failed, guard, input});
    error_state->guard.armed = input;
    StreamErrorCallback on_error = [error_state](const StreamError& e) { voice_stream_error_callback(*error_state, e); };

    Result<std::unique_ptr<AudioStream>> stream = fail(std::string());
    if (input) {
        auto state = std::make_shared<MicrophoneStreamState>(std::move(converter).value(), guard, shared,
                                                             choice.config.channels, rate);
        InputDataCallback data;
        switch (choice.format) {
            case SampleFormat::F64: data = input_data<double>(std::move(state)); break;
            case SampleFormat::F32: data = input_data<float>(std::move(state)); break;
            case SampleFormat::I32: data = input_data<std::int32_t>(std::move(state)); break;
            case SampleFormat::I16: data = input_data<std::int16_t>(std::move(state)); break;
            case SampleFormat::U16: data = input_data<std::uint16_t>(std::move(state)); break;
            default: return fail("Microphone stream creation failed: unsupported sample format " +
                                 std::string(sample_format_name(choice.format)));
        }
        stream = device.build_input_stream(choice.config, choice.format, std::move(data), std::move(on_error));
        if (!stream) return fail("Microphone stream creation failed: " + stream.error());
        if (shared.microphone_audience) (*stream)->follow_audience(shared.microphone_audience);
    } else {
        auto state = std::make_shared<OutputStreamState>(std::move(converter).value(), guard, shared,
                                                         choice.config.channels, rate);
        OutputDataCallback data;
        switch (choice.format) {
            case SampleFormat::F64: data = output_data<double>(std::move(state)); break;
            case SampleFormat::F32: data = output_data<float>(std::move(state)); break;
            case SampleFormat::I32: data = output_data<std::int32_t>(std::move(state)); break;
            case SampleFormat::I16: data = output_data<std::int16_t>(std::move(state)); break;
            case SampleFormat::U16: data = output_data<std::uint16_t>(std::move(state)); break;
            default: return fail("Output stream creation failed: unsupported sample format " +
                                 std::string(sample_format_name(choice.format)));
        }
        stream = device.build_output_stream(choice.config, choice.format, std::move(data), std::move(on_error));
        if (!stream) return fail("Output stream creation failed: " + stream.error());
        (*stream)->rest_with(shared.playback_set->rest);
    }
    return stream;
}

Result<std::unique_ptr<AudioStream>> open_voice_stream(AudioDevice& device, bool input, const VoiceStreamShared& shared,
                                                       const AudioRequestGuard& guard) {
    if (!guard.current()) return fail(std::string(kOperationCancelledText));
    guard.set_stage(input ? AudioStage::ReadingMicrophoneDefault : AudioStage::ReadingOutputDefault);
    std::optional<VoiceStreamChoice> choice;
    if (auto def = device.default_config(input);
        def && is_converter_rate(def->sample_rate) && channels_fit(def->channels, input) && is_voice_format(def->format))
        choice = VoiceStreamChoice{{def->channels, def->sample_rate}, def->format};
    if (!guard.current()) return fail(std::string(kOperationCancelledText));
    if (!choice) {
        guard.set_stage(input ? AudioStage::ProbingMicrophoneFormats : AudioStage::ProbingOutputFormats);
        auto list = device.supported_configs(input);
        if (!list) return fail("Audio format enumeration failed: " + list.error());
        if (!guard.current()) return fail(std::string(kOperationCancelledText));
        for (const auto& entry : *list) {
            if (!channels_fit(entry.channels, input) || !is_voice_format(entry.format)) continue;
            auto rate = std::find_if(kRatePreference.begin(), kRatePreference.end(),
                                     [&](std::uint32_t r) { return r >= entry.min_rate && r <= entry.max_rate; });
            if (rate == kRatePreference.end()) continue;
            choice = VoiceStreamChoice{{entry.channels, *rate}, entry.format};
            break;
        }
        if (!choice) return fail(std::string(kNoVoiceFormatText));
    }
    if (!guard.current()) return fail(std::string(kOperationCancelledText));
    guard.set_stage(input ? AudioStage::OpeningMicrophone : AudioStage::OpeningOutput);
    auto stream = open_voice_stream_for_format(device, *choice, input, shared, guard);
    if (stream) {
        AudioCounters& counters = *shared.playback_set->counters;
        set_gauge(input ? counters.input_rate : counters.output_rate, choice->config.sample_rate);
        set_gauge(input ? counters.input_channels : counters.output_channels, choice->config.channels);
    }
    return stream;
}

}  // namespace yurn
