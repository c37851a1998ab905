// A screen share through the real room client and the test SFU, with its media requests executed
// against the fake service as the API worker executes them. A viewer of our own receives the
// share and checks the pattern that the capturer drew; the SFU's publish answer is scripted to be
// withheld or refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "screen/screen_room_fixtures.hpp"

namespace yurn::screen {
namespace {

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

struct ScreenRoomTest : ::testing::Test, RoomWorld {
    ScreenRoomTest() { capturer = std::make_shared<PatternCapturer>(1280, 720); }
    void start(ScreenCodec codec = ScreenCodec::Vp8) { RoomWorld::start(CaptureSource{"screen", 0, "Screen 1"}, codec); }
};

// Both encoders the share offers, through the SFU (which decodes what it receives).
struct ScreenRoomCodecTest : ScreenRoomTest, ::testing::WithParamInterface<ScreenCodec> {};

TEST_P(ScreenRoomCodecTest, ViewerReceivesThePatternAndTheStopEndsTheTrackOnBothSides) {
    const auto started = std::chrono::steady_clock::now();
    start(GetParam());
    const std::string room_name = confirm_sharer();
    // The SFU sees the screen track live under its name and source.
    ASSERT_TRUE(sfu_track_live(room_name));
    std::cout << "Start to the first frame at the test SFU: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
              << " ms\n";
    // The negotiated codec is the one asked for, or the share would have ended with its sentence.
    ASSERT_TRUE(eventually([&] { return status().status == "Sharing your screen"; })) << status().status;
    const test::FakeMediaIntent made = *intent("sharer");
    const auto adds = sfu.requests(made.identity, test::SfuRequestKind::AddTrack);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_NE(adds[0].text.find(GetParam() == ScreenCodec::H264 ? "\"h264\"" : "\"vp8\""), std::string::npos)
        << adds[0].text;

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

INSTANTIATE_TEST_SUITE_P(Codecs, ScreenRoomCodecTest, ::testing::Values(ScreenCodec::Vp8, ScreenCodec::H264),
                         [](const ::testing::TestParamInfo<ScreenCodec>& info) {
                             return info.param == ScreenCodec::H264 ? std::string("H264") : std::string("VP8");
                         });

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
