#include "audio/voice_pcm.hpp"

#include <cstdio>

namespace yurn {

namespace {

// Room for a typical stream error text, so the error callback normally does not allocate.
constexpr std::size_t kLastErrorReserve = 512;

void append_count(std::string& line, std::string_view label, const AudioCount& value) {
    line += label;
    line += std::to_string(read_count(value));
}

// Microseconds shown as milliseconds with one decimal place.
void append_ms(std::string& line, std::string_view label, const AudioCount& micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(read_count(micros)) / 1000.0);
    line += label;
    line += text;
    line += "ms";
}

}  // namespace

AudioCounters::AudioCounters() { last_error.reserve(kLastErrorReserve); }

std::uint64_t raise_to(AudioCount& value, std::uint64_t candidate) {
    std::uint64_t previous = value.load(std::memory_order_relaxed);
    while (previous < candidate &&
           !value.compare_exchange_weak(previous, candidate, std::memory_order_relaxed)) {
    }
    return previous;
}

void push_stream_failure(AudioCounters& counters, const StreamFailure& failure) {
    counters.failure_events.push_overwrite(failure);
}

bool try_set_last_error(AudioCounters& counters, std::string_view prefix, std::string_view text) {
    std::unique_lock lock(counters.last_error_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    counters.last_error.assign(prefix);
    counters.last_error.append(text);
    return true;
}

std::string last_error_text(AudioCounters& counters) {
    std::unique_lock lock(counters.last_error_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return {};
    return counters.last_error;
}

bool offer_captured_frame(CaptureQueue& queue, AudioCounters& counters, const CapturedFrame& frame) {
    count_up(counters.captured_blocks);
    if (queue.try_push(frame)) return true;
    count_up(counters.queue_overflows);
    count_up(counters.input_drops);
    return false;
}

std::string audio_diagnostics_line(AudioCounters& c) {
    std::string line;
    line.reserve(640);
    append_count(line, "Audio diagnostics · SDK submitted blocks ", c.sdk_submitted_blocks);
    append_count(line, " · SDK received blocks ", c.sdk_received_blocks);
    append_count(line, " · unexpected frames ", c.unexpected_frames);
    append_count(line, " · input drops ", c.input_drops);
    append_count(line, " · capture callbacks ", c.capture_callbacks);
    append_count(line, " · raw callbacks ", c.raw_callbacks);
    append_count(line, " · gated callbacks ", c.gated_callbacks);
    append_count(line, " · captured blocks ", c.captured_blocks);
    append_count(line, " · queue overflows ", c.queue_overflows);
    append_count(line, " · stale input ", c.stale_input);
    append_ms(line, " · largest input batch ", c.largest_input_batch_us);
    append_count(line, " · playback gaps ", c.playback_gaps);
    append_count(line, " · queue trims ", c.queue_trims);
    append_count(line, " · remote gaps ", c.remote_gaps);
    append_count(line, " · remote trims ", c.remote_trims);
    append_count(line, " · remote clock corrections ", c.remote_clock_corrections);
    append_ms(line, " · driver playback estimate ", c.driver_playback_estimate_us);
    append_count(line, " · driver glitches ", c.driver_glitches);
    append_count(line, " · clock corrections ", c.clock_corrections);
    append_count(line, " · notices ", c.notices);
    append_count(line, " · device errors ", c.device_errors);
    append_count(line, " · last opened input ", c.input_rate);
    append_count(line, "Hz/", c.input_channels);
    line += "ch";
    append_count(line, " · last opened output ", c.output_rate);
    append_count(line, "Hz/", c.output_channels);
    line += "ch";
    append_count(line, " · clipped input samples ", c.clipped_input_samples);
    append_count(line, " · limited output blocks ", c.limited_output_blocks);
    append_count(line, " · input RMS channel/mono ", c.input_rms_channel);
    append_count(line, "/", c.input_rms_mono);
    line += " (PCM16)";
    const std::string error = last_error_text(c);
    if (!error.empty()) {
        line += " · Last device error: ";
        line += error;
    }
    return line;
}

}  // namespace yurn
