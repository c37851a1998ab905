#include "audio/application_recorder.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "audio/pulse_loop.hpp"

namespace yurn {

namespace {

using Instant = std::chrono::steady_clock::time_point;

constexpr pa_sample_spec kSpec{PA_SAMPLE_S16NE, 48000, 1};

// One playback stream of the application, read through its monitor stream.
struct Tap {
    ApplicationRecorder::State* owner = nullptr;
    std::uint32_t input = 0;  // the sink input
    std::uint32_t sink = 0;   // the sink it played into when the monitor was opened
    pa_stream* stream = nullptr;
    bool dead = false;  // failed or killed (the server ends monitors of a stream that moves)
};

// What a sink-input lookup carries to the sink lookup that follows it.
struct Opening {
    ApplicationRecorder::State* owner = nullptr;
    std::uint32_t input = 0;
    std::uint32_t sink = 0;
};

}  // namespace

StreamMix::StreamMix() {
    sum_.reserve(kMaxStreamLead);
    mix_.reserve(kMaxStreamLead);
}

StreamMix::Stream& StreamMix::stream(std::uint32_t id) {
    auto [it, added] = streams_.try_emplace(id);
    if (added) it->second.pending.reserve(kMaxStreamLead + kSpec.rate / 10);
    return it->second;
}

void StreamMix::trim(Stream& s) {
    if (s.pending.size() <= kMaxStreamLead) return;
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.pending.size() - kMaxStreamLead));
    s.lost = true;
}

void StreamMix::add(std::uint32_t id, std::span<const std::int16_t> samples, Instant now) {
    Stream& s = stream(id);
    s.pending.insert(s.pending.end(), samples.begin(), samples.end());
    s.last_data = now;
    s.delivered = true;
    trim(s);
}

void StreamMix::add_silence(std::uint32_t id, std::size_t samples, Instant now) {
    Stream& s = stream(id);
    s.pending.insert(s.pending.end(), samples, 0);
    s.last_data = now;
    s.delivered = true;
    trim(s);
}

void StreamMix::mark_lost(std::uint32_t id) { stream(id).lost = true; }

void StreamMix::remove(std::uint32_t id) { streams_.erase(id); }

bool StreamMix::delivering(const Stream& s, Instant now) const { return s.delivered && now - s.last_data <= kMixHoldBack; }

void StreamMix::hand_over(Instant now, const PacketHandler& on_packet) {
    std::size_t common = std::numeric_limits<std::size_t>::max();
    bool any = false;
    for (auto& [id, s] : streams_) {
        if (!delivering(s, now)) continue;
        common = std::min(common, s.pending.size());
        any = true;
    }
    if (!any || common == 0) return;
    sum_.assign(common, 0);
    bool lost = false;
    for (auto& [id, s] : streams_) {
        const std::size_t n = std::min(common, s.pending.size());
        for (std::size_t i = 0; i < n; ++i)
            sum_[i] += s.pending[i];
        // A quiet stream's late remainder would land out of place: it goes.
        const std::size_t used = delivering(s, now) ? n : s.pending.size();
        s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(used));
        lost = lost || s.lost;
        s.lost = false;
    }
    mix_.resize(common);
    for (std::size_t i = 0; i < common; ++i) mix_[i] = static_cast<std::int16_t>(std::clamp(sum_[i], -32768, 32767));
    on_packet(RecordedPacket{mix_, lost});
}

struct ApplicationRecorder::State {
    PulseLoop loop;
    std::uint32_t root = 0;
    std::uint32_t own = static_cast<std::uint32_t>(getpid());
    ParentReader parent_of;
    std::map<std::uint32_t, std::unique_ptr<Tap>> taps;  // by sink input
    // Sink lookups under way; one that the server never answers goes with the recorder.
    std::map<Opening*, std::unique_ptr<Opening>> openings;
    StreamMix mix;
    bool broken = false;

    ~State() {
        for (auto& [input, tap] : taps) close(*tap);
    }

