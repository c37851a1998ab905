// The room client's task queues: order, delayed tasks never early, deletion with tasks pending,
// a post let wait for the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/task_queue/task_queue_factory.h"
#include "rtc/coalescing_task_queue.hpp"
#include "rtc/coalescing_thread.hpp"
#include "rtc_base/time_utils.h"

namespace {

using namespace std::chrono_literals;
using yurn::rtc::coalesced_delay_ms;
using yurn::rtc::kCoalescingGridMs;
using Queue = std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter>;

Queue make_queue() {
    static const auto factory = yurn::rtc::make_coalescing_task_queue_factory();
    return factory->CreateTaskQueue("yurn-test-tq", webrtc::TaskQueueFactory::Priority::NORMAL);
}

// Runs nothing until every task posted before it has run.
void drain(webrtc::TaskQueueBase& queue) {
    std::promise<void> done;
    queue.PostTask([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
}

// Says whether the task that holds it ran, was destroyed unrun, or both (never both).
struct Probe {
    std::atomic<int> ran{0};
    std::atomic<int> destroyed_unrun{0};
};
struct ProbeTask {
    explicit ProbeTask(std::shared_ptr<Probe> p) : probe(std::move(p)) {}
    ProbeTask(ProbeTask&& o) noexcept : probe(std::move(o.probe)), done(o.done) { o.done = true; }
    ~ProbeTask() {
        if (!done) ++probe->destroyed_unrun;
    }
    void operator()() && {
        ++probe->ran;
        done = true;
    }
    std::shared_ptr<Probe> probe;
    bool done = false;
};

TEST(CoalescingTaskQueue, RunsEachPostersTasksInOrderOneAtATimeAsTheCurrentQueue) {
    Queue queue = make_queue();
    constexpr int kPosters = 4, kEach = 500;
    std::vector<std::vector<int>> seen(kPosters);  // touched only by the queue's tasks
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false}, elsewhere{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                queue->PostTask([&, p, i] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    if (!queue->IsCurrent()) elsewhere = true;
                    seen[p].push_back(i);
                    inside.fetch_sub(1);
                });
        });
    for (auto& t : posters) t.join();
    drain(*queue);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(elsewhere);
    EXPECT_FALSE(queue->IsCurrent());
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[p][i], i) << "poster " << p;
    }
}

TEST(CoalescingTaskQueue, TasksPostedFromATaskRunAfterItInTheOrderPosted) {
    Queue queue = make_queue();
    std::vector<std::string> order;  // touched only by the queue's tasks
    constexpr size_t kTasks = 11;
    std::promise<void> done;
    const auto record = [&](std::string what) {
        order.push_back(std::move(what));
        if (order.size() == kTasks) done.set_value();
    };
    queue->PostTask([&] {
        record("outer");
        queue->PostDelayedHighPrecisionTask([&] { record("delayed"); }, webrtc::TimeDelta::Millis(1));
        queue->PostTask([&] { record("first"); });
        queue->PostTask([&] {
            record("second");
            queue->PostTask([&] { record("nested"); });
        });
        record("outer done");
    });
    // Low-precision tasks asked for the same delay keep their posting order, grid or not.
    for (int i = 0; i < 5; ++i)
        queue->PostDelayedTask([&, i] { record("low " + std::to_string(i)); }, webrtc::TimeDelta::Millis(1));
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
    drain(*queue);

    const auto at = [&](const std::string& what) {
        return std::find(order.begin(), order.end(), what) - order.begin();
    };
    ASSERT_EQ(order.size(), kTasks);
    // Due delayed tasks go before ready ones, so on a thread that starts late the low ones may
    // come before the outer task: only what the outer task posted is bound to follow it.
    EXPECT_EQ(at("outer done"), at("outer") + 1);  // nothing posted from a task runs inside it
    EXPECT_LT(at("first"), at("second"));
    EXPECT_LT(at("second"), at("nested"));
    for (int i = 0; i + 1 < 5; ++i) EXPECT_LT(at("low " + std::to_string(i)), at("low " + std::to_string(i + 1)));
}

TEST(CoalescingTaskQueue, DelayedTasksNeverRunEarlyAndLowPrecisionOnesNotBeforeTheirGridPoint) {
    struct Case {
        bool high;
        int delay_ms;
    };
    const Case cases[] = {{false, 0}, {false, 1}, {false, 5}, {false, 16}, {false, 17}, {false, 40},
                          {true, 0},  {true, 1},  {true, 3},  {true, 17},  {true, 40}};
    Queue queue = make_queue();
    struct Result {
        std::int64_t posted_us, due_us;
        std::promise<std::int64_t> ran_us;
    };
    std::vector<Result> results(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Result& r = results[i];
        r.posted_us = rtc::TimeMicros();
        const std::int64_t delay_us = c.delay_ms * 1000;
        r.due_us = r.posted_us +
                   (c.high ? delay_us : coalesced_delay_ms(r.posted_us, delay_us, kCoalescingGridMs * 1000));
        auto task = [&r] { r.ran_us.set_value(rtc::TimeMicros()); };
        if (c.high)
            queue->PostDelayedHighPrecisionTask(task, webrtc::TimeDelta::Millis(c.delay_ms));
        else
            queue->PostDelayedTask(task, webrtc::TimeDelta::Millis(c.delay_ms));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].high ? "high" : "low") + " precision, " + std::to_string(cases[i].delay_ms) +
                     " ms");
        auto ran = results[i].ran_us.get_future();
        ASSERT_EQ(ran.wait_for(20s), std::future_status::ready);
        EXPECT_GE(ran.get(), results[i].due_us);
    }
}

