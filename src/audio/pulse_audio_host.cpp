// The audio device layer on PulseAudio (also served by PipeWire's pulse server).
//
// A host keeps one query connection, subscribed to the server's device changes: a query asks for
// the defaults (one round trip) and reads the device lists again only after the server said they
// changed. That connection's loop runs only inside a query, on the asking thread: between the
// scans every two seconds nothing of it wakes, and the change notices wait in the socket for the
// next query, which reads them before its answer. A connection that broke is opened again on the
// next query, so a server that died and came back is simply found again. Every stream has its
// own threaded mainloop and connection:
// its callbacks run on that mainloop's thread, and dropping the stream stops that thread.
// Streams ask for 10 ms fragments and a 20 ms playback target; the server's default of about two
// seconds would make voice unusable. An output stream that rests (output_rest.hpp) is corked
// holding its target of silence, so its thread sleeps until a wake; that silence is then played
// ahead of the sound, as it would have been on a running stream. A microphone that nobody hears
// (microphone_audience.hpp) comes in 40 ms fragments, and in 10 ms fragments again as soon as
// somebody does: the server keeps what it holds across the change.

#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "audio/audio_device.hpp"
#include "audio/microphone_audience.hpp"
#include "audio/output_rest.hpp"
#include "audio/pulse_loop.hpp"

namespace yurn {
namespace {

constexpr std::string_view kHostName = "pulseaudio";
constexpr pa_usec_t kConnectTimeoutUs = 5'000'000;
constexpr const char* kGoneText = "The requested device is no longer available";

std::uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

SampleFormat from_pulse_format(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return SampleFormat::I16;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE: return SampleFormat::I32;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return SampleFormat::I24;
        default: return SampleFormat::U8;  // 8-bit, a-law and mu-law
    }
}

std::optional<pa_sample_format_t> to_pulse_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16: return PA_SAMPLE_S16NE;
        case SampleFormat::I32: return PA_SAMPLE_S32NE;
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
        case SampleFormat::U8: return PA_SAMPLE_U8;
        default: return std::nullopt;
    }
}

// A threaded mainloop with one context. open() leaves the loop locked on success; the other
// members but the destructor are called with it locked.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (!loop_) return;
        if (context_) {
            pa_threaded_mainloop_lock(loop_);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            pa_threaded_mainloop_unlock(loop_);
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    Status open(const char* thread_name) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return fail(std::string(kNoAudioHostText));
        pa_threaded_mainloop_set_name(loop_, thread_name);
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Yurn");
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Yurn", props);
        pa_proplist_free(props);
        if (!context_) return fail(std::string(kNoAudioHostText));
        pa_context_set_state_callback(context_, &Connection::on_state, this);
        if (pa_threaded_mainloop_start(loop_) < 0) return fail(std::string(kNoAudioHostText));
        pa_threaded_mainloop_lock(loop_);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            pa_threaded_mainloop_unlock(loop_);
            return fail(std::string(kNoAudioHostText));
        }
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        timeval deadline{};
        pa_timeval_add(pa_gettimeofday(&deadline), kConnectTimeoutUs);
        pa_time_event* timer = api->time_new(api, &deadline, &Connection::on_timeout, this);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state) || timed_out_) {
                api->time_free(timer);
                pa_threaded_mainloop_unlock(loop_);
                return fail(std::string(kNoAudioHostText));
            }
            pa_threaded_mainloop_wait(loop_);
        }
        api->time_free(timer);
        return {};
    }

    void lock() { pa_threaded_mainloop_lock(loop_); }
    void unlock() { pa_threaded_mainloop_unlock(loop_); }
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }
    void wait() { pa_threaded_mainloop_wait(loop_); }
    pa_context* context() const { return context_; }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }

    // Waits until the operation ends; false when it failed or the connection broke first.
    bool wait(pa_operation* operation) {
        if (!operation) return false;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_threaded_mainloop_wait(loop_);
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

    std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

    // Runs on the loop thread when the connection drops.
    std::function<void()> on_lost;

private:
    static void on_state(pa_context* context, void* self) {
        auto* connection = static_cast<Connection*>(self);
        const pa_context_state_t state = pa_context_get_state(context);
        if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && connection->on_lost)
            connection->on_lost();
        connection->signal();
    }
    static void on_timeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
        auto* connection = static_cast<Connection*>(self);
        connection->timed_out_ = true;
        connection->signal();
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool timed_out_ = false;
};

