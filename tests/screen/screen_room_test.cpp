// A screen share through the real room client and the test SFU, with its media requests executed
// against the fake service as the API worker executes them. A viewer of our own receives the
// share and checks the pattern that the capturer drew; the SFU's publish answer is scripted to be
// withheld or refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/credential_store.hpp"
#include "rtc/livekit_client.hpp"
#include "screen/screen_session.hpp"
#include "service/auth/storage.hpp"
#include "service/media_api.hpp"
#include "service/service_fixtures.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/sfu/test_sfu.hpp"
#include "support/temp_dir.hpp"
#include "util/uuid.hpp"

namespace yurn::screen {
namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The SFU's four vertical bars as I420 (BT.601, studio range).
rtc::I420Frame pattern_frame(int width, int height) {
    rtc::I420Frame frame = rtc::I420Frame::black(width, height);
    const auto yuv = [](test::Rgb c) {
        const double y = 16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b;
        const double u = 128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b;
        const double v = 128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b;
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u),
                                           static_cast<std::uint8_t>(v)};
    };
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) frame.y[row * width + x] = yuv(test::test_pattern_colour(x, width))[0];
    }
    for (int row = 0; row < frame.chroma_height(); ++row) {
        for (int x = 0; x < frame.chroma_width(); ++x) {
            const auto c = yuv(test::test_pattern_colour(2 * x, width));
            frame.u[row * frame.chroma_width() + x] = c[1];
            frame.v[row * frame.chroma_width() + x] = c[2];
        }
    }
    return frame;
}

// A capture thread drawing the pattern at 30 frames a second until the share lets go of it.
class PatternCapturer : public ScreenCapturer {
public:
    PatternCapturer(int width, int height) : frame_(pattern_frame(width, height)) {}
    ~PatternCapturer() override {
        for (std::thread& t : threads_) t.join();
    }
    void start(CaptureRequest request) override {
        threads_.emplace_back([this, request = std::move(request)] {
            const auto begin = std::chrono::steady_clock::now();
            auto next = begin;
            while (capture_current(request)) {
                rtc::I420Frame frame = frame_;
                const auto now = std::chrono::steady_clock::now();
                frame.timestamp_us = std::chrono::duration_cast<std::chrono::microseconds>(now - begin).count();
                (void)request.video->push_frame(frame);
                keep_capture_frame(request, frame, now);
                next += 33ms;
                std::this_thread::sleep_until(next);
            }
            request.flags.finished->store(true);
        });
    }

private:
    const rtc::I420Frame frame_;
    std::vector<std::thread> threads_;
};

// One signed-in user and a thread standing in for the API worker.
struct Account {
    Account(test::FakeService& service, const std::string& user)
        : origin(test::origin_of(service)), client(test::trusting(service)),
          store(make_session_store(data.path(), origin.origin(), secrets)) {
        const test::IssuedSession issued = service.sign_in(user);
        session = Session{{issued.user_id, issued.user_name}, issued.token, issued.expires_at, issued.refresh_token,
                          issued.refresh_expires_at, issued.session_id, std::nullopt};
        auto channel = make_channel<MediaRequest>();
        requests = MediaRequestRegistry(std::move(channel.sender), screen_media_request_base);
        worker = std::thread([this, inbox = std::move(channel.receiver)]() mutable {
            WorkerSession worker_session{client, origin, store, session, false, renewed_unsaved, session_check,
                                         sign_out, system_clock()};
            while (std::optional<MediaRequest> request = inbox.recv()) {
                const std::uint64_t id = request->id;
                MediaReplied answer = execute_media_request(worker_session, Media{std::move(*request), id});
                complete_media_request(requests, id, MediaReply{id, answer.status, std::move(answer.body)});
            }
        });
    }
    ~Account() {
        requests = MediaRequestRegistry(make_channel<MediaRequest>().sender, screen_media_request_base);
        worker.join();
    }

    test::TempDir data;
    MemoryCredentialStore secrets;
    ServiceUrl origin;
    HttpClient client;
    SessionStore store;
    std::optional<Session> session;
    bool renewed_unsaved = false;
    bool session_check = false;
    std::atomic<bool> sign_out{false};
    MediaRequestRegistry requests{make_channel<MediaRequest>().sender, screen_media_request_base};
    std::thread worker;
};

