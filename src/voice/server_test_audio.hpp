#pragma once
// What one server audio test run asks of its own audio worker: choose the devices, switch the
// test microphone and output on or off, take microphone frames, read the level and the flags,
// and play the returned audio. The engine's implementation and the tests' fake stand behind it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "application/server_audio_test.hpp"
#include "audio/audio_worker.hpp"
#include "audio/voice_pcm.hpp"
#include "util/result.hpp"

namespace yurn::voice {

class ServerTestAudio : public TestAudioSilencer {
public:
    // stop_test_audio: the stream generation moves on, both on-flags clear, the stop request goes
    // out without waiting.

    // Resets the streams the same way, then asks for these devices without waiting.
    virtual void select_devices(const std::string& input_key, const std::string& output_key) = 0;
    // Opens or closes the streams under `generation` (as both of the request's generations) and
    // waits for the worker's answer within its own deadline.
    virtual Status switch_streams(bool input, bool output, std::uint64_t generation) = 0;
    virtual std::optional<CapturedFrame> take_microphone_frame() = 0;
    virtual std::uint64_t stream_generation() const = 0;
    virtual bool output_on() const = 0;
    virtual bool failed() const = 0;
    // The microphone level, 0 while its record is being changed.
    virtual float microphone_level() const = 0;
    // Whole 480-sample frames of 48 kHz mono for the test output; anything else is ignored.
    virtual void play_returned(std::span<const std::int16_t> samples) = 0;
};

// Builds a run's audio: its worker's generations are the run counter.
using ServerTestAudioFactory =
    std::function<std::shared_ptr<ServerTestAudio>(std::shared_ptr<std::atomic<std::uint64_t>> run_counter)>;

// The audio engine's: a worker of its own on the given host, the returned audio played at unity
// gain.
ServerTestAudioFactory engine_server_test_audio(AudioHostSource host = default_audio_host);

}  // namespace yurn::voice
