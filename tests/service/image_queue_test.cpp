// The image upload queue: the worker's checks and refusals, and the two bounded queues with their
// threads. The image threads run a scripted job runner that holds each job until the test lets it
// go, so "one under way and N waiting" is a state the test reaches, not a race it hopes for.

#include "service/image_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "service/auth/storage.hpp"
#include "service/service_fixtures.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using test::a_session;
using test::clocked;
using test::origin_of;
using test::trusting_options;

using namespace std::chrono_literals;
using test::FakeService;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr auto kPatience = 10s;  // only a broken queue waits this long

ImageJob a_send(std::string image_id, std::uint64_t generation = 3) {
    ImageSend send;
    send.image_id = std::move(image_id);
    send.image = {"\x89PNG...", 2, 1};
    send.yurn_id = "y1";
    send.caption = "look";
    send.generation = generation;
    return ImageJob{send};
}

ImageJob a_load(std::string image_id, std::uint64_t generation = 4) {
    return ImageJob{ImageLoad{{"y1", std::move(image_id), false}, generation}};
}

ImageJobResult sent(std::string image_id, std::optional<std::string> failure = std::nullopt,
                    std::uint64_t generation = 3) {
    return {ImageSent{std::move(image_id), std::move(failure), generation}};
}

ImageJobResult load_failed(std::string image_id, std::string failure, std::uint64_t generation = 4) {
    return {ImageLoadFailed{{"y1", std::move(image_id), false}, generation, std::move(failure)}};
}

ImageJobResult loaded(std::string image_id, std::uint64_t generation = 4) {
    return {ImageLoaded{{"y1", std::move(image_id), false}, generation, {}}};
}

// Holds every job it is given until released, and records what it got.
class HeldRunner {
public:
    ImageJobResult run(const ImageQueueEntry& entry) {
        std::unique_lock lock(mutex_);
        taken_.push_back(entry);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ > 0; });
        --released_;
        if (const auto* send = std::get_if<ImageSend>(&entry.job.job)) return sent(send->image_id, std::nullopt, send->generation);
        const auto& load = std::get<ImageLoad>(entry.job.job);
        return loaded(load.key.image_id, load.generation);
    }

    // Waits until `count` jobs have been taken by the image threads.
    bool wait_taken(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return taken_.size() >= count; });
    }

    void release(int count = 1) {
        std::lock_guard lock(mutex_);
        released_ += count;
        changed_.notify_all();
    }

    std::vector<ImageQueueEntry> taken() const {
        std::lock_guard lock(mutex_);
        return taken_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ImageQueueEntry> taken_;
    int released_ = 0;
};

class ImageQueueTest : public testing::Test {
protected:
    ImageQueueTest() {
        queues = ImageQueues::start(trusting_options(service), origin, events.sender,
                                    [this](HttpClient&, const ServiceUrl&, const ImageQueueEntry& entry) {
                                        return runner.run(entry);
                                    });
    }

    ~ImageQueueTest() override {
        // Let every held job finish so the threads can be joined.
        runner.release(1000);
        queues.reset();
    }

    std::optional<ImageJobResult> handle(ImageJob job) { return handle_image_job(worker, *queues, std::move(job)); }

    // The next event from the image threads.
    ImageJobResult next_event() {
        auto event = events.receiver.recv_for(kPatience);
        if (!event) throw std::runtime_error("no image event arrived");
        return std::get<ImageJobResult>(*event.value);
    }

    bool no_event_waiting() { return events.receiver.try_recv().status == RecvStatus::Empty; }

    ManualClock clock{kNow};
    FakeService service{FakeService::Tls::On, clocked(clock)};
    HttpClient client = [this] {
        auto made = HttpClient::make(trusting_options(service));
        if (!made.ok()) throw std::runtime_error(made.error());
        return std::move(made).value();
    }();
    ServiceUrl origin = origin_of(service);
    test::TempDir data;
    MemoryCredentialStore secrets;
    SessionStore store = make_session_store(data.path(), origin.origin(), secrets);
    std::optional<Session> session = a_session();
    bool renewed_unsaved = false;
    bool session_check = false;
    std::atomic<bool> sign_out_requested{false};
    WorkerSession worker{client, origin, store, session, false, renewed_unsaved, session_check, sign_out_requested, clock};

    ChannelPair<ApiEvent> events = make_channel<ApiEvent>();
    HeldRunner runner;
    std::unique_ptr<ImageQueues> queues;
};

