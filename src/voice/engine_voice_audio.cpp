#include "voice/engine_voice_audio.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "audio/audio_request.hpp"
#include "audio/remote_playback.hpp"
#include "audio/voice_capture.hpp"
#include "audio/voice_pcm.hpp"

namespace yurn::voice {
namespace {

namespace asio = boost::asio;

class EngineVoiceAudio : public VoiceAudio {
public:
    EngineVoiceAudio(asio::any_io_executor executor, EngineAudioParts parts)
        : executor_(std::move(executor)),
          parts_(std::move(parts)),
          playbacks_(executor_, parts_.playback_set, parts_.worker->output_active) {}

    ~EngineVoiceAudio() override {
        end_capture();
        playbacks_.abort_remote_audio();
    }

    Status configure(std::uint64_t, std::uint64_t, bool input, bool output) override {
        // The worker acts on requests of the current owner and setup generations only.
        auto answer = asio::co_spawn(executor_,
                                     request_audio_worker(parts_.owner_generation->load(),
                                                          parts_.setup_generation->load(), *parts_.worker, input, output),
                                     asio::use_future);
        return answer.get();
    }

    void stop() override { parts_.worker->stop(); }

    void select_devices(const std::string& input_key, const std::string& output_key) override {
        parts_.worker->select_devices(DeviceKey{input_key}, DeviceKey{output_key});
    }

    void clear_microphone_ring() override { (void)parts_.capture_queue->clear(); }

    void start_capture(std::shared_ptr<rtc::NativeAudioSource> source, std::uint64_t, std::uint64_t,
                       std::function<void()> refused) override {
        end_capture();
        VoiceCapture capture;
        capture.source = std::move(source);
        capture.expected_owner_generation = parts_.owner_generation->load();
        capture.expected_setup_generation = parts_.setup_generation->load();
        capture.input_active = parts_.worker->input_active;
        capture.owner_generation = parts_.owner_generation;
        capture.setup_generation = parts_.setup_generation;
        capture.capture_queue = parts_.capture_queue;
        capture.counters = parts_.playback_set->counters;
        capture.worker_generation = parts_.worker->worker_generation;
        capture.report_refused = [refused = std::move(refused)](CaptureFailed) {
            if (refused) refused();
        };
        capture_ = spawn_voice_capture(executor_, std::move(capture));
    }

    void end_capture() override {
        if (capture_.finished()) return;
        capture_.abort();
        asio::co_spawn(executor_, capture_.wait(), asio::use_future).get();
        capture_ = AudioTask{};
    }

    bool capture_running() const override { return !capture_.finished(); }

    void play_remote(const std::string& track_sid, const std::string& identity,
                     std::shared_ptr<rtc::RemoteTrack> track) override {
        playbacks_.attach_remote_track(track_sid, identity, std::move(track));
    }

    void stop_remote(const std::string& track_sid) override { playbacks_.detach_remote_track(track_sid); }

    void stop_all_remote() override {
        asio::co_spawn(executor_, playbacks_.stop_remote_audio(), asio::use_future).get();
    }

    void set_volumes(const std::vector<VoiceVolumeEntry>& volumes) override {
        std::vector<ParticipantVolume> list;
        list.reserve(volumes.size());
        for (const VoiceVolumeEntry& v : volumes) list.push_back(ParticipantVolume{v.identity, v.volume, v.muted});
        playbacks_.set_participant_volumes(list);
    }

    void set_mixer_settings(std::uint64_t word) override { parts_.playback_set->mix_settings.store(word); }

    void set_microphone_heard(bool heard) override {
        if (parts_.microphone_audience) parts_.microphone_audience->set_heard(heard);
    }

    MicrophoneReading microphone() const override {
        const MicrophoneActivity& activity = *parts_.worker->microphone_activity;
        MicrophoneReading reading;
        reading.current = activity.generation.load() == activity.reported_generation.load();
        reading.level = activity.peak.load();
        reading.input_present = activity.signal_seen.load();
        // The record holds, in milliseconds since it started, when the last speech's hold ends.
        const std::uint64_t until = activity.last_activity_ms.load();
        const auto since = std::chrono::steady_clock::now() - activity.started;
        const auto now_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
        reading.speaking = until != 0 && now_ms < until;
        return reading;
    }

    std::vector<VoiceAudioEvent> take_events() override {
        std::vector<VoiceAudioEvent> events = std::exchange(own_events_, {});
        AudioCounters& counters = *parts_.playback_set->counters;
        while (std::optional<StreamFailure> failure = counters.failure_events.try_pop()) {
            events.push_back(VoiceAudioEvent{failure->setup_generation, failure->owner_generation, 0, false});
        }
        return events;
    }

    void push_event(VoiceAudioEvent event) override { own_events_.push_back(event); }

    std::string diagnostics() const override {
        std::lock_guard lock(diagnostics_mutex_);
        return diagnostics_line_.read(*parts_.playback_set->counters);
    }

private:
    asio::any_io_executor executor_;
    EngineAudioParts parts_;
    RemotePlaybackTable playbacks_;
    AudioTask capture_;
    std::vector<VoiceAudioEvent> own_events_;
    mutable std::mutex diagnostics_mutex_;
    mutable AudioDiagnosticsLine diagnostics_line_;  // under diagnostics_mutex_
};

}  // namespace

std::unique_ptr<VoiceAudio> engine_voice_audio(asio::any_io_executor executor, EngineAudioParts parts) {
    return std::make_unique<EngineVoiceAudio>(std::move(executor), std::move(parts));
}

}  // namespace yurn::voice
