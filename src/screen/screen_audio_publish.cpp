#include "screen/screen_audio_publish.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "rtc/native_audio.hpp"

namespace yurn::screen {

namespace {

// The publication's answer, or the sign that the start gave up on it; a late success is
// withdrawn by whoever comes second.
struct PublishSlot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<rtc::PublishedTrack>> answer;
    bool abandoned = false;
};

bool moved_on(const SharedAudioStart& start) { return start.share_generation->load() != start.generation; }

}  // namespace

Result<SharedAudio> start_shared_audio(SharedAudioStart start) {
    if (moved_on(start)) return fail(std::string(kShareCancelledText));
    rtc::AudioSourceOptions source_options;  // 48 kHz mono, processing off, direct
    auto source = rtc::NativeAudioSource::create(source_options);
    if (!source) return fail(std::string(kSharedAudioPublishFailedText));
    rtc::PublishOptions options;
    options.source = rtc::TrackSource::ScreenShareAudio;
    options.audio_bitrate = kSharedAudioBitrate;
    options.dtx = false;
    options.red = true;
    options.stream.clear();

    auto slot = std::make_shared<PublishSlot>();
    std::weak_ptr<rtc::Room> weak_room = start.room;
    start.room->publish_track(
        rtc::local_audio_track(std::string(kSharedAudioTrackName), *source), options,
        [slot, weak_room](Result<rtc::PublishedTrack> answer) {
            std::unique_lock lock(slot->mutex);
            if (slot->abandoned) {
                lock.unlock();
                if (answer)
                    if (auto room = weak_room.lock()) room->unpublish_track(answer->sid, [](Result<void>) {});
                return;
            }
            slot->answer = std::move(answer);
            slot->cv.notify_all();
        });
    rtc::PublishedTrack published;
    {
        std::unique_lock lock(slot->mutex);
        if (!slot->cv.wait_for(lock, start.publish_limit, [&] { return slot->answer.has_value(); })) {
            slot->abandoned = true;
            return fail(std::string(kSharedAudioTimedOutText));
        }
        if (!*slot->answer) return fail(std::string(kSharedAudioPublishFailedText));
        published = **slot->answer;
    }
    if (moved_on(start)) {
        (*source)->close();
        start.room->unpublish_track(published.sid, [](Result<void>) {});
        return fail(std::string(kShareCancelledText));
    }

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto worker_done = std::make_shared<std::atomic<bool>>(false);
    auto queue = std::make_shared<SharedAudioQueue>(kSharedAudioQueueBlocks);
    auto failures = make_channel<std::string>(1);
    LoopbackCaptureJob job{
        CaptureHandOff{std::move(failures.sender), stop, start.share_generation, queue, start.generation},
        start.application, worker_done};
    if (start.start_capture) start.start_capture(std::move(job));
    else start_application_audio_capture(std::move(job));
    if (start.store_worker_done) start.store_worker_done(worker_done);

    SharedAudioPump pump{stop, start.share_generation, queue, std::move(start.report), start.generation, *source};
    auto ticker = start.ticker ? start.ticker() : steady_capture_ticker();
    AudioTask task = spawn_audio_task(start.executor, publish_shared_audio_task(std::move(pump), std::move(ticker)));
    return SharedAudio{std::move(failures.receiver), stop, worker_done, queue, published.sid, std::move(task)};
}

boost::asio::awaitable<void> publish_shared_audio_task(SharedAudioPump pump, std::unique_ptr<CaptureTicker> ticker) {
    PcmFrame frame{};  // reused for every send
    CapturedAudioFrame block;
    for (;;) {
        co_await ticker->next_tick();
        if (!pump.live()) co_return;
        const auto now = ticker->now();
        bool found = false;
        while (!found && pump.queue->try_pop(block)) found = block.handed_at >= now || now - block.handed_at <= kSharedAudioMaxAge;
        frame.fill(0);
        if (found) {
            frame = block.frame;
            if (pump.report.sending) pump.report.sending();
        }
        if (!pump.live()) co_return;
        // The source takes the frame before it returns; one that took too long counts as stuck.
        const auto sent = pump.source->capture_frame(frame);
        if (!sent || ticker->now() - now > kSharedAudioFrameLimit) {
            pump.stop->store(true);
            if (pump.report.stalled) pump.report.stalled(kSharedAudioStalledText);
            co_return;
        }
    }
}

std::optional<std::string> shared_audio_failure(SharedAudio& audio) {
    if (auto text = audio.failures.try_recv()) return std::move(*text.value);
    if (audio.stop->load() || audio.worker_done->load()) return std::string(kSharedAudioEndedText);
    return std::nullopt;
}

void join_shared_audio_pump(SharedAudio& audio, const std::function<void(std::string_view)>& trace) {
    audio.stop->store(true);
    audio.pump.abort();
    trace("screen.audio.pump.join.begin");
    while (!audio.pump.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    trace("screen.audio.pump.join.end");
    trace("screen.audio.worker.wait.begin");
    while (!audio.worker_done->load()) std::this_thread::sleep_for(kSharedAudioJoinStep);
    trace("screen.audio.worker.wait.end");
}

}  // namespace yurn::screen
