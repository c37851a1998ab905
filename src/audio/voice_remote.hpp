#pragma once
// Remote audio on its way to the speakers: the playback set of one owner, its seven slot queues and
// direct queue of 10 ms blocks, the producer push, and the jitter buffer through which the mixer
// reads each queue.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "audio/output_rest.hpp"
#include "audio/voice_pcm.hpp"

namespace yurn {

inline constexpr std::size_t kPlaybackQueueCapacity = 10;  // blocks
inline constexpr std::size_t kPlaybackSlots = 7;

// The queue type of a slot's blocks and of a set's direct queue. A queue of a playback set wakes
// the set's output when something is pushed.
struct PcmQueue : BoundedQueue<PcmFrame> {
    using BoundedQueue<PcmFrame>::BoundedQueue;
    std::shared_ptr<OutputRest> rest;
};

// slot_generation: bits 0-1 the slot state, bits 2 and up the claim count.
inline constexpr std::uint64_t kSlotStateMask = 3;
inline constexpr std::uint64_t kSlotFree = 0;
inline constexpr std::uint64_t kSlotClaimed = 1;
inline constexpr std::uint64_t kSlotPlaying = 2;
inline constexpr std::uint64_t slot_state(std::uint64_t generation) { return generation & kSlotStateMask; }

// volume: bits 0-15 the percent (0 to 200), bit 16 muted.
inline constexpr std::uint64_t kVolumePercentMask = 0xFFFF;
inline constexpr std::uint64_t kVolumeMutedBit = std::uint64_t{1} << 16;
inline constexpr std::uint64_t kDefaultVolumeWord = 100;
inline constexpr std::uint64_t volume_word(std::uint64_t percent, bool muted) {
    return (muted ? kVolumeMutedBit : 0) + (percent > 200 ? 200 : percent);
}

// mix_settings: bit 0 written, bit 1 voice leveling, bits 2 and up the master percent.
inline constexpr std::uint64_t kMixSettingsWritten = 1;
inline constexpr std::uint64_t kMixSettingsLeveling = 2;
inline constexpr unsigned kMixSettingsMasterShift = 2;

// One slot: the queue of a remote track's blocks with its volume and tenure words.
struct RemoteAudioQueue {
    RemoteAudioQueue(std::shared_ptr<AudioCounters> set_counters, std::shared_ptr<OutputRest> set_rest);
    RemoteAudioQueue(const RemoteAudioQueue&) = delete;
    RemoteAudioQueue& operator=(const RemoteAudioQueue&) = delete;

    PcmQueue blocks{kPlaybackQueueCapacity};
    // How much of this slot's playback_gaps, queue_trims and clock_corrections is already added
    // to the set's remote_gaps, remote_trims and remote_clock_corrections.
    std::atomic<std::uint64_t> reported_underruns{0};
    std::atomic<std::uint64_t> reported_drops{0};
    std::atomic<std::uint64_t> reported_stretches{0};
    std::atomic<std::uint64_t> slot_generation{0};
    std::atomic<std::uint64_t> volume{kDefaultVolumeWord};
    // Only playback_gaps, queue_trims and clock_corrections of this slot are written here.
    std::shared_ptr<AudioCounters> counters;
    std::shared_ptr<AudioCounters> set_counters;
};

// The remote audio of one owner: seven slots and a slot-less queue played at unity gain.
struct PlaybackSet {
    PlaybackSet();
    PlaybackSet(const PlaybackSet&) = delete;
    PlaybackSet& operator=(const PlaybackSet&) = delete;

