#pragma once
// The application's one-shot jobs as tasks: the body runs on a thread of its own (the one-shot job
// runner), the runtime's pool waits for its one answer, and the task yields one message made of
// it, or of `stopped` when the thread ended without answering.
//
//     return job_task<Outcome>(body, [](Outcome o) { return ui::Message::of(AppMessage{...}); },
//                              Outcome{"Image clipboard worker stopped."});

#include <functional>
#include <optional>
#include <utility>

#include "util/job_runner.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

template <class Reply>
ui::Task job_task(std::function<std::optional<Reply>()> body, std::function<ui::Message(Reply)> answer, Reply stopped) {
    return ui::Task::perform([body = std::move(body), answer = std::move(answer), stopped = std::move(stopped)]() mutable {
        std::optional<Reply> reply = run_one_shot_job<Reply>(std::move(body));
        return answer(reply ? std::move(*reply) : std::move(stopped));
    });
}

// The same, for a job whose answer is more work on the interface thread (a clipboard write).
template <class Reply>
ui::Task job_task_then(std::function<std::optional<Reply>()> body, std::function<ui::Task(Reply)> then, Reply stopped) {
    return ui::Task::perform_then([body = std::move(body), then = std::move(then), stopped = std::move(stopped)]() mutable {
        std::optional<Reply> reply = run_one_shot_job<Reply>(std::move(body));
        return then(reply ? std::move(*reply) : std::move(stopped));
    });
}

}  // namespace yurn
