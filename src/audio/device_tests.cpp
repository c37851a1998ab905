#include "audio/device_tests.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "audio/device_status.hpp"
#include "audio/test_tone.hpp"
#include "util/fatal.hpp"

namespace yurn {
namespace {

constexpr std::size_t kTestThreadStack = 2 * 1024 * 1024;
constexpr auto kScanInterval = std::chrono::seconds(2);
constexpr auto kRetryQuiet = std::chrono::seconds(6);
constexpr auto kMicTestLength = std::chrono::seconds(10);
constexpr auto kOutputTestLength = std::chrono::seconds(2);
constexpr auto kTurnWait = std::chrono::milliseconds(50);
// How long past its two seconds the output test waits for a late server to play the tone.
constexpr auto kPlayOutLimit = std::chrono::seconds(3);

template <class T>
float sample_magnitude(T v) {
    if constexpr (std::is_same_v<T, float>) return std::fabs(v);
    else if constexpr (std::is_same_v<T, double>) return std::fabs(static_cast<float>(v));
    else if constexpr (std::is_same_v<T, std::int32_t>) return std::fabs(static_cast<float>(v) * 0x1p-31f);
    else if constexpr (std::is_same_v<T, std::int16_t>) return std::fabs(static_cast<float>(v) * 0x1p-15f);
    else return std::fabs((static_cast<float>(v) - 32768.0f) * 0x1p-15f);
}

template <class T>
float meter_level(std::span<const T> buffer) {
    float peak = 0.0f;
    for (T v : buffer) {
        const float m = sample_magnitude(v);
        if (m > peak) peak = m;  // a NaN never compares larger
    }
    return std::min(peak, 1.0f);
}

struct MeterState {
    std::shared_ptr<const std::atomic<bool>> stop;
    std::shared_ptr<SharedSnapshot> snapshot;
};

template <class T>
InputDataCallback meter_callback(std::shared_ptr<MeterState> state) {
    return [state = std::move(state)](std::span<const std::byte> bytes) {
        if (state->stop->load(std::memory_order_relaxed)) return;
        const float level = meter_level(std::span<const T>(reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)));
        std::unique_lock lock(state->snapshot->mutex, std::try_to_lock);
        if (lock.owns_lock()) state->snapshot->snapshot.level = level;
    };
}

template <class T>
OutputDataCallback tone_callback(std::shared_ptr<TestToneState> state) {
    return [state = std::move(state)](std::span<std::byte> bytes, const OutputTiming&) {
        test_tone_callback(*state, std::span<T>(reinterpret_cast<T*>(bytes.data()), bytes.size() / sizeof(T)));
    };
}

void tests_off(Snapshot& s) {
    s.level = 0.0f;
    s.testing_mic = false;
    s.testing_output = false;
}

void fail_tests(Snapshot& s, const std::string& text) {
    s.error = text;
    tests_off(s);
}

void* test_thread_entry(void* raw) {
    std::unique_ptr<AudioTestLoop> loop(static_cast<AudioTestLoop*>(raw));
    pthread_setname_np(pthread_self(), "yurn-audio");
    while (loop->turn(kTurnWait)) {
    }
    return nullptr;
}

}  // namespace

float test_meter_level(std::span<const float> b) { return meter_level(b); }
float test_meter_level(std::span<const double> b) { return meter_level(b); }
float test_meter_level(std::span<const std::int32_t> b) { return meter_level(b); }
float test_meter_level(std::span<const std::int16_t> b) { return meter_level(b); }
float test_meter_level(std::span<const std::uint16_t> b) { return meter_level(b); }

