#pragma once
// A WebRTC thread whose low-precision delayed tasks fall on a shared grid of due times.
//
// The library's periodic modules (each connection's congestion controller and pacer-queue
// updates every 25 ms, receive-side feedback, RTCP, ICE checks) each keep their own phase, so a
// thread serving a few connections woke for every one of them separately. A low-precision task
// may run up to 17 ms late by the library's own contract; rounding its due time up to the next
// multiple of `kCoalescingGridMs` lets tasks that are due close together share one wake-up.
// High-precision tasks (the pacer, video frame scheduling) keep their exact due times.
// Private to the room client: WebRTC types.

#include <cstdint>

#include "rtc_base/thread.h"

namespace yurn::rtc {

// Under the library's 17 ms leeway, with the thread's own 1 ms rounding on top.
inline constexpr std::int64_t kCoalescingGridMs = 16;

// The delay that makes a task asked to run `delay_ms` after `now_ms` run at the first multiple
// of `grid_ms` at or after that time: never less than asked, and less than `grid_ms` more.
std::int64_t coalesced_delay_ms(std::int64_t now_ms, std::int64_t delay_ms, std::int64_t grid_ms);

class CoalescingThread : public ::rtc::Thread {
public:
    // A thread with its own socket server, like rtc::Thread::CreateWithSocketServer.
    CoalescingThread();
    ~CoalescingThread() override;

    void PostDelayedTask(absl::AnyInvocable<void() &&> task, webrtc::TimeDelta delay) override;
};

}  // namespace yurn::rtc
