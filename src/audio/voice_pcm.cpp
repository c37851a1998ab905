#include "audio/voice_pcm.hpp"

#include <cstdio>
#include <iterator>

namespace yurn {

namespace {

// Room for a typical stream error text, so the error callback normally does not allocate.
constexpr std::size_t kLastErrorReserve = 512;

// Microseconds shown as milliseconds with one decimal place.
void append_ms(std::string& line, std::uint64_t micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(micros) / 1000.0);
    line += text;
    line += "ms";
}

// The line's figures in their order: the label before each, and what follows it.
struct Figure {
    std::string_view label;
    AudioCount AudioCounters::*value;
    bool milliseconds = false;  // a count of microseconds shown as milliseconds
    std::string_view after = {};
};

constexpr Figure kFigures[] = {
    {"Audio diagnostics · SDK submitted blocks ", &AudioCounters::sdk_submitted_blocks},
    {" · SDK received blocks ", &AudioCounters::sdk_received_blocks},
    {" · unexpected frames ", &AudioCounters::unexpected_frames},
    {" · input drops ", &AudioCounters::input_drops},
    {" · capture callbacks ", &AudioCounters::capture_callbacks},
    {" · raw callbacks ", &AudioCounters::raw_callbacks},
    {" · gated callbacks ", &AudioCounters::gated_callbacks},
    {" · captured blocks ", &AudioCounters::captured_blocks},
    {" · queue overflows ", &AudioCounters::queue_overflows},
    {" · stale input ", &AudioCounters::stale_input},
    {" · largest input batch ", &AudioCounters::largest_input_batch_us, true},
    {" · playback gaps ", &AudioCounters::playback_gaps},
    {" · queue trims ", &AudioCounters::queue_trims},
    {" · remote gaps ", &AudioCounters::remote_gaps},
    {" · remote trims ", &AudioCounters::remote_trims},
    {" · remote clock corrections ", &AudioCounters::remote_clock_corrections},
    {" · driver playback estimate ", &AudioCounters::driver_playback_estimate_us, true},
    {" · driver glitches ", &AudioCounters::driver_glitches},
    {" · clock corrections ", &AudioCounters::clock_corrections},
    {" · notices ", &AudioCounters::notices},
    {" · device errors ", &AudioCounters::device_errors},
    {" · last opened input ", &AudioCounters::input_rate},
    {"Hz/", &AudioCounters::input_channels, false, "ch"},
    {" · last opened output ", &AudioCounters::output_rate},
    {"Hz/", &AudioCounters::output_channels, false, "ch"},
    {" · clipped input samples ", &AudioCounters::clipped_input_samples},
    {" · limited output blocks ", &AudioCounters::limited_output_blocks},
    {" · input RMS channel/mono ", &AudioCounters::input_rms_channel},
    {"/", &AudioCounters::input_rms_mono, false, " (PCM16)"},
};
static_assert(std::size(kFigures) == AudioDiagnosticsLine::kFigureCount);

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

const std::string& AudioDiagnosticsLine::read(AudioCounters& c) {
    std::array<std::uint64_t, kFigureCount> values;
    for (std::size_t i = 0; i < kFigureCount; ++i) values[i] = read_count(c.*kFigures[i].value);
    std::string error = last_error_text(c);
    if (made_ && values == values_ && error == error_) return line_;
    line_.clear();
    line_.reserve(640);
    for (std::size_t i = 0; i < kFigureCount; ++i) {
        const Figure& figure = kFigures[i];
        line_ += figure.label;
        if (figure.milliseconds) append_ms(line_, values[i]);
        else line_ += std::to_string(values[i]);
        line_ += figure.after;
    }
    if (!error.empty()) {
        line_ += " · Last device error: ";
        line_ += error;
    }
    values_ = values;
    error_ = std::move(error);
    made_ = true;
    return line_;
}

std::string audio_diagnostics_line(AudioCounters& counters) { return AudioDiagnosticsLine().read(counters); }

}  // namespace yurn
