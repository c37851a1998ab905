#pragma once
// How a capture thread of one application's sound hands its frames and status texts to the
// share session. Nothing is delivered once the capture has been stopped or a newer capture has
// started, so a capture being torn down never feeds a session that has moved on. Neither
// operation waits: the capture thread runs at the device's pace.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "audio/voice_pcm.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace yurn {

struct HandedOffFrame {
    PcmFrame frame{};
    std::chrono::steady_clock::time_point handed_at{};
};

using HandedOffFrameQueue = BoundedQueue<HandedOffFrame>;

struct CaptureHandOff {
    Sender<std::string> status;  // the session reads it; its capacity is the session's choice
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<std::uint64_t>> current_generation;  // advanced per new capture
    std::shared_ptr<HandedOffFrameQueue> frames;
    std::uint64_t own_generation = 0;  // current_generation when this capture started

    bool live() const;
};

// Queues the frame with the current instant; a full queue loses its oldest frame instead.
void push_captured_frame(CaptureHandOff& hand_off, const PcmFrame& frame, const Clock& clock = system_clock());

// Offers the text without waiting; it is dropped when the channel is full or nobody reads it.
void report_capture_text(CaptureHandOff& hand_off, std::string_view text);

}  // namespace yurn
