#include "rtc/coalescing_task_queue.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "rtc/coalescing_thread.hpp"
#include "rtc_base/checks.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/time_utils.h"

namespace yurn::rtc {
namespace {

using Task = absl::AnyInvocable<void() &&>;

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

class CoalescingTaskQueue;
thread_local CoalescingTaskQueue* current_queue = nullptr;  // the queue whose thread this is
// Its address tells the posting threads apart.
thread_local char posting_thread;

class CoalescingTaskQueue final : public webrtc::TaskQueueBase {
public:
    CoalescingTaskQueue(absl::string_view name, ::rtc::ThreadPriority priority) {
        thread_ = ::rtc::PlatformThread::SpawnJoinable([this] { run(); }, name,
                                                       ::rtc::ThreadAttributes().SetPriority(priority));
    }

    void Delete() override {
        RTC_DCHECK(!IsCurrent());  // it would wait for itself
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            wake = !awake_;
            awake_ = true;
        }
        if (wake) wakeup_.notify_one();
        thread_.Finalize();
        // Tasks that never ran are destroyed here, outside the lock: a destructor may post.
        std::deque<Ready> ready;
        std::multimap<Due, Task> delayed;
        {
            std::lock_guard lock(mutex_);
            ready.swap(ready_);
            delayed.swap(delayed_);
        }
        ready.clear();
        delayed.clear();
        delete this;
    }

    void PostTask(Task task) override { enqueue(task, kNever); }

    // On the queue's own thread. Only the thread that posted the running task takes the offer:
    // another's post (the library stopping the stream and waiting for the queue) never waits.
    void let_next_post_wait(std::int64_t until_us) {
        std::lock_guard lock(mutex_);
        wait_offer_until_ = until_us;
        wait_offer_poster_ = running_poster_;
    }

    void PostDelayedTask(Task task, webrtc::TimeDelta delay) override {
        // The grid counts in the thread clock's microseconds, so a task is never early by a
        // fraction of a millisecond.
        const std::int64_t now = ::rtc::TimeMicros();
        enqueue(task, now + coalesced_delay_ms(now, delay.us(), kCoalescingGridMs * 1000));
    }

    void PostDelayedHighPrecisionTask(Task task, webrtc::TimeDelta delay) override {
        enqueue(task, ::rtc::TimeMicros() + std::max<std::int64_t>(delay.us(), 0));
    }

private:
    // Due time in microseconds of rtc::TimeMicros, then the order of posting among equals.
    using Due = std::pair<std::int64_t, std::uint64_t>;

    ~CoalescingTaskQueue() override = default;

    // `due` is kNever for a task to run as soon as those before it have. A queue being deleted
    // takes nothing: the task is then destroyed by the caller, outside the lock.
    void enqueue(Task& task, std::int64_t due) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (quit_) return;
            if (due == kNever) {
                // The thread, asleep or not, looks again by the offer's end: see run().
                const bool mine = wait_offer_until_ != 0 && wait_offer_poster_ == &posting_thread;
                const bool may_wait = mine && ready_.empty() && wait_offer_until_ > ::rtc::TimeMicros();
                waiting_until_ = may_wait ? wait_offer_until_ : 0;
                if (mine) wait_offer_until_ = 0;
                ready_.push_back(Ready{std::move(task), &posting_thread});
                wake = !awake_ && !may_wait;
            } else {
                delayed_.emplace(Due{due, next_order_++}, std::move(task));
                wake = !awake_ && due < sleeping_until_;
            }
            if (wake) awake_ = true;  // later posts need not wake it again
        }
        if (wake) wakeup_.notify_one();
    }

    void run() {
        CurrentTaskQueueSetter current(this);
        current_queue = this;
        std::unique_lock lock(mutex_);
        while (!quit_) {
            Task task;
            const std::int64_t now = ::rtc::TimeMicros();
            // Delayed tasks that are due go first, so a busy queue cannot starve them.
            if (!delayed_.empty() && delayed_.begin()->first.first <= now) {
                auto first = delayed_.begin();
                task = std::move(first->second);
                delayed_.erase(first);
                running_poster_ = nullptr;
            } else if (!ready_.empty() && waiting_until_ <= now) {
                task = std::move(ready_.front().task);
                running_poster_ = ready_.front().poster;
                ready_.pop_front();
            } else {
                awake_ = false;
                // A task let wait, or one the offer may still let wait, runs by the offer's end.
                std::int64_t until = delayed_.empty() ? kNever : delayed_.begin()->first.first;
                if (!ready_.empty()) until = std::min(until, waiting_until_);
                if (wait_offer_until_ > now) until = std::min(until, wait_offer_until_);
                sleeping_until_ = until;
                if (until == kNever)
                    wakeup_.wait(lock);
                else
                    wakeup_.wait_for(lock, std::chrono::microseconds(until - now));
                awake_ = true;
                continue;
            }
            lock.unlock();
            std::move(task)();
            task = nullptr;  // its captures go before the lock is taken again
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wakeup_;
    struct Ready {
        Task task;
        const char* poster;
    };
    std::deque<Ready> ready_;
    std::multimap<Due, Task> delayed_;
    std::uint64_t next_order_ = 0;
    bool quit_ = false;
    bool awake_ = true;                    // running, or a notification is on its way
    std::int64_t sleeping_until_ = kNever;  // when asleep: the due time it sleeps towards
    std::int64_t wait_offer_until_ = 0;     // let_next_post_wait's offer, until taken
    const char* wait_offer_poster_ = nullptr;  // and the thread it is for
    const char* running_poster_ = nullptr;     // who posted the running task (none: a delayed one)
    std::int64_t waiting_until_ = 0;        // the ready tasks wait until then, or a later post
    ::rtc::PlatformThread thread_;
};

class CoalescingTaskQueueFactory final : public webrtc::TaskQueueFactory {
public:
    std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter> CreateTaskQueue(absl::string_view name,
                                                                                     Priority priority) const override {
        ::rtc::ThreadPriority p = ::rtc::ThreadPriority::kNormal;
        if (priority == Priority::HIGH) p = ::rtc::ThreadPriority::kRealtime;
        if (priority == Priority::LOW) p = ::rtc::ThreadPriority::kLow;
        return std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter>(new CoalescingTaskQueue(name, p));
    }
};

}  // namespace

std::unique_ptr<webrtc::TaskQueueFactory> make_coalescing_task_queue_factory() {
    return std::make_unique<CoalescingTaskQueueFactory>();
}

void let_next_post_wait(webrtc::TimeDelta within) {
    if (current_queue) current_queue->let_next_post_wait(::rtc::TimeMicros() + within.us());
}

}  // namespace yurn::rtc
