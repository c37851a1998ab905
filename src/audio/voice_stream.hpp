#pragma once
// The two voice streams of an audio worker: the request guard and progress record they are opened
// under, choosing a configuration the pipeline can convert, building the stream with its callback
// states, and the microphone, output and error callbacks that run on the stream's own thread.
//
// The data callbacks allocate nothing, take no lock they wait for and make no system call: every
// buffer they need is reserved when the stream is opened.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_converter.hpp"
#include "audio/audio_device.hpp"
#include "audio/microphone_audience.hpp"
#include "audio/voice_mixer.hpp"
#include "audio/voice_pcm.hpp"
#include "audio/voice_remote.hpp"

namespace yurn {

// The step a worker is in; shown when a requester gives up during it.
enum class AudioStage : std::uint8_t {
    NotBegun = 0,
    ClosingMicrophone = 1,
    PreparingHeadset = 2,
    FindingOutput = 3,
    CreatingOutput = 4,
    StartingOutput = 5,
    FindingMicrophone = 6,
    CreatingMicrophone = 7,
    StartingMicrophone = 8,
    FinishingStartup = 9,
    ReadingMicrophoneDefault = 10,
    ProbingMicrophoneFormats = 11,
    OpeningMicrophone = 12,
    ReadingOutputDefault = 13,
    ProbingOutputFormats = 14,
    OpeningOutput = 15,
    ClosingOutput = 16,
    RestoringHeadset = 17,
    ConnectingToServer = 18,
    FailedMicrophoneCleanup = 19,
};

// "closing the previous microphone" ...; 0 and values above 19 read "waiting for the audio worker".
std::string_view audio_stage_text(std::uint8_t stage);

// The progress of one request, shared by its requester and the worker.
struct AudioOperation {
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint8_t> stage{0};

    void set_stage(AudioStage s) { stage.exchange(static_cast<std::uint8_t>(s)); }
};

// Written by the microphone callback, reset by the worker, read by the voice session.
struct MicrophoneActivity {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> last_activity_ms{0};
    std::atomic<std::uint64_t> generation{1};
    std::atomic<std::uint64_t> reported_generation{1};
    std::atomic<float> peak{0.0f};
    std::atomic<bool> signal_seen{false};
};

// Silences every older stream's writes.
void reset_microphone_activity(MicrophoneActivity& activity);

using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// The generations a request was made under. Current while the worker and owner generations and,
// when armed, the setup generation equal their expected values, the owner's shutdown flag is
// clear and, when armed, the operation is not cancelled.
struct AudioRequestGuard {
    SharedCounter worker_generation;
    SharedCounter owner_generation;
    SharedCounter setup_generation;
    SharedFlag shutdown;
    std::shared_ptr<AudioOperation> operation;
    std::uint64_t expected_worker = 0;
    std::uint64_t expected_owner = 0;
    std::uint64_t expected_setup = 0;
    bool armed = true;

    bool current() const;
    // Stage writes go to the operation.
    void set_stage(AudioStage stage) const { operation->set_stage(stage); }
};

// The shared records a voice stream's callbacks hold.
struct VoiceStreamShared {
    std::shared_ptr<CaptureQueue> capture_queue;
    std::shared_ptr<PlaybackSet> playback_set;
    SharedFlag input_active;
    SharedFlag output_active;
    SharedFlag stream_failed;
    std::shared_ptr<MicrophoneActivity> microphone_activity;
    // Who hears the microphone; null: it is always treated as heard.
    std::shared_ptr<MicrophoneAudience> microphone_audience;
    // The monotonic clock of speech detection; tests step their own.
    std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;
};

// Callback state of the microphone stream.
struct MicrophoneStreamState {
    MicrophoneStreamState(AudioConverter converter, AudioRequestGuard guard, const VoiceStreamShared& shared,
                          std::uint16_t channels, std::uint32_t sample_rate);