Result<std::unique_ptr<AudioStream>> build_device_test_stream(AudioDevice& device, bool input,
                                                              std::shared_ptr<SharedSnapshot> snapshot,
                                                              std::shared_ptr<const std::atomic<bool>> stop) {
    if (input && !device.is_input()) return fail(std::string("Device does not support input"));
    if (!input && !device.is_output()) return fail(std::string("Device does not support output"));
    auto config = device.default_config(input);
    if (!config) return fail(config.error());
    if (!is_voice_format(config->format))
        return fail("Unsupported test sample format: " + std::string(sample_format_name(config->format)));
    const StreamConfig stream_config{config->channels, config->sample_rate};

    // The error callback waits for nothing: a busy lock sends the text through the slot.
    StreamErrorCallback on_error = [snapshot](const StreamError& error) {
        const std::string text = stream_error_text(error);
        std::unique_lock lock(snapshot->mutex, std::try_to_lock);
        if (lock.owns_lock()) fail_tests(snapshot->snapshot, text);
        else snapshot->leave_error(text);
    };
    Result<std::unique_ptr<AudioStream>> stream = fail(std::string());
    if (input) {
        auto state = std::make_shared<MeterState>(MeterState{std::move(stop), std::move(snapshot)});
        InputDataCallback data;
        switch (config->format) {
            case SampleFormat::F32: data = meter_callback<float>(std::move(state)); break;
            case SampleFormat::F64: data = meter_callback<double>(std::move(state)); break;
            case SampleFormat::I32: data = meter_callback<std::int32_t>(std::move(state)); break;
            case SampleFormat::I16: data = meter_callback<std::int16_t>(std::move(state)); break;
            default: data = meter_callback<std::uint16_t>(std::move(state)); break;
        }
        stream = device.build_input_stream(stream_config, config->format, std::move(data), std::move(on_error));
    } else {
        auto state = std::make_shared<TestToneState>(new_test_tone_state(std::move(stop), config->channels, config->sample_rate));
        OutputDataCallback data;
        switch (config->format) {
            case SampleFormat::F32: data = tone_callback<float>(std::move(state)); break;
            case SampleFormat::F64: data = tone_callback<double>(std::move(state)); break;
            case SampleFormat::I32: data = tone_callback<std::int32_t>(std::move(state)); break;
            case SampleFormat::I16: data = tone_callback<std::int16_t>(std::move(state)); break;
            default: data = tone_callback<std::uint16_t>(std::move(state)); break;
        }
        stream = device.build_output_stream(stream_config, config->format, std::move(data), std::move(on_error));
    }
    return stream;
}

void AudioTestHandle::select_audio_pair(const DeviceKey& input, const DeviceKey& output) {
    if (stop->load()) return;
    const std::uint64_t g = generation->fetch_add(1) + 1;
    if (commands) commands->send({AudioTestCommand::Kind::SelectPair, g, input, output});
}

void AudioTestHandle::prepare_audio_pair(const DeviceKey& input, const DeviceKey& output) {
    if (stop->load()) return;
    const std::uint64_t g = generation->fetch_add(1) + 1;
    if (commands) commands->send({AudioTestCommand::Kind::PreparePair, g, input, output});
}

void AudioTestHandle::start_microphone_test() {
    if (stop->load()) return;
    if (commands) commands->send({AudioTestCommand::Kind::StartMicrophoneTest, generation->load(), {}, {}});
}

void AudioTestHandle::start_output_test() {
    if (stop->load()) return;
    if (commands) commands->send({AudioTestCommand::Kind::StartOutputTest, generation->load(), {}, {}});
}

void AudioTestHandle::stop_audio_tests() {
    const std::uint64_t g = generation->fetch_add(1) + 1;
    if (commands) commands->send({AudioTestCommand::Kind::StopTests, g, {}, {}});
}

void AudioTestHandle::request_device_rescan() {
    if (commands) commands->send({AudioTestCommand::Kind::Rescan, 0, {}, {}});
}

AudioTestLoop::AudioTestLoop(Receiver<AudioTestCommand> commands, const AudioTestHandle& handle, AudioTestOptions options)
    : commands_(std::move(commands)), snapshot_(handle.snapshot), generation_(handle.generation), stop_(handle.stop),
      finished_(handle.finished), options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &system_clock()) {
    last_scan_ = now() - std::chrono::seconds(10);
}

AudioTestLoop::~AudioTestLoop() { drop_streams(); }

void AudioTestLoop::drop_streams() {
    mic_stream_.reset();
    output_stream_.reset();
}