struct ScreenRoomTest : ::testing::Test {
    test::FakeService service{test::FakeService::Tls::On};
    test::TestSfu sfu{service};
    std::shared_ptr<ScreenController::Shared> shared = std::make_shared<ScreenController::Shared>();
    std::shared_ptr<PatternCapturer> capturer = std::make_shared<PatternCapturer>(1280, 720);
    std::vector<std::thread> threads;
    std::optional<Account> sharer;

    ScreenRoomTest() {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_yurn("y1", "Room", "u1", {"u2"});
        sharer.emplace(service, "u1");
    }
    ~ScreenRoomTest() override {
        stop();
        for (std::thread& t : threads) t.join();
    }

    rtc::ClientOptions client_options() const {
        rtc::ClientOptions options;
        options.trusted_ca_file = service.ca_file();
        options.allow_loopback_candidates = true;
        return options;
    }
    ThreadSpawner spawner() {
        return [this](std::function<void()> body) {
            threads.emplace_back(std::move(body));
            return true;
        };
    }
    void start(ScreenCodec codec = ScreenCodec::Vp8) {
        ScreenSessionParams p;
        p.capture_source = CaptureSource{"screen", "0", "Screen 1"};
        p.requests = sharer->requests;
        p.origin = Url::parse(service.origin());
        p.shared = shared;
        p.yurn_id = "y1";
        p.codec = codec;
        p.rooms = rtc::livekit_connector(client_options());
        p.capturer = capturer;
        ASSERT_TRUE(start_screen_share(std::move(p), spawner()));
    }
    void stop() { request_screen_stop(shared, sharer->requests, nullptr, real_screen_time(), spawner()); }
    ScreenStatus status() {
        std::lock_guard lock(shared->status_mutex);
        return shared->status;
    }
    std::optional<test::FakeMediaIntent> intent(const std::string& role) {
        for (const test::FakeMediaIntent& i : service.media_intents()) {
            if (i.family == test::FakeMediaIntent::Family::Screen && i.role == role) return i;
        }
        return std::nullopt;
    }
    // The service confirms the sharer once it is in its room.
    std::string confirm_sharer() {
        std::optional<test::FakeMediaIntent> made;
        EXPECT_TRUE(eventually([&] { return (made = intent("sharer")).has_value(); })) << status().status;
        if (!made) return {};
        EXPECT_TRUE(sfu.wait_for_participant(made->room, made->identity, true, 20s)) << status().status;
        service.set_media_intent_state(made->id, "connected");
        return made->room;
    }
};

