#pragma once
// Local audio goes to the encoder two 10 ms frames at a time.
//
// The encoder sends one 20 ms packet for every two frames, and each frame handed to the library
// wakes its encoder thread. Holding every other frame and handing it on just before the next
// halves those wake-ups; the packet leaves no later, since it waits for its second half anyway.

#include <cstdint>
#include <span>
#include <vector>

namespace yurn::rtc {

class FramePairs {
public:
    // Holds the frame, or gives `deliver(samples, rate, channels)` the held frame and then this one.
    template <class Deliver>
    void push(std::span<const std::int16_t> samples, int rate, int channels, Deliver&& deliver) {
        if (!holding_) {
            held_.assign(samples.begin(), samples.end());
            held_rate_ = rate;
            held_channels_ = channels;
            holding_ = true;
            return;
        }
        holding_ = false;
        deliver(std::span<const std::int16_t>(held_), held_rate_, held_channels_);
        deliver(samples, rate, channels);
    }

    // Forgets a held frame: the next push starts a new pair.
    void clear() { holding_ = false; }
    bool holding() const { return holding_; }

private:
    std::vector<std::int16_t> held_;
    int held_rate_ = 0;
    int held_channels_ = 0;
    bool holding_ = false;
};

}  // namespace yurn::rtc