    static void close(Tap& tap) {
        if (!tap.stream) return;
        pa_stream_set_state_callback(tap.stream, nullptr, nullptr);
        pa_stream_set_read_callback(tap.stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(tap.stream, nullptr, nullptr);
        pa_stream_disconnect(tap.stream);
        pa_stream_unref(tap.stream);
        tap.stream = nullptr;
    }

    void forget(std::uint32_t input) {
        const auto it = taps.find(input);
        if (it == taps.end()) return;
        close(*it->second);
        taps.erase(it);
        mix.remove(input);
    }

    // Looks the sink input up; the answer decides whether it is (still) ours to record.
    void look_up(std::uint32_t input) {
        if (pa_operation* op = pa_context_get_sink_input_info(loop.context(), input, &State::on_input, this))
            pa_operation_unref(op);
    }

    static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
        auto* self = static_cast<State*>(data);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) self->forget(index);
        else self->look_up(index);
    }

    static void on_input(pa_context* context, const pa_sink_input_info* info, int eol, void* data) {
        auto* self = static_cast<State*>(data);
        if (eol || !info) return;
        std::optional<std::uint32_t> pid;
        if (info->proplist)
            if (const char* text = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID))
                pid = parse_process_id(text);
        // Our own streams are never recorded, even when we were started by the application:
        // the share would carry the room's sound back into it.
        if (!pid || *pid == self->own || !in_process_tree(*pid, self->root, self->parent_of)) {
            self->forget(info->index);
            return;
        }
        const auto it = self->taps.find(info->index);
        if (it != self->taps.end() && !it->second->dead && it->second->sink == info->sink) return;
        if (it == self->taps.end() && self->taps.size() >= kMaxRecordedStreams) return;
        auto owned = std::make_unique<Opening>(Opening{self, info->index, info->sink});
        Opening* opening = owned.get();
        if (pa_operation* op = pa_context_get_sink_info_by_index(context, info->sink, &State::on_sink, opening)) {
            pa_operation_unref(op);
            self->openings.emplace(opening, std::move(owned));
        }
    }

    static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* opening = static_cast<Opening*>(data);
        if (eol) {  // the last call of every lookup, also after an error
            opening->owner->openings.erase(opening);
            return;
        }
        if (info) opening->owner->open_tap(opening->input, opening->sink, info->monitor_source);
    }

    void open_tap(std::uint32_t input, std::uint32_t sink, std::uint32_t monitor) {
        const bool reopened = taps.contains(input);
        forget(input);
        // What played while the monitor moved with its stream is not in the recording.
        if (reopened) mix.mark_lost(input);
        auto tap = std::make_unique<Tap>();
        tap->owner = this;
        tap->input = input;
        tap->sink = sink;
        tap->stream = pa_stream_new(loop.context(), "Yurn shared application audio", &kSpec, nullptr);
        if (!tap->stream) return;
        if (pa_stream_set_monitor_stream(tap->stream, input) < 0) {
            close(*tap);
            return;
        }
        pa_stream_set_state_callback(tap->stream, &State::on_stream_state, tap.get());
        pa_stream_set_read_callback(tap->stream, &State::on_read, tap.get());
        pa_stream_set_overflow_callback(tap->stream, &State::on_overflow, tap.get());
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &kSpec));
        // The monitor stays on this sink: when the stream moves, the server ends the monitor and
        // the stream's change event opens a new one on the sink it moved to.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        const std::string device = std::to_string(monitor);
        if (pa_stream_connect_record(tap->stream, device.c_str(), &attr, flags) < 0) {
            close(*tap);
            return;
        }
        taps.emplace(input, std::move(tap));
    }

    static void on_stream_state(pa_stream* stream, void* data) {
        auto* tap = static_cast<Tap*>(data);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) tap->dead = true;
    }

    static void on_overflow(pa_stream*, void* data) {
        auto* tap = static_cast<Tap*>(data);
        tap->owner->mix.mark_lost(tap->input);
    }

    static void on_read(pa_stream* stream, std::size_t, void* data) {
        auto* tap = static_cast<Tap*>(data);
        const Instant now = std::chrono::steady_clock::now();
        for (;;) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
            const std::size_t frames = size / sizeof(std::int16_t);
            if (frames <= kMaxPacketFrames) {
                if (bytes)
                    tap->owner->mix.add(tap->input, {static_cast<const std::int16_t*>(bytes), frames}, now);
                else
                    tap->owner->mix.add_silence(tap->input, frames, now);  // a hole: the server had nothing
            }
            pa_stream_drop(stream);
        }
    }

    // Drops the monitors that ended and asks whether their streams live on elsewhere.
    void reap() {
        std::vector<std::uint32_t> ended;
        for (auto& [input, tap] : taps)
            if (tap->dead) ended.push_back(input);
        for (std::uint32_t input : ended) {
            forget(input);
            look_up(input);
        }
    }

};

ApplicationRecorder::ApplicationRecorder(std::unique_ptr<State> state) : state_(std::move(state)) {}
ApplicationRecorder::~ApplicationRecorder() = default;

Result<std::unique_ptr<ApplicationRecorder>> ApplicationRecorder::open(std::uint32_t root, ParentReader parent_of,
                                                                      const std::function<bool()>& cancelled) {
    auto state = std::make_unique<State>();
    state->root = root;
    state->parent_of = std::move(parent_of);
    if (auto opened = state->loop.open("Yurn shared application audio", cancelled); !opened) return fail(opened.error());
    pa_context* context = state->loop.context();
    pa_context_set_subscribe_callback(context, &State::on_event, state.get());
    // Events first, then the streams already playing: a stream that starts in between is seen
    // by both, which opens one monitor.
    if (!state->loop.wait(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) ||
        !state->loop.wait(pa_context_get_sink_input_info_list(context, &State::on_input, state.get())))
        return fail("The application's audio streams could not be read: " + state->loop.error_text());
    return std::unique_ptr<ApplicationRecorder>(new ApplicationRecorder(std::move(state)));
}

Status ApplicationRecorder::wait(std::chrono::milliseconds timeout, const PacketHandler& on_packet) {
    State& s = *state_;
    if (!s.broken && !s.loop.run_for(timeout)) s.broken = true;
    if (s.broken) return fail("The connection to the audio server was lost");
    s.reap();
    s.mix.hand_over(std::chrono::steady_clock::now(), on_packet);
    return {};
}

std::size_t ApplicationRecorder::open_streams() const { return state_->taps.size(); }

}  // namespace yurn