bool AudioTestLoop::turn(std::chrono::milliseconds wait) {
    if (stop_->load()) {
        drop_streams();
        {
            std::lock_guard lock(snapshot_->mutex);
            tests_off(snapshot_->snapshot);
        }
        finished_->store(true);
        return false;
    }
    bool drop = false;
    {
        std::lock_guard lock(snapshot_->mutex);
        Snapshot& s = snapshot_->snapshot;
        if (auto left = snapshot_->take_error()) fail_tests(s, *left);
        drop = !s.error.empty() && s.error != last_scan_error_ && !s.testing_mic && !s.testing_output &&
               (mic_stream_ || output_stream_);
    }
    if (drop) {  // decided under the lock, done after it
        drop_streams();
        deadline_.reset();
        prepared_ = false;
    }
    if (now() - last_scan_ > kScanInterval) scan();
    if (deadline_ && now() >= *deadline_ && tone_played()) {
        drop_streams();
        {
            std::lock_guard lock(snapshot_->mutex);
            Snapshot& s = snapshot_->snapshot;
            tests_off(s);
            s.status = kTestFinishedText;
        }
        prepared_ = false;
        deadline_.reset();
    }
    // A real wait ends on the steady clock's grid, at the same instants as the process's other idle loops.
    auto received = wait > std::chrono::milliseconds::zero()
                        ? commands_.recv_until(next_on_grid(std::chrono::steady_clock::now(), wait))
                        : commands_.recv_for(wait);
    if (received.status == RecvStatus::Closed) {
        drop_streams();
        finished_->store(true);
        return false;
    }
    if (received.has_value()) handle(*received.value);
    return true;
}

// The output stream is kept until the device has played the whole tone: an idle server may
// start playing a new stream more than a second late, and dropping the stream throws away
// what it has not played yet.
bool AudioTestLoop::tone_played() {
    if (!output_stream_) return true;
    if (now() >= *deadline_ + kPlayOutLimit) return true;
    const auto played = output_stream_->played_time();
    return !played || *played >= kTestToneLength;
}

std::string AudioTestLoop::resolved_name(AudioHost* host, const DeviceKey& key, bool input) {
    if (!host) return std::string(kNoAudioHostText);
    auto device = resolve_setup_device(*host, key, input);
    return device ? device_display_name(**device) : device.error();
}

Result<std::shared_ptr<AudioHost>> AudioTestLoop::kept_host() {
    if (!host_) {
        auto made = options_.host();
        if (!made) return made;
        host_ = std::move(*made);
    }
    return host_;
}

void AudioTestLoop::scan() {
    auto host = kept_host();
    // Both lists and both names come from one listing where the host can give one; where it
    // cannot, the host is asked each time and its errors are the scan's.
    const std::shared_ptr<AudioHost> moment = host ? (*host)->snapshot() : nullptr;
    AudioHost* h = moment ? moment.get() : host ? host->get() : nullptr;
    Result<std::vector<Choice>> inputs = h ? list_audio_devices(*h, true, options_.sleep) : fail(host.error());
    Result<std::vector<Choice>> outputs = h ? list_audio_devices(*h, false, options_.sleep) : fail(host.error());
    std::string scan_error = !inputs ? inputs.error() : !outputs ? outputs.error() : std::string();
    if (scan_error == kDevicesChangedText) {
        if (!retry_start_) retry_start_ = now();
        if (now() - *retry_start_ < kRetryQuiet) scan_error.clear();
    } else {
        retry_start_.reset();
    }
    // Resolved before the lock is taken, so readers never wait for the server.
    std::string input_name = resolved_name(h, input_key_, true);
    std::string output_name = resolved_name(h, output_key_, false);
    {
        std::lock_guard lock(snapshot_->mutex);
        Snapshot& s = snapshot_->snapshot;
        if (s.error.empty() || s.error == last_scan_error_) s.error = scan_error;
        if (inputs) s.inputs = std::move(*inputs);
        if (outputs) s.outputs = std::move(*outputs);
        s.input_name = std::move(input_name);
        s.output_name = std::move(output_name);
    }
    last_scan_error_ = std::move(scan_error);
    last_scan_ = now();
}

void AudioTestLoop::handle(AudioTestCommand& command) {
    using Kind = AudioTestCommand::Kind;
    switch (command.kind) {
        case Kind::SelectPair:
        case Kind::PreparePair: handle_pair(command); return;
        case Kind::StartMicrophoneTest:
        case Kind::StartOutputTest: handle_start(command); return;
        case Kind::StopTests:
            if (command.generation != generation_->load()) return;
            drop_streams();
            {
                std::lock_guard lock(snapshot_->mutex);
                Snapshot& s = snapshot_->snapshot;
                tests_off(s);
                s.status = kTestsStoppedText;
            }
            prepared_ = false;
            deadline_.reset();
            return;
        case Kind::Rescan: last_scan_ = now() - std::chrono::seconds(3); return;
    }
}