struct DeviceInfo {
    std::string id;
    std::string name;
    bool input = false;
    DeviceConfig config;
};

struct Listing {
    std::vector<DeviceInfo> devices;
    std::string default_sink;
    std::string default_source;
};

DeviceConfig config_of(const pa_sample_spec& sample) {
    return DeviceConfig{sample.channels, sample.rate, from_pulse_format(sample.format)};
}

template <class Info>
void on_device(const Info* info, int eol, Listing* listing, bool input) {
    if (eol || !info || !info->name) return;
    listing->devices.push_back({info->name, info->description ? info->description : "", input, config_of(info->sample_spec)});
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    on_device(info, eol, static_cast<Listing*>(data), false);
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    on_device(info, eol, static_cast<Listing*>(data), true);
}

void on_server(pa_context*, const pa_server_info* info, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (info) {
        if (info->default_sink_name) listing->default_sink = info->default_sink_name;
        if (info->default_source_name) listing->default_source = info->default_source_name;
    }
}

// The server's defaults, and every source and sink when `lists` is set.
bool read_listing(PulseLoop& loop, Listing& listing, bool lists) {
    pa_context* context = loop.context();
    bool ok = loop.wait(pa_context_get_server_info(context, &on_server, &listing));
    if (ok && lists) {
        listing.devices.clear();
        ok = loop.wait(pa_context_get_source_info_list(context, &on_source, &listing)) &&
             loop.wait(pa_context_get_sink_info_list(context, &on_sink, &listing));
    }
    return ok;
}

class PulseStream final : public AudioStream {
public:
    PulseStream(bool input, std::size_t frame_bytes, InputDataCallback input_data, OutputDataCallback output_data,
                StreamErrorCallback error)
        : input_(input), frame_bytes_(frame_bytes), input_data_(std::move(input_data)),
          output_data_(std::move(output_data)), error_(std::move(error)) {}

    ~PulseStream() override {
        if (stream_) {
            connection_.lock();
            connection_.on_lost = nullptr;
            if (wake_event_) connection_.api()->io_free(wake_event_);
            wake_event_ = nullptr;
            if (audience_event_) connection_.api()->io_free(audience_event_);
            audience_event_ = nullptr;
            detach();
            connection_.unlock();
        }
        // The connection, destroyed after this, ends the loop thread.
    }