TEST_F(ScreenRoomTest, ViewerReceivesThePatternAndTheStopEndsTheTrackOnBothSides) {
    start();
    const std::string room_name = confirm_sharer();
    ASSERT_TRUE(eventually([&] { return status().status == "Sharing your screen"; })) << status().status;
    const test::FakeMediaIntent made = *intent("sharer");

    // The SFU sees the screen track live under its name and source.
    ASSERT_TRUE(eventually([&] {
        for (const test::SfuParticipant& p : sfu.participants(room_name)) {
            for (const test::SfuTrack& t : p.tracks) {
                if (t.name == "Yurn screen" && t.source == "screen_share" && !t.audio && t.live) return true;
            }
        }
        return false;
    }));

    // A viewer of the same share, through the service, receives the frames.
    Account bo(service, "u2");
    const MediaReply viewer = send_screen_request(
        bo.requests, create_screen_intent(0, "y1", uuid_v4(), made.share_id), system_clock());
    ASSERT_EQ(viewer.status, 201) << viewer.body.dump();
    const std::optional<test::FakeMediaIntent> watching = intent("viewer");
    ASSERT_TRUE(watching);
    std::shared_ptr<rtc::Room> room;
    std::shared_ptr<rtc::RoomEvents> events;
    ScreenSignal joined;
    rtc::RoomOptions options;
    options.auto_subscribe = true;
    auto attempt = rtc::livekit_connector(client_options())
                       ->connect(viewer.body["grant"]["signaling_url"].get<std::string>(), watching->grant_token,
                                 options, [&](Result<rtc::ConnectedRoom> r) {
                                     if (r) {
                                         room = r->room;
                                         events = r->events;
                                     }
                                     joined.set();
                                 });
    ASSERT_TRUE(joined.wait_for(20s));
    ASSERT_NE(room, nullptr);
    std::shared_ptr<rtc::RemoteTrack> track;
    ASSERT_TRUE(eventually([&] {
        while (auto event = events->try_recv()) {
            if (auto* s = std::get_if<rtc::TrackSubscribed>(&*event)) {
                if (s->publication.kind == rtc::TrackKind::Video) track = s->track;
            }
        }
        return track != nullptr;
    }));
    auto stream = track->open_video_stream();
    ASSERT_TRUE(stream);
    std::optional<rtc::I420Frame> frame;
    ASSERT_TRUE(eventually([&] {
        auto got = (*stream)->frames().recv_for(100ms);
        if (got && got->width == 1280) frame = std::move(got);
        return frame.has_value();
    }));
    EXPECT_EQ(frame->height, 720);
    const rtc::RgbaImage rgba = rtc::to_rgba(*frame);
    for (int bar = 0; bar < 4; ++bar) {
        const int x = (2 * bar + 1) * 1280 / 8;
        const test::Rgb want = test::test_pattern_colour(x, 1280);
        const std::uint8_t* px = &rgba.pixels[(360 * 1280 + x) * 4];
        EXPECT_NEAR(px[0], want.r, 48) << "bar " << bar;
        EXPECT_NEAR(px[1], want.g, 48) << "bar " << bar;
        EXPECT_NEAR(px[2], want.b, 48) << "bar " << bar;
    }

    // Stop: the sharer leaves the room, the viewer's track ends, the intent is gone.
    stop();
    ASSERT_TRUE(eventually([&] { return status().status == "Screen sharing stopped."; })) << status().status;
    EXPECT_FALSE(status().active);
    EXPECT_TRUE(sfu.wait_for_participant(room_name, made.identity, false, 10s));
    EXPECT_TRUE(eventually([&] {
        while (auto event = events->try_recv()) {
            if (std::holds_alternative<rtc::TrackUnsubscribed>(*event) || std::holds_alternative<rtc::TrackUnpublished>(*event)) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_FALSE(intent("sharer"));
    EXPECT_FALSE(shared->share_thread_running.load());
    ScreenSignal closed;
    room->close([&](Result<void, rtc::CloseError>) { closed.set(); });
    EXPECT_TRUE(closed.wait_for(5s));
}

TEST_F(ScreenRoomTest, WithheldOrRefusedPublishAnswersEndTheShareAndAStopWhilePendingIsClean) {
    struct Case {
        const char* name;
        test::TestSfu::PublishAnswer answer;
        bool stop_while_pending;
        const char* text;
    };
    const Case cases[] = {
        {"refused", test::TestSfu::PublishAnswer::Refuse, false, "Could not publish VP8 screen video. Try sharing again."},
        {"withheld", test::TestSfu::PublishAnswer::Withhold, false, "Video publication timed out"},
        {"stopped while pending", test::TestSfu::PublishAnswer::Withhold, true, "Screen sharing stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sfu.set_publish_answer(c.answer);
        start();
        const std::string room_name = confirm_sharer();
        const test::FakeMediaIntent made = *intent("sharer");
        ASSERT_TRUE(eventually([&] { return !sfu.requests(made.identity, test::SfuRequestKind::AddTrack).empty(); }));
        if (c.stop_while_pending) stop();
        ASSERT_TRUE(eventually([&] { return !shared->share_thread_running.load(); }, 30s)) << status().status;
        EXPECT_EQ(status().status, c.text);
        EXPECT_FALSE(status().active);
        EXPECT_TRUE(sfu.wait_for_participant(room_name, made.identity, false, 10s));
        EXPECT_FALSE(intent("sharer"));
    }
}

}  // namespace
}  // namespace yurn::screen