TEST(CoalescingTaskQueue, DeletingWaitsForTheRunningTaskAndDestroysThePendingOnesUnrun) {
    Queue queue = make_queue();
    auto pending = std::make_shared<Probe>();
    auto late = std::make_shared<Probe>();
    std::atomic<bool> running_finished{false};
    std::promise<void> started;
    webrtc::TaskQueueBase* raw = queue.get();
    // The running task stays until deletion has begun: it sees that as a post refused there and then.
    raw->PostTask([&, raw] {
        started.set_value();
        for (int i = 0; i < 20'000; ++i) {
            auto probe = std::make_shared<Probe>();
            raw->PostTask(ProbeTask(probe));
            if (probe->destroyed_unrun == 1) break;
            std::this_thread::sleep_for(1ms);
        }
        running_finished = true;
    });
    for (int i = 0; i < 10; ++i) raw->PostTask(ProbeTask(pending));
    raw->PostDelayedTask(ProbeTask(pending), webrtc::TimeDelta::Seconds(3600));
    // A pending task whose destruction posts again: refused, not a deadlock.
    struct PostsWhenDestroyed {
        webrtc::TaskQueueBase* queue;
        std::shared_ptr<Probe> probe;
        PostsWhenDestroyed(webrtc::TaskQueueBase* q, std::shared_ptr<Probe> p) : queue(q), probe(std::move(p)) {}
        PostsWhenDestroyed(PostsWhenDestroyed&& o) noexcept : queue(o.queue), probe(std::move(o.probe)) {
            o.queue = nullptr;
        }
        ~PostsWhenDestroyed() {
            if (queue) queue->PostTask(ProbeTask(probe));
        }
        void operator()() && {}
    };
    raw->PostTask(PostsWhenDestroyed(raw, late));
    ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready);
    queue.reset();  // Delete

    EXPECT_TRUE(running_finished);
    EXPECT_EQ(pending->ran, 0);
    EXPECT_EQ(pending->destroyed_unrun, 11);
    EXPECT_EQ(late->ran, 0);
    EXPECT_EQ(late->destroyed_unrun, 1);
}

// Offers the wait from a task on the queue, as the audio encoder does; answers when the offer
// was made, in rtc::TimeMicros.
std::int64_t offer_wait(webrtc::TaskQueueBase& queue, webrtc::TimeDelta within) {
    std::promise<std::int64_t> made;
    queue.PostTask([&] {
        const std::int64_t now = ::rtc::TimeMicros();
        yurn::rtc::let_next_post_wait(within);
        made.set_value(now);
    });
    auto f = made.get_future();
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
}

TEST(CoalescingTaskQueue, APostLetWaitRunsWithTheNextPostInOrderAndThePostAfterThatRunsAtOnce) {
    Queue queue = make_queue();
    offer_wait(*queue, webrtc::TimeDelta::Seconds(3600));
    std::vector<std::string> order;  // touched only by the queue's tasks
    std::promise<void> both, third;
    queue->PostTask([&] { order.push_back("waiting"); });
    queue->PostTask([&] {
        order.push_back("next");
        both.set_value();
    });
    // Within the hour: only the second post can have woken the thread for the first.
    ASSERT_EQ(both.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"waiting", "next"}));
    // The offer was for one post.
    queue->PostTask([&] { third.set_value(); });
    EXPECT_EQ(third.get_future().wait_for(20s), std::future_status::ready);
}

TEST(CoalescingTaskQueue, AnotherThreadsPostRunsAtOnceAndLeavesTheOfferToThePoster) {
    // Offers are made from tasks this thread posts.
    const auto post_from_another_thread = [](webrtc::TaskQueueBase& queue) {
        std::promise<void> ran;
        std::thread([&] { queue.PostTask([&] { ran.set_value(); }); }).join();
        return ran.get_future().wait_for(20s);
    };
    {
        Queue queue = make_queue();
        offer_wait(*queue, webrtc::TimeDelta::Seconds(3600));
        // Within the hour: it did not wait for a post after it.
        EXPECT_EQ(post_from_another_thread(*queue), std::future_status::ready);
    }
    Queue queue = make_queue();
    const auto within = webrtc::TimeDelta::Millis(60);
    const std::int64_t offered = offer_wait(*queue, within);
    ASSERT_EQ(post_from_another_thread(*queue), std::future_status::ready);
    std::promise<std::int64_t> ran;
    queue->PostTask([&] { ran.set_value(::rtc::TimeMicros()); });
    auto f = ran.get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    EXPECT_GE(f.get(), offered + within.us());  // the offer was still standing for it
}

TEST(CoalescingTaskQueue, APostLetWaitRunsByTheOffersEndWithoutAnotherPost) {
    Queue queue = make_queue();
    const auto within = webrtc::TimeDelta::Millis(60);
    const std::int64_t offered = offer_wait(*queue, within);
    std::promise<std::int64_t> ran;
    queue->PostTask([&] { ran.set_value(::rtc::TimeMicros()); });
    auto f = ran.get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    // Posted well within the offer (or, on a stalled machine, after it: then at once, later still).
    EXPECT_GE(f.get(), offered + within.us());
}

TEST(CoalescingTaskQueue, DeletingAQueueWithAPostLetWaitDestroysItUnrun) {
    Queue queue = make_queue();
    offer_wait(*queue, webrtc::TimeDelta::Seconds(3600));
    auto probe = std::make_shared<Probe>();
    queue->PostTask(ProbeTask(probe));
    queue.reset();
    EXPECT_EQ(probe->ran, 0);
    EXPECT_EQ(probe->destroyed_unrun, 1);
}

}  // namespace
