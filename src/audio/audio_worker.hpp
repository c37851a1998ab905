#pragma once
// The audio worker: one thread per owner that alone opens, starts and closes that owner's
// microphone and output streams. The owner talks to it through the handle: requests over an
// unbounded channel, shared flags and counters for the rest. Open is the one request answered
// (request_audio_worker in audio_request.hpp awaits it).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/audio_device.hpp"
#include "audio/device_resolution.hpp"
#include "audio/voice_stream.hpp"
#include "util/channel.hpp"

namespace yurn {

// The one-shot answer of an Open. Dropping it unanswered tells the requester the worker is gone.
class AudioReply {
public:
    virtual ~AudioReply() = default;
    virtual void send(Status result) = 0;
};

struct AudioWorkerRequest {
    enum class Kind : std::uint8_t { Stop = 0, SelectDevices = 1, Open = 2, Shutdown = 3 };
    Kind kind = Kind::Stop;
    DeviceKey input_key;   // SelectDevices
    DeviceKey output_key;  // SelectDevices
    bool input_wanted = false;
    bool output_wanted = false;
    std::uint64_t expected_worker = 0;
    std::uint64_t expected_owner = 0;
    std::uint64_t expected_setup = 0;
    std::unique_ptr<AudioReply> reply;
    std::shared_ptr<AudioOperation> operation;
    std::uint64_t sequence = 0;  // set by the handle as it sends
};

// The handle's count of requests sent, and the count at the last Stop the worker has finished.
struct RequestSequence {
    std::mutex mutex;  // held while a request is numbered and sent, so numbers follow channel order
    std::uint64_t sent = 0;
    std::atomic<std::uint64_t> stopped_at{0};
};

inline AudioWorkerRequest audio_request(AudioWorkerRequest::Kind kind) {
    AudioWorkerRequest request;
    request.kind = kind;
    return request;
}

// The operation the worker is serving, empty between requests.
struct CurrentOperation {
    std::mutex mutex;
    std::shared_ptr<AudioOperation> operation;
};

// Where the worker finds devices; default_audio_host unless a test supplies its own.
using AudioHostSource = std::function<Result<std::shared_ptr<AudioHost>>()>;

// The owner's items the worker keeps for its whole life.
struct AudioWorkerOwner {
    std::shared_ptr<CaptureQueue> capture_queue;
    std::shared_ptr<PlaybackSet> playback_set;
    SharedCounter owner_generation;
    SharedCounter setup_generation;
    SharedFlag shutdown;
    // Who hears the microphone (a remote participant, a local playback of it); without one it is
    // always treated as heard.
    std::shared_ptr<MicrophoneAudience> microphone_audience;
    AudioHostSource host = default_audio_host;
};

class AudioWorker {
public:
    AudioWorker(AudioWorker&& other) noexcept;
    AudioWorker& operator=(AudioWorker&&) noexcept = delete;
    // Bumps the generation, clears both active flags, sends Stop and Shutdown.
    ~AudioWorker();

    // A worker that has finished a Stop, with nothing sent after it, is not sent another.
    void stop();
    void select_devices(const DeviceKey& input, const DeviceKey& output);
    // False when the worker has ended.
    bool send(AudioWorkerRequest request);

    std::optional<Sender<AudioWorkerRequest>> requests;
    SharedCounter worker_generation;
    SharedFlag input_active;
    SharedFlag output_active;
    SharedFlag stream_failed;
    std::shared_ptr<MicrophoneActivity> microphone_activity;
    std::shared_ptr<CurrentOperation> current_operation;
    std::shared_ptr<RequestSequence> sequence;

private:
    friend AudioWorker spawn_audio_worker(AudioWorkerOwner owner);
    AudioWorker() = default;
};

// Starts the worker thread (2 MiB stack, detached); it ends after Shutdown or when every sender
// is gone. A thread that cannot be started is fatal.
AudioWorker spawn_audio_worker(AudioWorkerOwner owner);

inline constexpr const char* kWorkerUnavailableText = "Audio worker unavailable";

}  // namespace yurn
