#pragma once
// Remote audio tracks played through an owner's playback set: one task per track pulls its 10 ms
// frames into a slot it claimed, and the owner's table starts, ends and sets the volume of them.
//
// The voice session keys its playbacks by remote track (a participant publishing two microphones
// plays both) and gives each the participant's identity, which its volume list names. The
// screen-share session plays a watched share's audio under the identity "screen-audio".

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "audio/audio_task.hpp"
#include "audio/voice_remote.hpp"
#include "audio/voice_stream.hpp"

namespace yurn::rtc {
class RemoteTrack;
}

namespace yurn {

// One tenure of one slot, shared by its playback task and the owner's table.
struct RemotePlayback {
    std::shared_ptr<PlaybackSet> set;
    std::shared_ptr<RemoteAudioQueue> queue;
    std::uint64_t generation = 0;  // the slot's playing value of this tenure
    SharedFlag playback_enabled;   // blocks are queued only while it is set
    // Guards active; held while a frame is queued and while the slot's volume is written, so
    // nothing of this tenure reaches the slot after release_remote_slot returns.
    std::mutex mutex;
    bool active = true;
};

// Ends the tenure: the slot is freed unless it has moved on, and its counts are folded into the
// set's. Safe more than once and from any thread.
void release_remote_slot(RemotePlayback& playback);

// Queues one frame from the track, or counts it: frames of 48 kHz mono in whole 10 ms blocks are
// counted as received and queued while playback is enabled; any other frame is counted as
// unexpected and dropped.
void queue_remote_frame(RemotePlayback& playback, std::span<const std::int16_t> samples, int sample_rate,
                        int channels);

// The playback task: frames of the track into the slot until the track ends, then the release.
boost::asio::awaitable<void> play_remote_audio(std::shared_ptr<rtc::RemoteTrack> track,
                                               std::shared_ptr<RemotePlayback> playback);

struct ParticipantVolume {
    std::string identity;
    std::uint16_t volume = 100;  // percent; more than 200 plays at 200
    bool muted = false;
};

// The playbacks of one owner. Touched only by the owner's task; the playback tasks run on the
// executor given here. Destroying the table releases every slot it holds and aborts its tasks, so
// it must go before the execution context behind that executor does.
class RemotePlaybackTable {
public:
    RemotePlaybackTable(boost::asio::any_io_executor executor, std::shared_ptr<PlaybackSet> set,
                        SharedFlag playback_enabled);
    RemotePlaybackTable(const RemotePlaybackTable&) = delete;
    RemotePlaybackTable& operator=(const RemotePlaybackTable&) = delete;
    ~RemotePlaybackTable();

    // Plays the track under key (replacing what played under it). When all seven slots are taken
    // the track stays silent and the set's notices count rises by one.
    void attach_remote_track(const std::string& key, const std::string& identity,
                             std::shared_ptr<rtc::RemoteTrack> track);
    // Ends the playback under key, if any.
    void detach_remote_track(const std::string& key);
    // Replaces the volumes and applies them to every live playback; identities not listed play at 100.
    void set_participant_volumes(const std::vector<ParticipantVolume>& volumes);
    // Ends every playback, waits until each task has finished, then clears the set.
    boost::asio::awaitable<void> stop_remote_audio();
    // The same without waiting: tasks still running are kept as retired.
    void abort_remote_audio();

    const std::shared_ptr<PlaybackSet>& set() const { return set_; }
    // Whether a playback is held under key (its task may have ended since).
    bool has_playback(const std::string& key) const { return playbacks_.count(key) != 0; }
    // The slot index the playback under key claimed, or -1.
    int slot_of(const std::string& key) const;

private:
    // A playback and its task; letting go of one releases the slot and aborts the task.
    struct Held {
        Held(std::shared_ptr<RemotePlayback> playback, AudioTask task)
            : playback(std::move(playback)), task(std::move(task)) {}
        Held(Held&& other) noexcept = default;
        Held& operator=(Held&& other) noexcept {
            if (this != &other) {
                end();
                playback = std::move(other.playback);
                task = std::move(other.task);
            }
            return *this;
        }
        ~Held() { end(); }
        void end();

        std::shared_ptr<RemotePlayback> playback;
        AudioTask task;
    };
    struct Entry {
        std::string identity;
        Held held;
    };

    void prune();
    std::uint64_t volume_for(const std::string& identity) const;

    boost::asio::any_io_executor executor_;
    std::vector<Held> retired_;
    std::shared_ptr<PlaybackSet> set_;
    SharedFlag playback_enabled_;
    std::map<std::string, Entry> playbacks_;
    std::map<std::string, std::pair<std::uint16_t, bool>> participant_volumes_;
};

}  // namespace yurn