    AudioConverter converter;
    std::vector<std::int16_t> block;  // room for block_samples, never more
    std::optional<std::chrono::steady_clock::time_point> last_speech;
    float peak = 0.0f;
    bool signal_seen = false;
    std::uint8_t loud_blocks = 0;
    AudioRequestGuard guard;
    std::shared_ptr<PlaybackSet> playback_set;
    SharedFlag input_active;
    SharedFlag stream_failed;
    std::shared_ptr<CaptureQueue> capture_queue;
    std::shared_ptr<MicrophoneActivity> microphone_activity;
    std::uint64_t channels;
    std::uint64_t block_samples;
    std::uint64_t activity_generation;
    std::uint32_t sample_rate;
    bool is_input = true;
    std::chrono::steady_clock::time_point (*now)();
};

// Callback state of the output stream.
struct OutputStreamState {
    OutputStreamState(AudioConverter converter, AudioRequestGuard guard, const VoiceStreamShared& shared,
                      std::uint16_t channels, std::uint32_t sample_rate);

    AudioConverter converter;
    std::vector<std::int16_t> block;  // the converted block being written, sample_rate / 100
    std::size_t block_position = 0;
    AudioRequestGuard guard;
    VoiceMixer mixer;
    std::shared_ptr<PlaybackSet> playback_set;
    SharedFlag output_active;
    SharedFlag stream_failed;
    std::uint64_t cue_seen;
    std::int64_t cue_position = -1;
    std::uint64_t sample_rate;
    std::uint64_t channels;
    std::array<std::int16_t, kPcmFrameSamples> mixed{};
    bool is_input = false;
    std::uint64_t latest_callback = 0;
    // The set's output rest, and the device frames of the callbacks in a row that had nothing to
    // play at all.
    std::shared_ptr<OutputRest> rest;
    std::uint64_t idle_frames = 0;
};

// How long the output has had nothing to play before it rests.
inline constexpr std::chrono::milliseconds kOutputRestAfter{500};

struct StreamErrorState {
    std::shared_ptr<AudioCounters> counters;
    SharedFlag stream_failed;
    AudioRequestGuard guard;
    bool is_input;
};

// The microphone callback, one member per accepted format.
void voice_input_callback(MicrophoneStreamState& state, std::span<const double> buffer);
void voice_input_callback(MicrophoneStreamState& state, std::span<const float> buffer);
void voice_input_callback(MicrophoneStreamState& state, std::span<const std::int32_t> buffer);
void voice_input_callback(MicrophoneStreamState& state, std::span<const std::int16_t> buffer);
void voice_input_callback(MicrophoneStreamState& state, std::span<const std::uint16_t> buffer);

// The output callback, one member per accepted format.
void voice_output_callback(OutputStreamState& state, std::span<double> buffer, const OutputTiming& timing);
void voice_output_callback(OutputStreamState& state, std::span<float> buffer, const OutputTiming& timing);
void voice_output_callback(OutputStreamState& state, std::span<std::int32_t> buffer, const OutputTiming& timing);
void voice_output_callback(OutputStreamState& state, std::span<std::int16_t> buffer, const OutputTiming& timing);
void voice_output_callback(OutputStreamState& state, std::span<std::uint16_t> buffer, const OutputTiming& timing);

// Sorts a running stream's error: notices, glitches, or a failure the owner must handle.
void voice_stream_error_callback(StreamErrorState& state, const StreamError& error);

inline constexpr const char* kNoVoiceFormatText =
    "No supported voice device format. Choose a device supporting 8, 12, 16, 24, 32, 44.1, 48, 88.2 or 96 kHz.";
inline constexpr const char* kOperationCancelledText = "Audio operation cancelled";

// A configuration chosen for a voice stream.
struct VoiceStreamChoice {
    StreamConfig config;
    SampleFormat format = SampleFormat::F32;
};

// Builds a stream with the chosen configuration and its callbacks, created and not started.
Result<std::unique_ptr<AudioStream>> open_voice_stream_for_format(AudioDevice& device, const VoiceStreamChoice& choice,
                                                                  bool input, const VoiceStreamShared& shared,
                                                                  const AudioRequestGuard& guard);

// Chooses the configuration (the device's default when usable, else the first usable list entry
// at the preferred rate) and opens the stream; records the chosen rate and channels.
Result<std::unique_ptr<AudioStream>> open_voice_stream(AudioDevice& device, bool input, const VoiceStreamShared& shared,
                                                       const AudioRequestGuard& guard);

}  // namespace yurn
