#pragma once
// The library's task queues (the audio encoder's, the event log's, the video encoders'), each on
// a thread of its own.
//
// A queue wakes its thread once for a post that finds it asleep: the notification goes out after
// the lock is released, and posts that find a wake-up already on its way add none. The library's
// own queue signalled under its lock, so the woken thread often blocked on that lock and slept
// once more. Low-precision delayed tasks fall on the same grid as `CoalescingThread`'s, so the
// periodic work of several queues and the network thread shares wake-ups; high-precision ones
// keep their due times.
// Private to the room client: WebRTC types.

#include <memory>

#include "api/task_queue/task_queue_factory.h"

namespace yurn::rtc {

std::unique_ptr<webrtc::TaskQueueFactory> make_coalescing_task_queue_factory();

}  // namespace yurn::rtc
