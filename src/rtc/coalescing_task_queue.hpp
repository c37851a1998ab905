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
#include "api/units/time_delta.h"

namespace yurn::rtc {

std::unique_ptr<webrtc::TaskQueueFactory> make_coalescing_task_queue_factory();

// Called from a task on one of these queues: the next task that the running task's poster posts
// to that queue may wait, without waking its thread, until another task is posted after it, but
// never past `within` from now; other threads' posts run as ever. A task that knows the next post
// only feeds a buffer (the audio encoder between the frames of a packet) saves its thread a
// wake-up. Elsewhere it does nothing.
void let_next_post_wait(webrtc::TimeDelta within);

}  // namespace yurn::rtc
