// The diagnostics sampler on the fake room and a manual clock: when jobs start, what a slow,
// refused or dropped query leaves behind, and which outgoing stream decides the CPU limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rtc/fake_room.hpp"
#include "rtc/media_stats.hpp"

namespace {

using namespace yurn::rtc;
using namespace std::chrono_literals;

struct Fixture {
    yurn::ManualClock clock;
    std::shared_ptr<FakeRoomService> service = std::make_shared<FakeRoomService>();
    std::shared_ptr<Room> room;
    MediaStatsTask task{clock};

    Fixture() {
        auto attempt = service->connect("wss://media.example/", "t", {}, [this](yurn::Result<ConnectedRoom> r) {
            room = r.value().room;
        });
        reset_media_stats(task);
    }
    std::size_t stats_calls() const {
        auto calls = service->calls();
        return std::count_if(calls.begin(), calls.end(), [](const FakeCall& c) { return c.op == "stats"; });
    }
};

RtcStat video_out(std::string id, double width, double height, std::string reason, double fps,
                  double frames = 100) {
    return RtcStat{"outbound-rtp", std::move(id), 0,
                   {{"kind", std::string("video")},
                    {"frameWidth", width},
                    {"frameHeight", height},
                    {"framesEncoded", frames},
                    {"qualityLimitationReason", std::move(reason)},
                    {"framesPerSecond", fps}}};
}

TEST(MediaStats, FirstSampleStartsAtOnceThenWaitsFiveSecondsAndNeverWithoutARoom) {
    Fixture f;
    sample_webrtc_stats(f.task, nullptr);
    EXPECT_EQ(f.stats_calls(), 0u);  // due, but not connected

    sample_webrtc_stats(f.task, f.room);
    EXPECT_EQ(f.stats_calls(), 2u);  // publisher, then subscriber: the fake answers at once
    f.clock.advance(100ms);
    sample_webrtc_stats(f.task, f.room);  // collects the finished job
    ASSERT_TRUE(f.task.last_sample_at);
    EXPECT_EQ(*f.task.last_sample_at, f.clock.now());
    EXPECT_EQ(f.task.text.rfind("Publisher:", 0), 0u);
    EXPECT_NE(f.task.text.find("\nSubscriber:"), std::string::npos);
    EXPECT_EQ(f.stats_calls(), 2u);

    f.clock.advance(4800ms);  // 4.9 s after the first start
    sample_webrtc_stats(f.task, f.room);
    EXPECT_EQ(f.stats_calls(), 2u);
    f.clock.advance(100ms);
    sample_webrtc_stats(f.task, f.room);
    EXPECT_EQ(f.stats_calls(), 4u);
}

TEST(MediaStats, SlowAndRefusedQueriesSayWhy) {
    {  // the queries together take longer than a second
        Fixture f;
        f.service->gates().hold(FakeOp::Stats);
        sample_webrtc_stats(f.task, f.room);
        f.clock.advance(1000ms);
        sample_webrtc_stats(f.task, f.room);
        EXPECT_FALSE(f.task.last_sample_at);  // still within the limit: the job stays
        f.clock.advance(1ms);
        sample_webrtc_stats(f.task, f.room);
        EXPECT_EQ(f.task.text, "WebRTC stats unavailable (query failed or timed out)");
        f.service->gates().release(FakeOp::Stats);  // a late answer changes nothing
        sample_webrtc_stats(f.task, f.room);
        EXPECT_EQ(f.task.text, "WebRTC stats unavailable (query failed or timed out)");
    }
    {  // a query is refused
        Fixture f;
        f.service->last_room()->set_stats(Transport::Publisher, {video_out("v", 640, 360, "cpu", 10)});
        f.service->gates().refuse(FakeOp::Stats, "");
        sample_webrtc_stats(f.task, f.room);
        sample_webrtc_stats(f.task, f.room);
        EXPECT_EQ(f.task.text, "WebRTC stats unavailable (query failed or timed out)");
        EXPECT_FALSE(f.task.cpu_limited_fps);
    }
}

// A room that forgets a query without answering it.
class ForgetfulRoom : public Room {
public:
    std::string name() const override { return "r"; }
    std::string local_identity() const override { return "l"; }
    std::vector<LocalPublication> local_publications() const override { return {}; }
    std::vector<RemoteParticipant> remote_participants() const override { return {}; }
    void publish_track(LocalTrack, PublishOptions, Completion<PublishedTrack>) override {}
    void unpublish_track(std::string, Completion<void>) override {}
    yurn::Result<void> set_track_muted(std::string_view, bool) override { return {}; }
    yurn::Result<void> set_subscribed(std::string_view, bool) override { return {}; }
    yurn::Result<void> set_video_dimensions(std::string_view, std::uint32_t, std::uint32_t) override { return {}; }
    void get_stats(Transport, Completion<std::vector<RtcStat>>) override {}
    void close(std::function<void(yurn::Result<void, CloseError>)>) override {}
};

TEST(MediaStats, ADroppedQueryEndsTheJobAbnormally) {
    yurn::ManualClock clock;
    MediaStatsTask task{clock};
    auto room = std::make_shared<ForgetfulRoom>();
    sample_webrtc_stats(task, room);
    sample_webrtc_stats(task, room);
    EXPECT_EQ(task.text, "WebRTC stats unavailable");
    EXPECT_EQ(task.last_sample_at, clock.now());
}

TEST(MediaStats, StopAbandonsTheJobAndKeepsTheLastResult) {
    Fixture f;
    stop_media_stats(f.task);  // nothing in flight
    sample_webrtc_stats(f.task, f.room);
    sample_webrtc_stats(f.task, f.room);
    const std::string first = f.task.text;
    ASSERT_FALSE(first.empty());

    f.service->last_room()->set_stats(Transport::Publisher, {video_out("v", 640, 360, "cpu", 12)});
    f.service->gates().hold(FakeOp::Stats);
    f.clock.advance(5s);
    sample_webrtc_stats(f.task, f.room);
    ASSERT_TRUE(f.task.job);
    stop_media_stats(f.task);
    EXPECT_FALSE(f.task.job);
    f.service->gates().release(FakeOp::Stats);
    sample_webrtc_stats(f.task, f.room);  // starts a new job only when due again
    EXPECT_EQ(f.task.text, first);
    EXPECT_FALSE(f.task.cpu_limited_fps);

    reset_media_stats(f.task);
    EXPECT_TRUE(f.task.text.empty());
    EXPECT_FALSE(f.task.last_sample_at);
    EXPECT_EQ(stats_not_sampled_text(f.task), "WebRTC stats not sampled yet");
}

TEST(MediaStats, TheLargestEncodingOutgoingVideoDecidesTheCpuLimit) {
    struct Case {
        const char* what;
        std::vector<RtcStat> stats;
        std::optional<double> fps;
    };
    const Case cases[] = {
        {"larger cpu-limited wins", {video_out("a", 640, 360, "cpu", 20), video_out("b", 1280, 720, "cpu", 15)}, 15},
        {"larger bandwidth-limited hides the smaller", {video_out("a", 1280, 720, "bandwidth", 15),
                                                        video_out("b", 640, 360, "cpu", 10)}, std::nullopt},
        {"just below 24", {video_out("a", 1280, 720, "cpu", 23.9)}, 23.9},
        {"24 is not limited", {video_out("a", 1280, 720, "cpu", 24.0)}, std::nullopt},
        {"bandwidth at 10", {video_out("a", 1280, 720, "bandwidth", 10)}, std::nullopt},
        {"no frames encoded is never chosen", {video_out("a", 640, 360, "cpu", 12),
                                               video_out("b", 3840, 2160, "none", 30, 0)}, 12},
        {"equal areas: the later wins", {video_out("a", 640, 360, "none", 12), video_out("b", 640, 360, "cpu", 11)}, 11},
        {"a negative rate is none", {video_out("a", 640, 360, "cpu", -1)}, std::nullopt},
        {"audio is ignored", {RtcStat{"outbound-rtp", "s", 0, {{"kind", std::string("audio")}}}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cpu_limited_frame_rate(c.stats), c.fps) << c.what;
}

TEST(MediaStats, ATransportLineNamesRouteRoundTripUploadAndStreams) {
    std::vector<RtcStat> stats = {
        {"transport", "T", 0, {{"selectedCandidatePairId", std::string("P")}}},
        {"candidate-pair", "P", 0,
         {{"localCandidateId", std::string("L")},
          {"remoteCandidateId", std::string("R")},
          {"currentRoundTripTime", 0.023},
          {"availableOutgoingBitrate", 2500000.0}}},
        {"local-candidate", "L", 0, {{"candidateType", std::string("host")}, {"protocol", std::string("udp")}}},
        {"remote-candidate", "R", 0, {{"candidateType", std::string("srflx")}, {"protocol", std::string("udp")}}},
        {"codec", "C", 0, {{"mimeType", std::string("audio/opus")}}},
        {"outbound-rtp", "O", 0,
         {{"kind", std::string("audio")}, {"codecId", std::string("C")}, {"packetsSent", std::uint64_t{120}},
          {"bytesSent", std::uint64_t{12288}}}},
    };
    EXPECT_EQ(format_connection_stats("Publisher", stats),
              "Publisher: route host/udp → srflx/udp · RTT 23 ms · upload 2500 kbps\n"
              "  audio out opus · 120 packets · 12.0 kB");
    EXPECT_EQ(format_connection_stats("Subscriber", {}), "Subscriber: no route yet\n  no streams");
}

TEST(MediaStats, TheSampleTextCarriesItsAge) {
    Fixture f;
    sample_webrtc_stats(f.task, f.room);
    sample_webrtc_stats(f.task, f.room);
    f.clock.advance(3500ms);
    EXPECT_EQ(stats_not_sampled_text(f.task),
              "WebRTC sample · 3s ago · packet/sample counters are cumulative; RTT is client–SFU\n" + f.task.text);
}

}  // namespace
