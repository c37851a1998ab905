#pragma once
// Whether anybody hears the microphone: a remote participant in the room, or a local playback of
// it. While nobody does, its latency matters to no one, and the layer may deliver it in fragments
// of kUnheardMicrophoneBlocks blocks, with a quarter of the wake-ups; the moment somebody hears
// it, the layer goes back to 10 ms fragments, woken through a descriptor it watches (nothing polls
// for the change). Every sample is still delivered once and in order, whichever the fragments;
// the callback still cuts them into 10 ms blocks.
//
// Shared by the owner, which says who hears, and the microphone stream.

#include <atomic>
#include <cstddef>

namespace yurn {

// 10 ms blocks in a fragment of a microphone nobody hears: 40 ms, about 25 wake-ups a second.
inline constexpr std::size_t kUnheardMicrophoneBlocks = 4;

class MicrophoneAudience {
public:
    // Heard from the start: a stream that follows it keeps its short fragments until told.
    MicrophoneAudience();
    ~MicrophoneAudience();
    MicrophoneAudience(const MicrophoneAudience&) = delete;
    MicrophoneAudience& operator=(const MicrophoneAudience&) = delete;

    // The owner, any thread. A change makes the descriptor readable.
    void set_heard(bool heard);
    bool heard() const { return heard_.load(); }

    // For the layer: readable after a change; drain() reads it empty. -1 when no descriptor could
    // be made, and then a layer keeps the short fragments.
    int descriptor() const { return fd_; }
    void drain();

private:
    std::atomic<bool> heard_{true};
    int fd_ = -1;
};

}  // namespace yurn
