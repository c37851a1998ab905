#include "rtc/coalescing_thread.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "rtc_base/physical_socket_server.h"
#include "rtc_base/time_utils.h"

namespace yurn::rtc {

std::int64_t coalesced_delay_ms(std::int64_t now_ms, std::int64_t delay_ms, std::int64_t grid_ms) {
    const std::int64_t due = now_ms + std::max<std::int64_t>(delay_ms, 0);
    std::int64_t past = due % grid_ms;
    if (past < 0) past += grid_ms;  // the clock may be negative
    const std::int64_t aligned = past == 0 ? due : due + (grid_ms - past);
    return aligned - now_ms;
}

CoalescingThread::CoalescingThread() : ::rtc::Thread(std::make_unique<::rtc::PhysicalSocketServer>(), false) {
    DoInit();
}

CoalescingThread::~CoalescingThread() {
    Stop();
}

void CoalescingThread::PostDelayedTask(absl::AnyInvocable<void() &&> task, webrtc::TimeDelta delay) {
    // The thread counts due times in whole milliseconds of rtc::TimeMillis, rounding up.
    const std::int64_t delay_ms = delay.RoundUpTo(webrtc::TimeDelta::Millis(1)).ms();
    ::rtc::Thread::PostDelayedTask(
        std::move(task),
        webrtc::TimeDelta::Millis(coalesced_delay_ms(::rtc::TimeMillis(), delay_ms, kCoalescingGridMs)));
}

}  // namespace yurn::rtc
