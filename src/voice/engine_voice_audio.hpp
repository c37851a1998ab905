#pragma once
// The voice session's audio side on the audio engine: the audio worker started at boot for the
// microphone and the output, the playback set for remote voices, the capture task from the
// microphone queue to the room's audio source.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "audio/audio_worker.hpp"
#include "audio/voice_remote.hpp"
#include "audio/voice_stream.hpp"
#include "voice/voice_audio.hpp"

namespace yurn::voice {

struct EngineAudioParts {
    std::unique_ptr<AudioWorker> worker;
    std::shared_ptr<CaptureQueue> capture_queue;
    std::shared_ptr<PlaybackSet> playback_set;
    // The worker's owner generation follows the voice join generation, its setup generation the
    // voice audio generation.
    SharedCounter owner_generation;
    SharedCounter setup_generation;
    // The worker's, if it has one: who hears the microphone.
    std::shared_ptr<MicrophoneAudience> microphone_audience;
};

// The tasks it starts run on `executor`.
std::unique_ptr<VoiceAudio> engine_voice_audio(boost::asio::any_io_executor executor, EngineAudioParts parts);

}  // namespace yurn::voice