    Status open(const char* thread_name, const std::string& device, bool follow_default, const StreamConfig& config,
                pa_sample_format_t format) {
        if (auto opened = connection_.open(thread_name); !opened) return opened;
        connection_.on_lost = [this] {
            if (stream_ && ready_)
                report_fatal(StreamError{StreamErrorKind::DeviceUnavailable, "The connection to the audio server was lost"});
        };
        pa_sample_spec sample{format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        pa_channel_map map;
        if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sample) ||
            !pa_channel_map_init_extend(&map, sample.channels, PA_CHANNEL_MAP_DEFAULT)) {
            connection_.unlock();
            return fail("The audio server cannot open " + std::to_string(config.channels) + " channels at " +
                        std::to_string(config.sample_rate) + " Hz");
        }
        const char* title = input_ ? "Yurn microphone" : "Yurn output";
        stream_ = pa_stream_new(connection_.context(), title, &sample, &map);
        if (!stream_) {
            const std::string text = connection_.error_text();
            connection_.unlock();
            return fail(text);
        }
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
        pa_stream_set_underflow_callback(stream_, &PulseStream::on_xrun, this);
        pa_stream_set_overflow_callback(stream_, &PulseStream::on_xrun, this);
        const auto block_bytes = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &sample));
        block_bytes_ = block_bytes;
        constexpr auto kServerChooses = static_cast<std::uint32_t>(-1);
        pa_buffer_attr attr;
        attr.maxlength = kServerChooses;
        attr.prebuf = kServerChooses;
        // The output's 20 ms are the whole way to the speaker: the server gives the sink half of
        // what is left after two requests, (20 - 2 x 5) / 2 = 5 ms, and keeps 15 ms for the
        // stream. Requests of 10 ms would leave the sink nothing, and a sink asked for nothing
        // runs at its smallest latency (half a millisecond): its thread wakes thousands of times a
        // second, so does every recording of its monitor, and a busy machine makes it run dry.
        attr.tlength = input_ ? kServerChooses : 2 * block_bytes;
        attr.minreq = input_ ? kServerChooses : static_cast<std::uint32_t>(pa_usec_to_bytes(5'000, &sample));
        // The microphone comes a block at a time. In pairs of blocks (20 ms fragments, half the
        // wake-ups) the first of each pair waited 10 ms more, and two clients on this machine
        // heard each other about 30 ms later on average: pairs only while nobody hears it.
        attr.fragsize = input_ ? block_bytes : kServerChooses;
        // Only the output reads the latency; timing updates would cost the microphone round trips.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (!input_)
            flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        // A chosen device is held on to, so that unplugging it fails the stream instead of
        // quietly moving it elsewhere; the default device follows the server's default.
        if (!follow_default) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
        const char* target = follow_default ? nullptr : device.c_str();
        int rc;
        if (input_) {
            pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
            rc = pa_stream_connect_record(stream_, target, &attr, flags);
        } else {
            pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
            rc = pa_stream_connect_playback(stream_, target, &attr, flags, nullptr, nullptr);
        }
        if (rc < 0) return fail_open();
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return fail_open();
            connection_.wait();
        }
        ready_ = true;
        connection_.unlock();
        return {};
    }

    Status play() override { return cork(false); }
    Status pause() override { return cork(true); }

    void rest_with(std::shared_ptr<OutputRest> rest) override {
        if (input_ || !rest || rest->descriptor() < 0 || !stream_) return;
        connection_.lock();
        if (!wake_event_) {
            pa_mainloop_api* api = connection_.api();
            wake_event_ = api->io_new(api, rest->descriptor(), PA_IO_EVENT_INPUT, &PulseStream::on_wake, this);
        }
        if (wake_event_) {
            rest->cancel();
            rest->drain();
            rest_ = std::move(rest);
        }
        connection_.unlock();
    }

    void follow_audience(std::shared_ptr<MicrophoneAudience> audience) override {
        if (!input_ || !audience || audience->descriptor() < 0 || !stream_) return;
        connection_.lock();
        if (!audience_event_) {
            pa_mainloop_api* api = connection_.api();
            audience_event_ =
                api->io_new(api, audience->descriptor(), PA_IO_EVENT_INPUT, &PulseStream::on_audience, this);
        }
        if (audience_event_) {
            audience_ = std::move(audience);
            follow_audience_now();
        }
        connection_.unlock();
    }

    std::optional<std::chrono::microseconds> played_time() override {
        connection_.lock();
        std::optional<std::chrono::microseconds> played;
        if (stream_ && !failed_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
            pa_usec_t usec = 0;
            const int rc = pa_stream_get_time(stream_, &usec);
            // Before the first timing update nothing has been played yet.
            if (rc == 0) played = std::chrono::microseconds(usec);
            else if (rc == -PA_ERR_NODATA) played = std::chrono::microseconds(0);
        }
        connection_.unlock();
        return played;
    }