void AudioTestLoop::handle_pair(const AudioTestCommand& command) {
    if (command.generation != generation_->load()) return;
    const bool prepare = command.kind == AudioTestCommand::Kind::PreparePair;
    std::optional<DevicePreparation> preparation;
    if (prepare) preparation.emplace();
    drop_streams();
    {
        std::lock_guard lock(snapshot_->mutex);
        Snapshot& s = snapshot_->snapshot;
        tests_off(s);
        s.status = prepare ? kPreparingDevicesText : kPairSelectedText;
    }
    if (command.input_key != input_key_ || command.output_key != output_key_) prepared_ = false;
    input_key_ = command.input_key;
    output_key_ = command.output_key;
    if (prepare && !prepared_) {
        prepared_ = true;
        if (command.generation != generation_->load()) {
            {
                std::lock_guard lock(snapshot_->mutex);
                snapshot_->snapshot.error = kOperationCancelledText;
            }
            deadline_.reset();
            prepared_ = false;
            return;
        }
    }
    std::string error;
    auto host = kept_host();
    if (!host) {
        error = host.error();
    } else if (auto in = resolve_setup_device(**host, input_key_, true); !in) {
        error = in.error();
    } else if (auto out = resolve_setup_device(**host, output_key_, false); !out) {
        error = out.error();
    }
    {
        std::lock_guard lock(snapshot_->mutex);
        Snapshot& s = snapshot_->snapshot;
        tests_off(s);
        s.error = error;
        s.status = kPairSelectedText;
    }
    last_scan_ = now() - std::chrono::seconds(3);
    deadline_.reset();
}

void AudioTestLoop::handle_start(const AudioTestCommand& command) {
    if (command.generation != generation_->load()) return;
    const bool mic = command.kind == AudioTestCommand::Kind::StartMicrophoneTest;
    drop_streams();
    DevicePreparation preparation;
    auto set_error = [&](const std::string& text) {
        std::lock_guard lock(snapshot_->mutex);
        snapshot_->snapshot.error = text;
    };
    if (mic && !prepared_) {
        prepared_ = true;
        if (command.generation != generation_->load()) {
            set_error(kOperationCancelledText);
            prepared_ = false;
            return;
        }
    }
    if (command.generation != generation_->load()) {
        prepared_ = false;
        return;
    }
    auto host = kept_host();
    if (!host) {
        set_error(host.error());
        prepared_ = false;
        return;
    }
    auto device = resolve_setup_device(**host, mic ? input_key_ : output_key_, mic);
    if (!device) {
        set_error(device.error());
        prepared_ = false;
        return;
    }
    auto stream = build_device_test_stream(**device, mic, snapshot_, stop_);
    if (!stream) {
        set_error(stream.error());
        prepared_ = false;
        return;
    }
    if (command.generation != generation_->load()) {
        prepared_ = false;
        return;  // the new stream goes with this scope
    }
    if (auto started = (*stream)->play(); !started) {
        set_error(started.error());
        prepared_ = false;
        return;
    }
    (mic ? mic_stream_ : output_stream_) = std::move(*stream);
    deadline_ = now() + (mic ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(kMicTestLength)
                             : std::chrono::duration_cast<std::chrono::steady_clock::duration>(kOutputTestLength));
    std::lock_guard lock(snapshot_->mutex);
    Snapshot& s = snapshot_->snapshot;
    s.error.clear();
    s.testing_mic = mic;
    s.testing_output = !mic;
    s.status = mic ? kMicTestActiveText : kOutputTestActiveText;
}

std::pair<AudioTestHandle, Receiver<AudioTestCommand>> new_audio_test_handle() {
    auto [sender, receiver] = make_channel<AudioTestCommand>();
    AudioTestHandle handle;
    handle.commands.emplace(std::move(sender));
    handle.snapshot = std::make_shared<SharedSnapshot>();
    handle.generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    handle.stop = std::make_shared<std::atomic<bool>>(false);
    handle.finished = std::make_shared<std::atomic<bool>>(false);
    return {std::move(handle), std::move(receiver)};
}

AudioTestHandle spawn_audio_tests(AudioTestOptions options) {
    auto [handle, receiver] = new_audio_test_handle();
    auto loop = std::make_unique<AudioTestLoop>(std::move(receiver), handle, std::move(options));
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) fatal("the yurn-audio thread could not be started");
    pthread_attr_setstacksize(&attributes, kTestThreadStack);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, test_thread_entry, loop.get());
    pthread_attr_destroy(&attributes);
    if (created != 0) fatal("the yurn-audio thread could not be started");
    (void)loop.release();
    return handle;
}

}  // namespace yurn
