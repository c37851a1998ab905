// Shared application audio end to end: an application that the test starts plays a tone on the
// real audio server, the share publishes its sound in a room of the test SFU through our room
// client, and the SFU's echo participant sends back what arrived, checked by its frequency.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <thread>

#include "audio/pulse_fixture.hpp"
#include "audio/sound_apps.hpp"
#include "audio/tone_analysis.hpp"
#include "rtc/livekit_client.hpp"
#include "screen/screen_audio_publish.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/room_fixture.hpp"
#include "support/sfu/test_sfu.hpp"

namespace yurn::screen {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::FakeService;
using test::TestSfu;

constexpr char kRoom[] = "yurn.screen.s1";

// One second of the stream once the tone has come through (the capture, the publication and the
// echo each take a moment to start), as floats; empty when it never does within a bound.
std::vector<float> listen(rtc::NativeAudioStream& stream) {
    std::vector<float> out;
    bool heard = false;
    for (int i = 0; i < 2000 && out.size() < 48000; ++i) {
        auto f = stream.frames().recv_for(5s);
        if (!f) break;
        std::vector<float> frame;
        for (auto v : f->samples) frame.push_back(v / 32768.0f);
        heard = heard || test::rms(frame) > 0.05;
        if (heard) out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST(SharedAudioRoom, TheSharedApplicationsToneReachesTheRoomAsScreenShareAudio) {
    test::PulseModule sink("module-null-sink sink_name=yurn_room_out rate=48000 channels=1");
    test::SoundApp shared(700, "yurn_room_out");
    ASSERT_TRUE(test::wait_until_playing({shared.pid}));

    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    sfu.add_echo_participant(kRoom, "screen.echo", "TR_echo", std::string(kSharedAudioTrackName));
    auto connector = rtc::livekit_connector(test::room_client_options(service));
    std::promise<Result<rtc::ConnectedRoom>> promise;
    auto attempt = connector->connect(service.ws_url(""), test::room_token(service, "screen.s1", kRoom), {},
                                      [&](Result<rtc::ConnectedRoom> r) { promise.set_value(std::move(r)); });
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto connected = future.get();
    ASSERT_TRUE(connected.ok()) << connected.error();

    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    std::atomic<bool> sending{false};
    SharedAudioStart start;
    start.room = connected->room;
    start.application = AudioApplication{shared.pid, "sound_app"};
    start.share_generation = std::make_shared<std::atomic<std::uint64_t>>(1);
    start.generation = 1;
    start.report.sending = [&] { sending = true; };
    start.executor = io.get_executor();
    auto audio = start_shared_audio(std::move(start));
    ASSERT_TRUE(audio) << audio.error();

    const auto tracks = [&] {
        for (const auto& p : sfu.participants(kRoom))
            if (p.identity == "screen.s1") return p.tracks;
        return std::vector<test::SfuTrack>{};
    }();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].name, "Shared application audio");
    EXPECT_EQ(tracks[0].source, "screen_share_audio");
    const auto adds = sfu.requests("screen.s1", test::SfuRequestKind::AddTrack);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_NE(adds[0].text.find("disable_dtx: true"), std::string::npos) << adds[0].text;
    EXPECT_EQ(adds[0].text.find("disable_red: true"), std::string::npos) << adds[0].text;

    auto echo = test::wait_for_track(*connected->events, "TR_echo");
    ASSERT_TRUE(echo);
    const auto returned = listen(*echo);
    EXPECT_GT(test::rms(returned), 0.01);
    EXPECT_NEAR(test::dominant_frequency(returned, 48000), 700, 10);
    EXPECT_TRUE(sending.load());
    EXPECT_EQ(shared_audio_failure(*audio), std::nullopt);

    std::vector<std::string> traces;
    join_shared_audio_pump(*audio, [&](std::string_view label) { traces.emplace_back(label); });
    EXPECT_TRUE(audio->worker_done->load());
    EXPECT_EQ(traces.size(), 4u);

    std::promise<void> closed;
    connected->room->close([&](Result<void, rtc::CloseError>) { closed.set_value(); });
    EXPECT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);
    work.reset();
    runner.join();
}

}  // namespace
}  // namespace yurn::screen