    PcmQueue direct_queue{kPlaybackQueueCapacity};
    std::atomic<std::uint64_t> cue_counter{0};
    std::array<std::shared_ptr<RemoteAudioQueue>, kPlaybackSlots> slots;
    std::atomic<std::uint64_t> reset_generation{0};
    std::atomic<std::uint64_t> mix_settings{0};
    std::shared_ptr<AudioCounters> counters;
    // The set's output rests while it has nothing to play; pushes, cues and slot changes wake it.
    std::shared_ptr<OutputRest> rest;
};

// Raises cue_counter to its next even value (rising) or odd value (falling) and wakes the output,
// which plays the cue.
void announce_cue(PlaybackSet& set, bool rising);

// Builds a set with fresh counters and seven empty slots. Allocation failure is fatal.
std::shared_ptr<PlaybackSet> new_playback_set();

// Empties every slot queue, raises reset_generation so every mixer starts afresh, then empties
// the direct queue. Slot states, volumes and counters stay.
void clear_playback_set(PlaybackSet& set);

// Adds to the set's remote_gaps, remote_trims and remote_clock_corrections whatever this slot
// counted since the last fold. Safe from several threads at once: no increase is added twice.
void fold_slot_counters(RemoteAudioQueue& slot);

// The producer: cuts samples (48 kHz mono) into 480-sample blocks and pushes each in order. Does
// nothing unless samples.size() is a positive multiple of 480. A block that finds the queue full
// is dropped and counted in queue_trims; queued blocks are never overwritten. Wakes the queue's
// output.
void push_pcm_frames(PcmQueue& queue, AudioCounters& counters, std::span<const std::int16_t> samples);
void push_pcm_frames(PcmQueue& queue, AudioCounters& counters, const std::int16_t* samples, std::size_t count);
// Into a slot's blocks, counting into the slot's own record.
void push_pcm_frames(RemoteAudioQueue& slot, std::span<const std::int16_t> samples);

inline constexpr std::size_t kJitterTargetSamples = 1440;  // 30 ms in hand
inline constexpr std::size_t kJitterMaxQueuedBlocks = 6;   // more are trimmed from the oldest end
inline constexpr std::size_t kJitterCrossfadeSamples = 32;

// Reads one queue for one mixer, one 10 ms block at a time, holding about 30 ms in hand and
// bending the read length by a sample to follow the producer's clock. Touched only by its mixer.
struct PcmJitterBuffer {
    PcmFrame current_block{};
    std::size_t read_pos = kPcmFrameSamples;  // 480: current_block used up
    double drift = 0.0;                       // in samples
    std::int16_t last_sample = 0;             // last sample of the previous successful read
    bool playing = false;                     // false while priming
    // A trim happened but the block after the cut has not been read yet: its first samples get
    // the fade-in on the read that reaches them.
    bool seam_pending = false;

    void reset() { *this = PcmJitterBuffer{}; }
};

// Writes one 480-sample block into out and returns true, or returns false and leaves out alone
// (not yet primed, underrun, or the queue emptied mid-read). counters is the slot's own record
// for a slot queue and the set's record for the direct queue. No allocation, no lock.
//
// A queue longer than 6 blocks loses its oldest blocks; where the audio after the cut reaches
// the output, its first 32 samples fade in from the sample before the cut (the previous read's
// last sample when the cut falls at the start of the block). A read that follows the producer's
// clock takes 481 or 479 samples and resamples them linearly to 480.
bool read_pcm_frame(PcmJitterBuffer& buffer, PcmQueue& queue, AudioCounters& counters,
                    std::span<std::int16_t, kPcmFrameSamples> out);

// When a voice output last mixed remote audio, on the monotonic clock. The room client pulls the
// decoded blocks just ahead of this beat, so a block reaches its queue shortly before it is mixed
// rather than up to 10 ms before. Several outputs may play at once: the first leads the beat, and
// another takes over once the lead has mixed nothing for 100 ms. Lock-free; safe from the
// stream threads.
inline constexpr std::uint64_t kBeatStaleNs = 100'000'000;
void note_block_mixed(const void* output, std::uint64_t monotonic_ns);
// The lead output's latest mix, unless it lies more than 100 ms before `now_ns`.
std::optional<std::uint64_t> latest_block_mixed(std::uint64_t now_ns);

}  // namespace yurn