TEST_F(ImageQueueTest, QueuedJobsCarryTheTokenAndAreAnsweredByTheirThread) {
    EXPECT_EQ(handle(a_send("img-1")), std::nullopt);
    EXPECT_EQ(handle(a_load("img-2")), std::nullopt);
    ASSERT_TRUE(runner.wait_taken(2));
    const auto taken = runner.taken();
    for (const ImageQueueEntry& entry : taken) EXPECT_EQ(entry.token, "tok-1");
    // The job travels whole, the image bytes included.
    EXPECT_TRUE(taken[0].job == a_send("img-1") || taken[1].job == a_send("img-1"));
    EXPECT_TRUE(taken[0].job == a_load("img-2") || taken[1].job == a_load("img-2"));

    runner.release(2);
    std::vector<ImageJobResult> results{next_event(), next_event()};
    EXPECT_NE(std::find(results.begin(), results.end(), sent("img-1")), results.end());
    EXPECT_NE(std::find(results.begin(), results.end(), loaded("img-2")), results.end());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ImageQueueTest, SendQueueTakesOneBeingSentAndOneWaiting) {
    EXPECT_EQ(handle(a_send("a")), std::nullopt);
    ASSERT_TRUE(runner.wait_taken(1));  // "a" is being sent
    EXPECT_EQ(handle(a_send("b")), std::nullopt);  // "b" waits
    EXPECT_EQ(handle(a_send("c", 9)), sent("c", std::string(kImageQueueBusyText), 9));

    // Loads are not held up by a full send queue.
    EXPECT_EQ(handle(a_load("l")), std::nullopt);
    ASSERT_TRUE(runner.wait_taken(2));

    runner.release(3);
    std::vector<ImageJobResult> results{next_event(), next_event(), next_event()};
    EXPECT_NE(std::find(results.begin(), results.end(), sent("a")), results.end());
    EXPECT_NE(std::find(results.begin(), results.end(), sent("b")), results.end());
    EXPECT_NE(std::find(results.begin(), results.end(), loaded("l")), results.end());
    EXPECT_TRUE(no_event_waiting());  // "c" was answered by the refusal alone

    // With the queue drained there is room again.
    EXPECT_EQ(handle(a_send("d")), std::nullopt);
}

TEST_F(ImageQueueTest, LoadQueueTakesOneUnderWayAndEightWaiting) {
    EXPECT_EQ(handle(a_load("0")), std::nullopt);
    ASSERT_TRUE(runner.wait_taken(1));
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(handle(a_load(std::to_string(i))), std::nullopt) << i;
    EXPECT_EQ(handle(a_load("9", 12)), load_failed("9", std::string(kImageQueueBusyText), 12));

    // Sends still have their own room.
    EXPECT_EQ(handle(a_send("s")), std::nullopt);

    // One load at a time, in queue order.
    runner.release(10);
    std::vector<std::string> load_order;
    for (int i = 0; i < 10; ++i) {
        const ImageJobResult result = next_event();
        if (const auto* load = std::get_if<ImageLoaded>(&result.outcome)) load_order.push_back(load->key.image_id);
    }
    EXPECT_EQ(load_order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
}

TEST_F(ImageQueueTest, SignedOutJobsNeverReachAQueue) {
    const auto check = [&] {
        EXPECT_EQ(handle(a_send("s")), sent("s", std::string(kSignInBeforeSendingImageText)));
        EXPECT_EQ(handle(a_load("l")), load_failed("l", std::string(kImageAccessUnavailableText)));
    };
    {
        SCOPED_TRACE("no session");
        session.reset();
        check();
    }
    {
        SCOPED_TRACE("sign-out asked for, with a session due for renewal");
        session = a_session();
        session->expires_at = kNow + 1'000;
        sign_out_requested = true;
        check();
        EXPECT_EQ(session->token, "tok-1");
        EXPECT_FALSE(session->pending_renewal);
    }
    EXPECT_FALSE(session_check);
    EXPECT_TRUE(service.requests().empty());  // not even a renewal
    EXPECT_TRUE(runner.taken().empty());
    EXPECT_TRUE(no_event_waiting());
}

TEST_F(ImageQueueTest, SessionWithinTheRenewalWindowIsRenewedBeforeQueueing) {
    service.on("POST", "/v1/auth/refresh")
        .respond(200, nlohmann::json{{"user", {{"id", "u1"}, {"name", "Ann"}}}, {"token", "tok-2"},
                                     {"expiresAt", kNow + 3'600'000}, {"refreshToken", "ref-2"},
                                     {"refreshExpiresAt", kNow + 86'400'000}, {"session_id", "sid-1"}}
                          .dump());
    session->expires_at = kNow + 121'000;
    EXPECT_EQ(handle(a_load("before")), std::nullopt);
    ASSERT_TRUE(runner.wait_taken(1));
    EXPECT_TRUE(service.requests("POST", "/v1/auth/refresh").empty());

    session->expires_at = kNow + 119'000;
    EXPECT_EQ(handle(a_send("after")), std::nullopt);
    ASSERT_TRUE(runner.wait_taken(2));
    EXPECT_EQ(service.requests("POST", "/v1/auth/refresh").size(), 1u);

    // Each entry keeps the token of its own moment.
    const auto taken = runner.taken();
    EXPECT_EQ(taken[0].token, "tok-1");
    EXPECT_EQ(taken[1].token, "tok-2");
    EXPECT_FALSE(session_check);
}

TEST_F(ImageQueueTest, FailedRenewalRefusesWithTheSignInAgainSentences) {
    service.on("POST", "/v1/auth/refresh").respond(401);
    session->expires_at = kNow + 10'000;
    EXPECT_EQ(handle(a_send("s")), sent("s", std::string(kSignInAgainBeforeSendingImageText)));
    EXPECT_TRUE(session_check);

    session_check = false;
    service.on("POST", "/v1/auth/refresh").close();
    EXPECT_EQ(handle(a_load("l")), load_failed("l", std::string(kImageAccessUnavailableText)));
    EXPECT_TRUE(session_check);

    EXPECT_TRUE(runner.taken().empty());
}

TEST(ImageJobFailed, CopiesTheJobsIdentity) {
    EXPECT_EQ(image_job_failed(a_send("i", 7), "No."), sent("i", "No.", 7));
    EXPECT_EQ(image_job_failed(ImageJob{ImageLoad{{"y", "i", true}, 8}}, "No."),
              (ImageJobResult{ImageLoadFailed{{"y", "i", true}, 8, "No."}}));
}

}  // namespace
}  // namespace yurn
