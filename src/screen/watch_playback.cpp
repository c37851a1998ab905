#include "screen/watch_playback.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "audio/audio_request.hpp"
#include "audio/device_resolution.hpp"
#include "audio/remote_playback.hpp"
#include "audio/voice_pcm.hpp"

namespace yurn::screen {

namespace asio = boost::asio;

ScreenPlayback::ScreenPlayback(std::unique_ptr<WatchAudioWorker> w,
                               std::shared_ptr<const std::atomic<std::uint64_t>> cell, std::uint64_t g)
    : worker(std::move(w)), share_generation(std::move(cell)), generation(g) {}

ScreenPlayback::~ScreenPlayback() {
    if (worker) worker->switch_off();
}

Status apply_screen_playback(std::unique_ptr<ScreenPlayback>& slot, const SharedAudioSettings& desired,
                             const WatchAudioFactory& factory,
                             const std::shared_ptr<const std::atomic<std::uint64_t>>& share_generation,
                             std::uint64_t generation) {
    if (!slot) {
        std::unique_ptr<WatchAudioWorker> worker = factory();
        if (!worker) return fail(kWorkerUnavailableText);
        slot = std::make_unique<ScreenPlayback>(std::move(worker), share_generation, generation);
    }
    ScreenPlayback& p = *slot;
    if (p.worker->playback_ended()) {
        p.worker->switch_off();
        return fail(shared_audio_stopped_text);
    }
    if (p.worker->device_failed()) {
        p.worker->switch_off();
        return fail(shared_audio_device_failed_text);
    }

    bool output_changed = false;
    bool flags_changed = false;
    if (!p.applied_output || *p.applied_output != desired.output_key) {
        output_changed = true;
        flags_changed = true;
    } else if (p.applied_volume == desired.volume && p.applied_deafened == desired.deafened &&
               p.applied_muted == desired.muted) {
        return {};
    } else {
        flags_changed = p.applied_muted != desired.muted || p.applied_deafened != desired.deafened;
    }

    p.worker->set_volume(desired.volume, desired.muted);
    if (output_changed) p.worker->select_output(desired.output_key);
    if (flags_changed) {
        const bool output_on = !desired.deafened && !desired.muted;
        Status switched = p.worker->switch_streams(output_on, p.generation);
        if (!switched) return switched;
    }
    p.applied_output = desired.output_key;
    p.applied_volume = desired.volume;
    p.applied_deafened = desired.deafened;
    p.applied_muted = desired.muted;
    return {};
}

bool stop_screen_playback(ScreenPlayback& playback) {
    playback.worker->switch_off();
    playback.worker->stop_remote();
    return playback.worker->switch_streams(false, playback.share_generation->load()).ok();
}

namespace {

class EngineWatchAudio : public WatchAudioWorker {
public:
    explicit EngineWatchAudio(AudioHostSource host) {
        AudioWorkerOwner owner;
        owner.capture_queue = std::make_shared<CaptureQueue>(kCaptureQueueCapacity);
        owner.playback_set = new_playback_set();
        // Requests are tagged with the share generation they were made under; the worker keeps
        // the last tag as its owner generation.
        owner.owner_generation = owner_;
        owner.setup_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
        owner.shutdown = std::make_shared<std::atomic<bool>>(false);
        owner.host = std::move(host);
        set_ = owner.playback_set;
        setup_ = owner.setup_generation;
        worker_.emplace(spawn_audio_worker(std::move(owner)));
        table_.emplace(pool_.get_executor(), set_, worker_->output_active);
    }

    ~EngineWatchAudio() override {
        if (table_) table_->abort_remote_audio();
        table_.reset();
        pool_.join();
    }

    void switch_off() override { worker_->stop(); }

    void select_output(const std::string& output_key) override {
        // No key yet is the system's default output, as the playback settings start.
        worker_->select_devices(DeviceKey{kOsDefaultKey}, DeviceKey{output_key.empty() ? kOsDefaultKey : output_key});
    }

    Status switch_streams(bool output, std::uint64_t generation) override {
        owner_->store(generation);
        auto answer = asio::co_spawn(pool_, request_audio_worker(generation, setup_->load(), *worker_, false, output),
                                     asio::use_future);
        return answer.get();
    }

    bool device_failed() const override { return worker_->stream_failed->load(); }

    void play(std::shared_ptr<rtc::RemoteTrack> track) override {
        track_ = track;
        table_->attach_remote_track(screen_audio_key, screen_audio_key, std::move(track));
    }

    void remove() override {
        track_.reset();
        table_->detach_remote_track(screen_audio_key);
    }

    bool playback_ended() const override { return track_ && track_->ended(); }

    void set_volume(std::uint16_t volume, bool muted) override {
        table_->set_participant_volumes({ParticipantVolume{screen_audio_key, volume, muted}});
    }

    void stop_remote() override {
        track_.reset();
        asio::co_spawn(pool_, table_->stop_remote_audio(), asio::use_future).get();
    }

private:
    asio::thread_pool pool_{1};
    SharedCounter owner_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    SharedCounter setup_;
    std::shared_ptr<PlaybackSet> set_;
    std::optional<AudioWorker> worker_;
    std::optional<RemotePlaybackTable> table_;
    std::shared_ptr<rtc::RemoteTrack> track_;
};

}  // namespace

std::unique_ptr<WatchAudioWorker> engine_watch_audio(AudioHostSource host) {
    return std::make_unique<EngineWatchAudio>(std::move(host));
}

}  // namespace yurn::screen
