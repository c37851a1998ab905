#include "util/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace yurn {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenReportsEmpty) {
    auto [tx, rx] = make_channel<int>();
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(tx.send(i));
    for (int i = 1; i <= 3; ++i) {
        auto got = rx.try_recv();
        ASSERT_EQ(got.status, RecvStatus::Value);
        EXPECT_EQ(*got.value, i);
    }
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
}

TEST(Channel, ClosesWhenLastSenderGoesAfterDeliveringQueuedValues) {
    auto [tx, rx] = make_channel<std::string>();
    {
        Sender<std::string> copy = tx;
        EXPECT_TRUE(copy.send("from copy"));
    }
    // One sender is still alive: open, merely drained.
    EXPECT_EQ(rx.recv(), "from copy");
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);

    EXPECT_TRUE(tx.send("last"));
    { Sender<std::string> gone = std::move(tx); }
    EXPECT_EQ(rx.recv(), "last");
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
    EXPECT_EQ(rx.recv_for(1h).status, RecvStatus::Closed);
}

TEST(Channel, CloseOnAnySenderStopsAllSenders) {
    auto [tx, rx] = make_channel<int>();
    Sender<int> other = tx;
    ASSERT_TRUE(tx.send(7));
    other.close();
    EXPECT_FALSE(tx.send(8));
    EXPECT_EQ(tx.try_send(9), TrySend::Closed);
    EXPECT_EQ(rx.recv(), 7);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
}

TEST(Channel, ReceiverCloseOrDestructionStopsSenders) {
    auto closed = make_channel<int>();
    closed.receiver.close();
    EXPECT_FALSE(closed.sender.send(1));

    auto gone = make_channel<int>(1);
    { Receiver<int> rx = std::move(gone.receiver); }
    EXPECT_FALSE(gone.sender.send(1));
    EXPECT_EQ(gone.sender.try_send(1), TrySend::Closed);
}

TEST(Channel, BoundedTrySendReportsFull) {
    struct Case {
        std::optional<std::size_t> capacity;
        int fits;
    };
    for (const Case c : {Case{2, 2}, Case{0, 1}, Case{1, 1}}) {
        SCOPED_TRACE(*c.capacity);
        auto [tx, rx] = make_channel<int>(c.capacity);
        for (int i = 0; i < c.fits; ++i) EXPECT_EQ(tx.try_send(i), TrySend::Sent);
        EXPECT_EQ(tx.try_send(99), TrySend::Full);
        EXPECT_EQ(rx.recv(), 0);
        EXPECT_EQ(tx.try_send(100), TrySend::Sent);
    }
}

TEST(Channel, BlockedSenderProceedsAsReceiverTakes) {
    auto [tx, rx] = make_channel<int>(1);
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(tx.send(i));
    });
    for (int i = 0; i < 200; ++i) ASSERT_EQ(rx.recv(), i);
    producer.join();
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, BlockedSenderIsReleasedByClose) {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    bool sent = true;
    std::thread producer([&, tx = tx]() mutable { sent = tx.send(2); });
    rx.close();
    producer.join();
    EXPECT_FALSE(sent);
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, RecvWaitsForAValueFromAnotherThread) {
    auto [tx, rx] = make_channel<std::string>();
    std::thread producer([tx = std::move(tx)]() mutable { tx.send("hello"); });
    EXPECT_EQ(rx.recv(), "hello");
    producer.join();
}

TEST(Channel, RecvForGivesValueTimeoutOrClosed) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.recv_for(1ms).status, RecvStatus::Timeout);
    tx.send(5);
    auto got = rx.recv_for(0ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got.value, 5);
    tx.close();
    EXPECT_EQ(rx.recv_for(0ms).status, RecvStatus::Closed);
}

TEST(Channel, RecvUntilGivesValueTimeoutOrClosed) {
    auto [tx, rx] = make_channel<int>();
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_until(now - 1s).status, RecvStatus::Timeout);
    tx.send(5);
    auto queued = rx.recv_until(now - 1s);  // a passed deadline still takes what is queued
    ASSERT_TRUE(queued);
    EXPECT_EQ(*queued.value, 5);
    std::thread producer([&tx] { tx.send(6); });
    auto sent = rx.recv_until(now + 1h);  // a value ends the wait long before its deadline
    producer.join();
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent.value, 6);
    tx.close();
    EXPECT_EQ(rx.recv_until(now + 1h).status, RecvStatus::Closed);
}

TEST(Channel, ManyProducersLoseNothingAndKeepEachOrder) {
    constexpr int kProducers = 4;
    constexpr int kEach = 2000;
    auto [tx, rx] = make_channel<std::pair<int, int>>(8);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([p, tx = tx]() mutable {
            for (int i = 0; i < kEach; ++i) tx.send({p, i});
        });
    { Sender<std::pair<int, int>> last = std::move(tx); }

    std::vector<int> next(kProducers, 0);
    while (auto got = rx.recv()) {
        ASSERT_EQ(got->second, next[static_cast<std::size_t>(got->first)]);
        ++next[static_cast<std::size_t>(got->first)];
    }
    for (auto& t : producers) t.join();
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[static_cast<std::size_t>(p)], kEach);
}

TEST(Channel, MoveOnlyValues) {
    auto [tx, rx] = make_channel<std::unique_ptr<int>>();
    tx.send(std::make_unique<int>(3));
    auto got = rx.recv();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, 3);
}

}  // namespace
}  // namespace yurn
