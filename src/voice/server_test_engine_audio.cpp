// The server audio test's audio on the audio engine: a worker of its own whose generations are
// the run counter, its microphone frames taken by the test task, the returned audio played
// through the set's slot-less queue at unity gain.

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "audio/audio_request.hpp"
#include "audio/voice_remote.hpp"
#include "voice/server_test_audio.hpp"

namespace yurn::voice {
namespace {

namespace asio = boost::asio;

class EngineServerTestAudio : public ServerTestAudio {
public:
    EngineServerTestAudio(std::shared_ptr<std::atomic<std::uint64_t>> run_counter, AudioHostSource host) {
        AudioWorkerOwner owner;
        owner.capture_queue = capture_queue_;
        owner.playback_set = playback_set_;
        owner.owner_generation = run_counter;
        owner.setup_generation = std::move(run_counter);
        owner.shutdown = std::make_shared<std::atomic<bool>>(false);
        owner.host = std::move(host);
        worker_.emplace(spawn_audio_worker(std::move(owner)));
    }

    void stop_test_audio() override { worker_->stop(); }

    void select_devices(const std::string& input_key, const std::string& output_key) override {
        worker_->select_devices(DeviceKey{input_key}, DeviceKey{output_key});
    }

    Status switch_streams(bool input, bool output, std::uint64_t generation) override {
        asio::io_context context;
        auto answer = asio::co_spawn(context, request_audio_worker(generation, generation, *worker_, input, output),
                                     asio::use_future);
        context.run();
        return answer.get();
    }

    std::optional<CapturedFrame> take_microphone_frame() override { return capture_queue_->try_pop(); }

    std::uint64_t stream_generation() const override { return worker_->worker_generation->load(); }
    bool output_on() const override { return worker_->output_active->load(); }
    bool failed() const override { return worker_->stream_failed->load(); }

    float microphone_level() const override {
        const MicrophoneActivity& activity = *worker_->microphone_activity;
        if (activity.generation.load() != activity.reported_generation.load()) return 0.0f;
        return activity.peak.load();
    }

    void play_returned(std::span<const std::int16_t> samples) override {
        push_pcm_frames(playback_set_->direct_queue, *playback_set_->counters, samples);
    }

private:
    std::shared_ptr<CaptureQueue> capture_queue_ = std::make_shared<CaptureQueue>(kCaptureQueueCapacity);
    std::shared_ptr<PlaybackSet> playback_set_ = new_playback_set();
    std::optional<AudioWorker> worker_;
};

}  // namespace

ServerTestAudioFactory engine_server_test_audio(AudioHostSource host) {
    return [host = std::move(host)](std::shared_ptr<std::atomic<std::uint64_t>> run_counter) -> std::shared_ptr<ServerTestAudio> {
        return std::make_shared<EngineServerTestAudio>(std::move(run_counter), host);
    };
}

}  // namespace yurn::voice