private:
    Status fail_open() {
        const std::string text = connection_.error_text();
        detach();
        connection_.unlock();
        return fail(text);
    }

    void detach() {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    Status cork(bool paused) {
        connection_.lock();
        if (!stream_ || failed_ || pa_stream_get_state(stream_) != PA_STREAM_READY) {
            connection_.unlock();
            return fail(std::string(kGoneText));
        }
        const bool done = connection_.wait(pa_stream_cork(stream_, paused ? 1 : 0, &PulseStream::on_success, this));
        const std::string text = done ? std::string() : connection_.error_text();
        if (done) {
            paused_ = paused;
            // Playing again (or paused by the owner) ends a rest: the stream is what was asked.
            rested_ = false;
            if (rest_) rest_->cancel();
        }
        connection_.unlock();
        if (!done) return fail(text);
        return {};
    }

    // A fatal error is told once; the stream is silent afterwards.
    void report_fatal(const StreamError& error) {
        if (failed_) return;
        failed_ = true;
        if (error_) error_(error);
    }

    static void on_success(pa_stream*, int, void* self) { static_cast<PulseStream*>(self)->connection_.signal(); }

    static void on_state(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (self->ready_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED))
            self->report_fatal(StreamError{StreamErrorKind::DeviceUnavailable, kGoneText});
        self->connection_.signal();
    }

    static void on_moved(pa_stream*, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        if (self->error_) self->error_(StreamError{StreamErrorKind::RouteChanged, {}});
    }

    static void on_xrun(pa_stream*, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        // Before the first write an underflow is only the server waiting for data.
        if (self->error_ && (self->input_ || self->written_)) self->error_(StreamError{StreamErrorKind::BufferXrun, {}});
    }

    // Reads what the server said is readable and stops there: one more peek would only find the
    // buffer empty, at the cost of a library call on every wake-up.
    static void on_read(pa_stream* stream, std::size_t readable, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        while (readable > 0) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
            if (bytes && !self->failed_)  // a hole has no bytes and is skipped
                self->input_data_(std::span<const std::byte>(static_cast<const std::byte*>(bytes), size));
            pa_stream_drop(stream);
            readable -= std::min(readable, size);
        }
    }

    // Corks or uncorks the stream as its rest says; loop thread, between writes and on wakes.
    // True when it did either.
    bool follow_rest() {
        if (!rest_ || paused_ || failed_ || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
        const bool resting = rest_->resting();
        if (resting == rested_) return false;
        rested_ = resting;
        if (pa_operation* operation = pa_stream_cork(stream_, resting ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(operation);
        if (resting) {
            // Corking hands what the sink had already taken back to the stream, which then holds
            // more than its target, and a sound after the rest would come that much later. All it
            // holds is silence, so it is dropped; the server asks for the target again, and the
            // stream rests holding just that, as a running stream would.
            if (pa_operation* operation = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(operation);
            return true;
        }
        // Whatever the server asked for while the stream rested is written at once.
        const std::size_t writable = pa_stream_writable_size(stream_);
        if (writable != static_cast<std::size_t>(-1) && writable >= frame_bytes_) on_write(stream_, writable, this);
        return true;
    }

    // Asks for the fragments the audience calls for; loop locked. The server keeps what it
    // holds and sends it on in the new fragments, so nothing is lost, doubled or reordered.
    void follow_audience_now() {
        if (!audience_ || failed_ || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        const bool heard = audience_->heard();
        if (heard == heard_) return;
        const pa_buffer_attr* current = pa_stream_get_buffer_attr(stream_);
        if (!current) return;
        pa_buffer_attr attr = *current;
        attr.fragsize = heard ? block_bytes_ : static_cast<std::uint32_t>(kUnheardMicrophoneBlocks) * block_bytes_;
        if (pa_operation* operation = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) {
            pa_operation_unref(operation);
            heard_ = heard;
        }
    }

    static void on_audience(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        self->audience_->drain();
        self->follow_audience_now();
    }

    static void on_wake(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        self->rest_->drain();
        self->follow_rest();
    }

    static void on_write(pa_stream* stream, std::size_t wanted, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        while (wanted >= self->frame_bytes_) {
            void* bytes = nullptr;
            std::size_t size = wanted;
            if (pa_stream_begin_write(stream, &bytes, &size) < 0 || !bytes) return;
            size -= size % self->frame_bytes_;
            if (size == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            OutputTiming timing;
            timing.callback_ns = monotonic_ns();
            pa_usec_t latency = 0;
            int negative = 0;
            if (pa_stream_get_latency(stream, &latency, &negative) < 0 || negative) latency = 0;
            timing.playback_ns = timing.callback_ns + latency * 1000;
            if (self->failed_) std::memset(bytes, 0, size);
            else self->output_data_(std::span<std::byte>(static_cast<std::byte*>(bytes), size), timing);
            if (pa_stream_write(stream, bytes, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            self->written_ = true;
            wanted -= size;
            if (self->rest_ && self->rest_->resting() != self->rested_ && self->follow_rest()) return;
        }
    }

    Connection connection_;  // destroyed last
    pa_stream* stream_ = nullptr;
    const bool input_;
    const std::size_t frame_bytes_;
    InputDataCallback input_data_;
    OutputDataCallback output_data_;
    StreamErrorCallback error_;
    bool ready_ = false;
    bool failed_ = false;   // loop thread only, after open
    bool written_ = false;  // loop thread only
    std::shared_ptr<OutputRest> rest_;  // set before play
    pa_io_event* wake_event_ = nullptr;
    bool paused_ = true;   // as the owner asked (streams start corked); under the loop's lock
    bool rested_ = false;  // corked for a rest; under the loop's lock
    std::uint32_t block_bytes_ = 0;  // 10 ms of the stream's samples
    std::shared_ptr<MicrophoneAudience> audience_;  // set before play
    pa_io_event* audience_event_ = nullptr;
    bool heard_ = true;  // the fragments asked for are 10 ms; under the loop's lock
};

class PulseDevice final : public AudioDevice {
public:
    PulseDevice(DeviceInfo info, bool follow_default) : info_(std::move(info)), follow_default_(follow_default) {}

    std::optional<std::string> id() const override { return info_.id; }
    std::optional<std::string> name() const override { return info_.name; }
    bool is_input() const override { return info_.input; }
    bool is_output() const override { return !info_.input; }

    Result<DeviceConfig> default_config(bool input) const override {
        if (input != info_.input) return fail(std::string(input ? "The device is not a source" : "The device is not a sink"));
        return info_.config;
    }

    // The server converts whatever a stream asks for; the device's own rate and format come
    // first, so that it need not.
    Result<std::vector<SupportedConfigRange>> supported_configs(bool input) const override {
        std::vector<SupportedConfigRange> list;
        if (input != info_.input) return list;
        const DeviceConfig& c = info_.config;
        for (std::uint16_t channels : {c.channels, std::uint16_t{2}, std::uint16_t{1}}) {
            bool seen = false;
            for (const auto& entry : list) seen = seen || entry.channels == channels;
            if (!seen) list.push_back({channels, c.sample_rate, c.sample_rate, c.format});
        }
        for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16})
            for (std::uint16_t channels : {std::uint16_t{2}, std::uint16_t{1}})
                list.push_back({channels, 8000, 192000, format});
        return list;
    }

    Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                            InputDataCallback data, StreamErrorCallback error) override {
        if (!info_.input) return fail(std::string("The device is not a source"));
        return build(true, config, format, std::move(data), {}, std::move(error));
    }

    Result<std::unique_ptr<AudioStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                             OutputDataCallback data, StreamErrorCallback error) override {
        if (info_.input) return fail(std::string("The device is not a sink"));
        return build(false, config, format, {}, std::move(data), std::move(error));
    }

private:
    Result<std::unique_ptr<AudioStream>> build(bool input, const StreamConfig& config, SampleFormat format,
                                               InputDataCallback input_data, OutputDataCallback output_data,
                                               StreamErrorCallback error) {
        const auto pulse_format = to_pulse_format(format);
        if (!pulse_format)
            return fail("The audio server has no " + std::string(sample_format_name(format)) + " sample format");
        if (config.channels == 0) return fail(std::string("A stream needs at least one channel"));
        auto stream = std::make_unique<PulseStream>(input, sample_format_bytes(format) * config.channels,
                                                    std::move(input_data), std::move(output_data), std::move(error));
        if (auto opened = stream->open(input ? "yurn-pa-in" : "yurn-pa-out", info_.id, follow_default_, config,
                                       *pulse_format);
            !opened)
            return fail(opened.error());
        return std::unique_ptr<AudioStream>(std::move(stream));
    }

    DeviceInfo info_;
    bool follow_default_;
};

std::vector<AudioDevicePtr> devices_of(const Listing& listing) {
    std::vector<AudioDevicePtr> devices;
    for (const auto& info : listing.devices) devices.push_back(std::make_shared<PulseDevice>(info, false));
    return devices;
}

AudioDevicePtr default_of(const Listing& listing, bool input) {
    const std::string& wanted = input ? listing.default_source : listing.default_sink;
    for (const auto& info : listing.devices)
        if (info.input == input && info.id == wanted) return std::make_shared<PulseDevice>(info, true);
    return nullptr;
}

AudioDevicePtr with_id(const Listing& listing, std::string_view id) {
    for (const auto& info : listing.devices)
        if (info.id == id) return std::make_shared<PulseDevice>(info, false);
    return nullptr;
}

// One listing, answering as a host: what a device scan asks four times costs one round trip.
class ListedHost final : public AudioHost {
public:
    explicit ListedHost(Listing listing) : listing_(std::move(listing)) {}

    std::string name() const override { return std::string(kHostName); }
    Result<std::vector<AudioDevicePtr>> devices() override { return devices_of(listing_); }
    AudioDevicePtr default_device(bool input) override { return default_of(listing_, input); }
    AudioDevicePtr device_by_id(std::string_view id) override { return with_id(listing_, id); }

private:
    const Listing listing_;
};

class PulseHost final : public AudioHost {
public:
    // Takes a connection that open() made.
    explicit PulseHost(std::unique_ptr<PulseLoop> connection) { adopt(std::move(connection)); }

    std::string name() const override { return std::string(kHostName); }

    Result<std::vector<AudioDevicePtr>> devices() override {
        auto listing = read();
        if (!listing) return fail(listing.error());
        return devices_of(*listing);
    }

    AudioDevicePtr default_device(bool input) override {
        auto listing = read();
        return listing ? default_of(*listing, input) : nullptr;
    }

    AudioDevicePtr device_by_id(std::string_view id) override {
        auto listing = read();
        return listing ? with_id(*listing, id) : nullptr;
    }

    std::shared_ptr<AudioHost> snapshot() override {
        auto listing = read();
        return listing ? std::make_shared<ListedHost>(std::move(*listing)) : nullptr;
    }

private:
    // Subscribes the connection and keeps it; the lists are read on the next query.
    void adopt(std::unique_ptr<PulseLoop> connection) {
        changed_ = true;
        subscribed_ = false;
        pa_context_set_subscribe_callback(connection->context(), &PulseHost::on_change, this);
        const auto mask =
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
        // Unsubscribed, every query reads the lists afresh.
        subscribed_ = connection->wait(pa_context_subscribe(connection->context(), mask, nullptr, nullptr));
        connection_ = std::move(connection);
    }

    // The listing of this moment: the defaults asked now, the lists kept since the last change.
    Result<Listing> read() {
        std::lock_guard guard(mutex_);
        // What came while nobody asked (change notices, or the end of a server that died) is
        // read first, so a server that died and came back is connected to again at once.
        if (connection_) connection_->run_for(std::chrono::microseconds(0));
        if (!connection_ || !connection_->good()) {
            connection_.reset();
            auto fresh = std::make_unique<PulseLoop>();
            if (auto opened = fresh->open("Yurn"); !opened) return fail(opened.error());
            adopt(std::move(fresh));
        }
        // The defaults' answer comes after every change notice the server sent before it, so a
        // change made before this query has set the flag by the time the answer is in.
        Listing fresh;
        bool ok = read_listing(*connection_, fresh, false);
        const bool lists = ok && (std::exchange(changed_, false) || !subscribed_);
        if (lists) ok = read_listing(*connection_, fresh, true);
        if (!ok) {
            changed_ = true;
            const std::string error = connection_->error_text();
            if (!connection_->good()) connection_.reset();
            return fail("Audio device enumeration failed: " + error);
        }
        if (lists) devices_ = std::move(fresh.devices);
        fresh.devices = devices_;
        return fresh;
    }

    // Runs inside a query, on the asking thread, under mutex_.
    static void on_change(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
        static_cast<PulseHost*>(self)->changed_ = true;
    }

    std::mutex mutex_;
    // The members below are under mutex_.
    std::unique_ptr<PulseLoop> connection_;
    std::vector<DeviceInfo> devices_;  // as of the last change
    bool changed_ = true;
    bool subscribed_ = false;
};

}  // namespace

Result<std::shared_ptr<AudioHost>> pulse_audio_host() {
    auto connection = std::make_unique<PulseLoop>();
    if (auto opened = connection->open("Yurn"); !opened) return fail(opened.error());
    return std::shared_ptr<AudioHost>(std::make_shared<PulseHost>(std::move(connection)));
}

}  // namespace yurn
