// Our room client in a room of the test SFU: real signalling, real peer connections on loopback,
// real Opus both ways, checked by the tones' frequencies.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "audio/tone_analysis.hpp"
#include "rtc/livekit_client.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/room_fixture.hpp"
#include "support/sfu/test_sfu.hpp"

namespace {

using namespace yurn::rtc;
using namespace std::chrono_literals;
using yurn::test::FakeService;
using yurn::test::TestSfu;
using yurn::test::wait_for_track;

constexpr char kRoom[] = "yurn.voice.y1";

// One second of the stream after half a second of settling (jitter buffer, first packets), as
// floats for the tone analysis.
std::vector<float> listen(NativeAudioStream& stream) {
    std::vector<float> out;
    for (int i = 0; i < 150; ++i) {
        auto f = stream.frames().recv_for(5s);
        if (!f) break;
        if (i >= 50)
            for (auto v : f->samples) out.push_back(v / 32768.0f);
    }
    return out;
}

// Feeds a tone into the source on a 10 ms grid, as the capture task does.
class ToneFeeder {
public:
    ToneFeeder(std::shared_ptr<NativeAudioSource> source, double hz) : source_(std::move(source)), hz_(hz) {
        thread_ = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            std::vector<std::int16_t> frame(kRoomFrameSamples);
            yurn::test::ToneWave tone{hz_, 9000};
            while (running_) {
                tone.fill(frame);
                (void)source_->capture_frame(frame);
                next += 10ms;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~ToneFeeder() {
        running_ = false;
        thread_.join();
    }

private:
    std::shared_ptr<NativeAudioSource> source_;
    const double hz_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

TEST(RoomMedia, HearsTheSfusToneAndTheEchoOfOurOwn) {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    sfu.add_tone_participant(kRoom, "voice.p2", "TR_tone", 440, "tone");
    sfu.add_echo_participant(kRoom, "voice.echo", "TR_echo", "microphone");

    ClientOptions options = yurn::test::room_client_options(service);
    auto connector = livekit_connector(options);
    std::promise<yurn::Result<ConnectedRoom>> promise;
    const auto start = std::chrono::steady_clock::now();
    auto attempt = connector->connect(service.ws_url(""), yurn::test::room_token(service, "voice.p1", kRoom), {},
                                      [&](yurn::Result<ConnectedRoom> r) { promise.set_value(std::move(r)); });
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto connected = future.get();
    ASSERT_TRUE(connected.ok()) << connected.error();
    auto& room = *connected->room;
    EXPECT_EQ(room.name(), kRoom);
    EXPECT_EQ(room.local_identity(), "voice.p1");

    auto tone = wait_for_track(*connected->events, "TR_tone");
    ASSERT_TRUE(tone);
    auto first = tone->frames().recv_for(10s);
    ASSERT_TRUE(first);
    std::printf("connect to first remote audio: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    const auto heard = listen(*tone);
    // Gaps that a loaded machine leaves lower the level but do not move the spectral peak.
    EXPECT_GT(yurn::test::rms(heard), 0.01);
    EXPECT_NEAR(yurn::test::dominant_frequency(heard, 48000), 440, 10);

    auto source = NativeAudioSource::create().value();
    ToneFeeder feeder(source, 660);
    PublishOptions publish;
    publish.source = TrackSource::Microphone;
    std::promise<yurn::Result<PublishedTrack>> published;
    room.publish_track(local_audio_track("microphone", source), publish,
                       [&](yurn::Result<PublishedTrack> r) { published.set_value(std::move(r)); });
    auto pf = published.get_future();
    ASSERT_EQ(pf.wait_for(20s), std::future_status::ready);
    auto track = pf.get();
    ASSERT_TRUE(track.ok()) << track.error();
    EXPECT_EQ(track->sid.rfind("TR_", 0), 0u);
    EXPECT_EQ(track->mime_type, "audio/opus");
    ASSERT_EQ(room.local_publications().size(), 1u);

    auto echo = wait_for_track(*connected->events, "TR_echo");
    ASSERT_TRUE(echo);
    const auto returned = listen(*echo);
    EXPECT_GT(yurn::test::rms(returned), 0.01);
    EXPECT_NEAR(yurn::test::dominant_frequency(returned, 48000), 660, 10);

    std::promise<yurn::Result<void, CloseError>> closed;
    room.close([&](yurn::Result<void, CloseError> r) { closed.set_value(std::move(r)); });
    auto cf = closed.get_future();
    ASSERT_EQ(cf.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(cf.get().ok());
    EXPECT_TRUE(sfu.wait_for_participant(kRoom, "voice.p1", false, 5s));
    connected->room.reset();
    for (int i = 0; i < 500 && live_room_threads() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(live_room_threads(), 0u);
}

// Candidates that reach neither side: the room, connected by its signalling, ends with one
// media-failed disconnect once its peer connections have had their time, and leaves no thread.
TEST(RoomMedia, IceThatNeverConnectsEndsTheRoomAsMediaFailed) {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    sfu.drop_candidates();
    sfu.add_tone_participant(kRoom, "voice.p2", "TR_tone", 440, "tone");  // the subscriber negotiates

    ClientOptions options = yurn::test::room_client_options(service);
    options.media_connect_timeout = 1s;
    std::promise<yurn::Result<ConnectedRoom>> promise;
    auto attempt = livekit_connector(options)->connect(service.ws_url(""), yurn::test::room_token(service, "voice.p1", kRoom), {},
                                                       [&](yurn::Result<ConnectedRoom> r) { promise.set_value(std::move(r)); });
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto connected = future.get();
    ASSERT_TRUE(connected.ok()) << connected.error();

    std::vector<Disconnected> ends;
    for (int i = 0; i < 20 && !connected->events->finished(); ++i) {
        auto e = connected->events->recv_for(1s);
        if (e && std::holds_alternative<Disconnected>(*e)) ends.push_back(std::get<Disconnected>(*e));
    }
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].cause, DisconnectCause::MediaFailed);
    EXPECT_EQ(ends[0].text, "The media connection could not be established.");

    std::promise<yurn::Result<void, CloseError>> closed;
    connected->room->close([&](yurn::Result<void, CloseError> r) { closed.set_value(std::move(r)); });
    auto cf = closed.get_future();
    ASSERT_EQ(cf.wait_for(2s), std::future_status::ready);
    auto result = cf.get();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().already_closed);
    connected->room.reset();
    for (int i = 0; i < 500 && live_room_threads() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(live_room_threads(), 0u);
}

}  // namespace
