#pragma once
// What the voice session asks of the audio engine: the microphone input and the output through
// the audio worker, the capture task from the microphone to the room's audio source, remote
// playback per participant, the mixer's settings word and the microphone activity record. The
// session owns one; the engine's implementation and the tests' fake stand behind it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/voice_controller.hpp"
#include "rtc/native_audio.hpp"
#include "rtc/room.hpp"
#include "util/result.hpp"

namespace yurn::voice {

// One report of the audio side: a device failed (capture_ended false), or the capture task ended.
struct VoiceAudioEvent {
    std::uint64_t audio_generation = 0;
    std::uint64_t join_generation = 0;
    std::uint64_t command_sequence = 0;
    bool capture_ended = false;

    bool operator==(const VoiceAudioEvent&) const = default;
};

// The microphone activity record as the session reads it on its tick.
struct MicrophoneReading {
    bool current = false;  // the record's generations are equal
    float level = 0.0f;
    bool input_present = false;
    bool speaking = false;  // within the hold time of the last speech
};

class VoiceAudio {
public:
    virtual ~VoiceAudio() = default;

    // Opens or closes the input and the output, waiting for the worker's answer within its own
    // deadline. The error text says what failed; a text containing "timed out" means the worker
    // did not answer.
    virtual Status configure(std::uint64_t join_generation, std::uint64_t command_sequence, bool input,
                             bool output) = 0;
    // Stops both streams without waiting.
    virtual void stop() = 0;
    // Moves both streams to other devices without waiting.
    virtual void select_devices(const std::string& input_key, const std::string& output_key) = 0;
    virtual void clear_microphone_ring() = 0;

    // Starts the capture task: frames from the microphone ring into `source` while the input is
    // on and the generations hold; `refused` runs once if the source refuses a frame, after which
    // the task has ended.
    virtual void start_capture(std::shared_ptr<rtc::NativeAudioSource> source, std::uint64_t join_generation,
                               std::uint64_t command_sequence, std::function<void()> refused) = 0;
    // Ends the capture task, if one runs, and returns once it has stopped.
    virtual void end_capture() = 0;
    virtual bool capture_running() const = 0;

    // Remote playback, one per subscribed track (a participant publishing two microphones plays
    // both); the identity is what the volume list names.
    virtual void play_remote(const std::string& track_sid, const std::string& identity,
                             std::shared_ptr<rtc::RemoteTrack> track) = 0;
    virtual void stop_remote(const std::string& track_sid) = 0;
    virtual void stop_all_remote() = 0;
    virtual void set_volumes(const std::vector<VoiceVolumeEntry>& volumes) = 0;
    // Bit 0 valid, bit 1 voice leveling, bits 2 and up the master volume in percent.
    virtual void set_mixer_settings(std::uint64_t word) = 0;

    // Whether anybody hears the microphone (a remote participant is in the room): while nobody
    // does, its stream may deliver longer fragments, with fewer wake-ups.
    virtual void set_microphone_heard(bool heard) { (void)heard; }

    virtual MicrophoneReading microphone() const = 0;
    // The audio side's reports since the last call, oldest first; the session adds its own.
    virtual std::vector<VoiceAudioEvent> take_events() = 0;
    virtual void push_event(VoiceAudioEvent event) = 0;
    // The audio diagnostics line.
    virtual std::string diagnostics() const = 0;
};

}  // namespace yurn::voice
