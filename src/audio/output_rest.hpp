#pragma once
// Lets an output stream rest while it has nothing to play, instead of being woken every few
// milliseconds to write silence. The stream's data callback notices that nothing is left to play
// and rests the stream; the layer then stops asking for data (PulseAudio: the stream is corked,
// with what it already holds kept). Whoever next gives the output something to play calls wake(),
// which starts the stream again through a descriptor the layer watches: nothing polls for it.
//
// Shared by the output's source, its producers and the stream. A rest never loses anything: a
// wake that comes while the callback is deciding to rest makes it not rest.

#include <atomic>
#include <cstdint>

namespace yurn {

class OutputRest {
public:
    OutputRest();
    ~OutputRest();
    OutputRest(const OutputRest&) = delete;
    OutputRest& operator=(const OutputRest&) = delete;

    // Producers, any thread, after adding something to play: one atomic add and a load while the
    // stream runs; the first wake of a rest also writes the descriptor.
    void wake();

    // The data callback: the number of wakes so far, read before it looks for anything to play.
    std::uint64_t wakes() const { return wakes_.load(std::memory_order_acquire); }
    // The data callback, having found nothing to play after reading `seen` from wakes(): rests
    // unless a wake came since. True when the stream now rests.
    bool rest_unless_woken_since(std::uint64_t seen);
    bool resting() const { return resting_.load(); }
    // Ends a rest without a wake (the stream is running anyway).
    void cancel() { resting_.store(false); }

    // For the layer: readable after a wake ended a rest; drain() reads it empty. -1 when no
    // descriptor could be made, and then a layer never rests the stream.
    int descriptor() const { return fd_; }
    void drain();

private:
    std::atomic<std::uint64_t> wakes_{0};
    std::atomic<bool> resting_{false};
    int fd_ = -1;
};

}  // namespace yurn
