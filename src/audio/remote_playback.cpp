#include "audio/remote_playback.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rtc/room.hpp"

namespace yurn {

namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kClaimStep = 4;  // one more claim in the bits above the state

// Writes the volume word only while the slot still carries this tenure, so a late update never
// reaches the slot's next owner.
void store_volume(RemotePlayback& playback, std::uint64_t word) {
    std::lock_guard lock(playback.mutex);
    if (playback.active && playback.queue->slot_generation.load() == playback.generation)
        playback.queue->volume.store(word);
}

}  // namespace

void release_remote_slot(RemotePlayback& playback) {
    std::lock_guard lock(playback.mutex);
    playback.active = false;
    std::uint64_t expected = playback.generation;
    playback.queue->slot_generation.compare_exchange_strong(expected, playback.generation & ~kSlotStateMask);
    fold_slot_counters(*playback.queue);
    if (playback.queue->blocks.rest) playback.queue->blocks.rest->wake();
}

void queue_remote_frame(RemotePlayback& playback, std::span<const std::int16_t> samples, int sample_rate,
                        int channels) {
    std::lock_guard lock(playback.mutex);
    if (!playback.active) return;
    AudioCounters& counters = *playback.set->counters;
    if (samples.empty() || samples.size() % kPcmFrameSamples != 0 || sample_rate != static_cast<int>(kPcmSampleRate) ||
        channels != 1) {
        count_up(counters.unexpected_frames);
        return;
    }
    count_up(counters.sdk_received_blocks, samples.size() / kPcmFrameSamples);
    if (playback.playback_enabled->load() && playback.queue->slot_generation.load() == playback.generation)
        push_pcm_frames(*playback.queue, samples);
}

asio::awaitable<void> play_remote_audio(std::shared_ptr<rtc::RemoteTrack> track,
                                        std::shared_ptr<RemotePlayback> playback) {
    // Whatever ends the task (the track, an abort, a fault) ends the tenure.
    struct Release {
        ~Release() { release_remote_slot(*playback); }
        RemotePlayback* playback;
    } release{playback.get()};

    auto stream = track->open_audio_stream({.sample_rate = static_cast<int>(kPcmSampleRate), .channels = 1,
                                            .queue_frames = kPlaybackQueueCapacity});
    if (!stream) co_return;
    auto& frames = (*stream)->frames();

    using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
    struct Unhook {
        ~Unhook() { frames.set_waker(nullptr); }
        rtc::MediaQueue<rtc::AudioFrame>& frames;
    } unhook{frames};
    frames.set_waker([wake] { wake->try_send(boost::system::error_code{}); });

    for (;;) {
        while (auto frame = frames.try_recv())
            queue_remote_frame(*playback, frame->samples, frame->sample_rate, frame->channels);
        if (frames.finished()) co_return;
        (void)co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
    }
}

// ---------------------------------------------------------------------------------------------

void RemotePlaybackTable::Held::end() {
    if (!playback) return;
    release_remote_slot(*playback);
    task.abort();
}

RemotePlaybackTable::RemotePlaybackTable(asio::any_io_executor executor, std::shared_ptr<PlaybackSet> set,
                                         SharedFlag playback_enabled)
    : executor_(std::move(executor)), set_(std::move(set)), playback_enabled_(std::move(playback_enabled)) {}

RemotePlaybackTable::~RemotePlaybackTable() = default;

void RemotePlaybackTable::prune() {
    std::erase_if(retired_, [](const Held& held) { return held.task.finished(); });
    std::erase_if(playbacks_, [](const auto& item) { return item.second.held.task.finished(); });
}

std::uint64_t RemotePlaybackTable::volume_for(const std::string& identity) const {
    const auto found = participant_volumes_.find(identity);
    if (found == participant_volumes_.end()) return kDefaultVolumeWord;
    return volume_word(found->second.first, found->second.second);
}

void RemotePlaybackTable::attach_remote_track(const std::string& key, const std::string& identity,
                                              std::shared_ptr<rtc::RemoteTrack> track) {
    prune();
    detach_remote_track(key);

    std::shared_ptr<RemoteAudioQueue> won;
    std::uint64_t claimed = 0;
    for (const auto& slot : set_->slots) {
        std::uint64_t g = slot->slot_generation.load();
        if (slot_state(g) != kSlotFree) continue;
        if (slot->slot_generation.compare_exchange_strong(g, g + kClaimStep + kSlotClaimed)) {
            won = slot;
            claimed = g;
            break;
        }
    }
    if (!won) {
        count_up(set_->counters->notices);
        return;
    }

    won->blocks.clear();
    won->volume.store(kDefaultVolumeWord);
    const std::uint64_t generation = claimed + kClaimStep + kSlotPlaying;
    won->slot_generation.store(generation);
    // A resting output starts the new tenure when it would have on a running one.
    if (won->blocks.rest) won->blocks.rest->wake();

    auto playback = std::make_shared<RemotePlayback>();
    playback->set = set_;
    playback->queue = won;
    playback->generation = generation;
    playback->playback_enabled = playback_enabled_;
    store_volume(*playback, volume_for(identity));

    AudioTask task = spawn_audio_task(executor_, play_remote_audio(std::move(track), playback));
    playbacks_.insert_or_assign(key, Entry{identity, Held(std::move(playback), std::move(task))});
}

void RemotePlaybackTable::detach_remote_track(const std::string& key) {
    const auto found = playbacks_.find(key);
    if (found == playbacks_.end()) return;
    Held held = std::move(found->second.held);
    playbacks_.erase(found);
    held.end();
    retired_.push_back(std::move(held));
}

void RemotePlaybackTable::set_participant_volumes(const std::vector<ParticipantVolume>& volumes) {
    std::map<std::string, std::pair<std::uint16_t, bool>> next;
    for (const auto& v : volumes)
        next.insert_or_assign(v.identity, std::pair<std::uint16_t, bool>(v.volume > 200 ? 200 : v.volume, v.muted));
    participant_volumes_ = std::move(next);
    for (auto& [key, entry] : playbacks_) store_volume(*entry.held.playback, volume_for(entry.identity));
}

asio::awaitable<void> RemotePlaybackTable::stop_remote_audio() {
    for (auto& [key, entry] : playbacks_) entry.held.end();
    for (auto& held : retired_) held.end();
    std::vector<Held> waiting;
    for (auto& [key, entry] : playbacks_) waiting.push_back(std::move(entry.held));
    playbacks_.clear();
    for (auto& held : retired_) waiting.push_back(std::move(held));
    retired_.clear();
    for (const auto& held : waiting) co_await held.task.wait();
    clear_playback_set(*set_);
}

void RemotePlaybackTable::abort_remote_audio() {
    for (auto& [key, entry] : playbacks_) {
        entry.held.end();
        retired_.push_back(std::move(entry.held));
    }
    playbacks_.clear();
    std::erase_if(retired_, [](const Held& held) { return held.task.finished(); });
    clear_playback_set(*set_);
}

int RemotePlaybackTable::slot_of(const std::string& key) const {
    const auto found = playbacks_.find(key);
    if (found == playbacks_.end()) return -1;
    for (std::size_t i = 0; i < set_->slots.size(); ++i)
        if (set_->slots[i] == found->second.held.playback->queue) return static_cast<int>(i);
    return -1;
}

}  // namespace yurn
