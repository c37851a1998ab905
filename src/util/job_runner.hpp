#pragma once
// One-shot jobs: a body that blocks (an elevation prompt, the clipboard's picture being decoded)
// runs on a short-lived thread of its own and answers at most once through a one-shot channel.
// The caller waits for that answer on its own thread, never the interface thread, and learns
// when the job's thread ended without answering (a body that threw or gave nothing).
//
//     auto reply = run_one_shot_job<Outcome>([=] { return std::optional(prepare(bytes)); });
//     if (!reply) ...  // "... worker stopped."

#include <malloc.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "util/channel.hpp"
#include "util/fatal.hpp"
#include "util/thread.hpp"

namespace yurn {

// The stack of every job thread, as of the program's other threads.
inline constexpr std::size_t kJobThreadStack = 2u * 1024 * 1024;

// Runs `body` on a new thread and waits for its answer: the reply, or nothing when the thread ended
// without one. A thread that cannot be started is a fatal error.
template <class Reply>
std::optional<Reply> run_one_shot_job(std::function<std::optional<Reply>()> body) {
    auto [reply, answer] = make_channel<Reply>(1);
    Status started = start_detached_thread(
        kJobThreadStack, [body = std::move(body), reply = std::move(reply)]() mutable {
            std::optional<Reply> result;
            try {
                result = body();
            } catch (...) {
                // The dropped sender says it: the job ended without answering.
            }
            // A job's scratch (a decoded picture, a download's buffers) stays in this thread's
            // malloc arena after it is freed, and nothing else runs there: give it back.
            malloc_trim(0);
            if (result) reply.send(std::move(*result));
        });
    if (!started) fatal("failed to spawn thread: " + started.error());
    return answer.recv();
}

}  // namespace yurn
