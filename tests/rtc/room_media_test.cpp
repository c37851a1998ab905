// Our room client in a room of the test SFU: real signalling, real peer connections on loopback,
// real Opus both ways, checked by the tones' frequencies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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

// The SRTP suites a connection's transports settled on, from its transport statistics.
std::vector<std::string> srtp_ciphers(Room& room, Transport transport) {
    std::promise<yurn::Result<std::vector<RtcStat>>> p;
    room.get_stats(transport, [&](yurn::Result<std::vector<RtcStat>> r) { p.set_value(std::move(r)); });
    auto stats = p.get_future().get();
    std::vector<std::string> ciphers;
    if (stats.ok())
        for (const auto& s : *stats)
            if (auto cipher = s.text("srtpCipher"); s.type == "transport" && cipher) ciphers.push_back(*cipher);
    return ciphers;
}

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
    // Both connections encrypt with AES-GCM: one authenticated cipher pass per packet instead of
    // AES counter mode plus an HMAC.
    const std::vector<std::string> gcm{"AEAD_AES_256_GCM"};
    EXPECT_EQ(srtp_ciphers(room, Transport::Publisher), gcm);
    EXPECT_EQ(srtp_ciphers(room, Transport::Subscriber), gcm);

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

ConnectedRoom connect_to(const FakeService& service, const std::string& identity, const ClientOptions& options) {
    std::promise<yurn::Result<ConnectedRoom>> promise;
    auto attempt = livekit_connector(options)->connect(service.ws_url(""), yurn::test::room_token(service, identity, kRoom), {},
                                                       [&](yurn::Result<ConnectedRoom> r) { promise.set_value(std::move(r)); });
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    auto connected = future.get();
    EXPECT_TRUE(connected.ok()) << connected.error();
    return connected.ok() ? std::move(connected).value() : ConnectedRoom{};
}

std::optional<std::string> sfu_sid(const TestSfu& sfu, const std::string& identity) {
    for (const auto& p : sfu.participants(kRoom))
        if (p.identity == identity) return p.sid;
    return std::nullopt;
}

// A room that loses its signalling, or that the server asks back, comes back: it resumes its
// session where the SFU kept it; else it joins afresh, its subscriptions and publications end, and
// the subscriptions come again. Either way the SFU's tone is heard after Reconnected.
TEST(RoomMedia, ALostOrRecalledConnectionComesBack) {
    struct Case {
        const char* name;
        int resume_window;
        std::function<void(TestSfu&)> lose;
        bool asks_resume;
        bool resumes;
    };
    const std::vector<Case> cases = {
        {"dropped socket, session kept", 30, [](TestSfu& s) { s.drop("voice.p1"); }, true, true},
        {"leave asking to resume", 30, [](TestSfu& s) { s.send_leave("voice.p1", 1); }, true, true},
        {"leave asking to reconnect", 30, [](TestSfu& s) { s.send_leave("voice.p1", 2); }, false, false},
        {"dropped socket, session gone", 0, [](TestSfu& s) { s.drop("voice.p1"); }, true, false},
    };
    for (const auto& c : cases) {
        FakeService service{FakeService::Tls::On};
        TestSfu sfu{service, yurn::test::SfuOptions{.resume_window = c.resume_window}};
        sfu.add_tone_participant(kRoom, "voice.p2", "TR_tone", 440, "tone");
        auto connected = connect_to(service, "voice.p1", yurn::test::room_client_options(service));
        ASSERT_TRUE(connected.room) << c.name;
        auto& room = *connected.room;
        auto tone = wait_for_track(*connected.events, "TR_tone");
        ASSERT_TRUE(tone) << c.name;
        auto source = NativeAudioSource::create().value();
        PublishOptions publish;
        publish.source = TrackSource::Microphone;
        std::promise<yurn::Result<PublishedTrack>> published;
        room.publish_track(local_audio_track("microphone", source), publish,
                           [&](yurn::Result<PublishedTrack> r) { published.set_value(std::move(r)); });
        auto pf = published.get_future();
        ASSERT_EQ(pf.wait_for(20s), std::future_status::ready) << c.name;
        const auto track = pf.get();
        ASSERT_TRUE(track.ok()) << c.name;
        const auto sid = sfu_sid(sfu, "voice.p1");
        ASSERT_TRUE(sid) << c.name;

        c.lose(sfu);
        std::vector<RoomEvent> seen;
        std::shared_ptr<NativeAudioStream> tone_again;
        for (int i = 0; i < 40; ++i) {  // a bound only
            auto e = connected.events->recv_for(1s);
            if (!e) continue;
            if (auto* s = std::get_if<TrackSubscribed>(&*e); s && s->publication.sid == "TR_tone")
                tone_again = s->track->open_audio_stream().value();
            seen.push_back(*e);
            if (std::holds_alternative<Reconnected>(*e) || std::holds_alternative<Disconnected>(*e)) break;
        }
        ASSERT_FALSE(seen.empty()) << c.name;
        EXPECT_TRUE(std::holds_alternative<Reconnecting>(seen.front())) << c.name;
        ASSERT_TRUE(std::holds_alternative<Reconnected>(seen.back())) << c.name;
        auto count = [&](auto probe) { return std::count_if(seen.begin(), seen.end(), probe); };
        const auto unsubscribed = count([](const RoomEvent& e) {
            auto* u = std::get_if<TrackUnsubscribed>(&e);
            return u && u->track_sid == "TR_tone";
        });
        const auto withdrawn = count([&](const RoomEvent& e) {
            auto* l = std::get_if<LocalTrackUnpublished>(&e);
            return l && l->track_sid == track->sid;
        });
        const auto upgrades = service.requests();
        const bool resume_asked = std::any_of(upgrades.begin(), upgrades.end(), [&](const auto& r) {
            return r.target.find("reconnect=1") != std::string::npos && r.target.find("sid=" + *sid) != std::string::npos;
        });
        EXPECT_EQ(resume_asked, c.asks_resume) << c.name;
        if (c.resumes) {
            EXPECT_EQ(unsubscribed, 0) << c.name;
            EXPECT_EQ(withdrawn, 0) << c.name;
            EXPECT_EQ(sfu_sid(sfu, "voice.p1"), sid) << c.name;
            EXPECT_EQ(room.local_publications().size(), 1u) << c.name;
            EXPECT_TRUE(sfu.wait_for_request("voice.p1", yurn::test::SfuRequestKind::SyncState, 5s)) << c.name;
            // The same stream goes on.
            while (tone->frames().try_recv()) {}
            tone_again = tone;
        } else {
            EXPECT_EQ(unsubscribed, 1) << c.name;
            EXPECT_EQ(withdrawn, 1) << c.name;
            EXPECT_NE(sfu_sid(sfu, "voice.p1"), sid) << c.name;
            EXPECT_TRUE(room.local_publications().empty()) << c.name;
            if (!tone_again) tone_again = wait_for_track(*connected.events, "TR_tone");
        }
        ASSERT_TRUE(tone_again) << c.name;
        const auto heard = listen(*tone_again);
        EXPECT_NEAR(yurn::test::dominant_frequency(heard, 48000), 440, 10) << c.name;

        std::promise<yurn::Result<void, CloseError>> closed;
        room.close([&](yurn::Result<void, CloseError> r) { closed.set_value(std::move(r)); });
        auto cf = closed.get_future();
        ASSERT_EQ(cf.wait_for(2s), std::future_status::ready) << c.name;
        EXPECT_TRUE(cf.get().ok()) << c.name;
        connected.room.reset();
    }
    for (int i = 0; i < 500 && live_room_threads() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(live_room_threads(), 0u);
}

// A publisher's mute through our client: the SFU stops forwarding the track, the subscriber sees
// it muted and hears nothing; the unmute brings the sound back.
TEST(RoomMedia, APublishersMuteStopsItsSoundAtTheSubscriber) {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    const ClientOptions options = yurn::test::room_client_options(service);
    auto speaker = connect_to(service, "voice.p1", options);
    auto listener = connect_to(service, "voice.p3", options);
    ASSERT_TRUE(speaker.room && listener.room);

    auto source = NativeAudioSource::create().value();
    ToneFeeder feeder(source, 660);
    PublishOptions publish;
    publish.source = TrackSource::Microphone;
    std::promise<yurn::Result<PublishedTrack>> published;
    speaker.room->publish_track(local_audio_track("microphone", source), publish,
                                [&](yurn::Result<PublishedTrack> r) { published.set_value(std::move(r)); });
    auto pf = published.get_future();
    ASSERT_EQ(pf.wait_for(20s), std::future_status::ready);
    const auto track = pf.get();
    ASSERT_TRUE(track.ok()) << track.error();
    auto heard = wait_for_track(*listener.events, track->sid);
    ASSERT_TRUE(heard);
    EXPECT_NEAR(yurn::test::dominant_frequency(listen(*heard), 48000), 660, 10);

    auto forwarded_to_listener = [&] {
        for (const auto& p : sfu.participants(kRoom))
            if (p.identity == "voice.p3") return std::find(p.forwarded.begin(), p.forwarded.end(), track->sid) != p.forwarded.end();
        return false;
    };
    auto muted_at_listener = [&] {
        for (const auto& p : listener.room->remote_participants())
            for (const auto& t : p.tracks)
                if (t.sid == track->sid) return t.muted;
        return false;
    };
    auto level = [&] {
        // What was in flight drains first.
        for (int i = 0; i < 50; ++i) (void)heard->frames().recv_for(1s);
        std::vector<float> out;
        for (int i = 0; i < 50; ++i)
            if (auto f = heard->frames().recv_for(1s))
                for (auto v : f->samples) out.push_back(v / 32768.0f);
        return out;
    };

    ASSERT_TRUE(speaker.room->set_track_muted(track->sid, true).ok());
    EXPECT_TRUE(speaker.room->local_publications().at(0).muted);
    EXPECT_TRUE(yurn::test::eventually([&] { return !forwarded_to_listener(); }));
    EXPECT_TRUE(yurn::test::eventually(muted_at_listener));
    EXPECT_LT(yurn::test::rms(level()), 0.01);

    ASSERT_TRUE(speaker.room->set_track_muted(track->sid, false).ok());
    EXPECT_TRUE(yurn::test::eventually(forwarded_to_listener));
    EXPECT_TRUE(yurn::test::eventually([&] { return !muted_at_listener(); }));
    const auto back = level();
    EXPECT_GT(yurn::test::rms(back), 0.01);
    EXPECT_NEAR(yurn::test::dominant_frequency(back, 48000), 660, 10);

    for (auto* room : {&speaker, &listener}) {
        std::promise<yurn::Result<void, CloseError>> closed;
        room->room->close([&](yurn::Result<void, CloseError> r) { closed.set_value(std::move(r)); });
        auto cf = closed.get_future();
        ASSERT_EQ(cf.wait_for(2s), std::future_status::ready);
        EXPECT_TRUE(cf.get().ok());
        room->room.reset();
    }
}

// Pushes black frames into a video source 15 times a second, as a capture task would.
class VideoFeeder {
public:
    explicit VideoFeeder(std::shared_ptr<NativeVideoSource> source) : source_(std::move(source)) {
        thread_ = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            auto next = start;
            while (running_) {
                I420Frame frame = I420Frame::black(source_->options().width, source_->options().height);
                frame.timestamp_us = std::chrono::duration_cast<std::chrono::microseconds>(next - start).count();
                (void)source_->push_frame(frame);
                next += 66ms;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~VideoFeeder() {
        running_ = false;
        thread_.join();
    }

private:
    std::shared_ptr<NativeVideoSource> source_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Whether a publisher's smallest simulcast layer is on, from its outbound-rtp statistics; nothing
// before the layer is there. (The library itself keeps the larger layers of a small, still source
// off, so the smallest is the one to watch.)
std::optional<bool> smallest_layer_on(Room& room) {
    std::promise<yurn::Result<std::vector<RtcStat>>> p;
    room.get_stats(Transport::Publisher, [&](yurn::Result<std::vector<RtcStat>> r) { p.set_value(std::move(r)); });
    auto stats = p.get_future().get();
    if (stats.ok())
        for (const auto& s : *stats)
            if (s.type == "outbound-rtp" && s.text("kind") == "video" && s.text("rid") == "q")
                if (const auto* active = s.member("active"); active && std::holds_alternative<bool>(*active))
                    return std::get<bool>(*active);
    return std::nullopt;
}

// Dynamic broadcast: the SFU tells a publisher which simulcast layers anybody receives, and a
// room connected with the option turns the others off; without it every layer stays on.
TEST(RoomMedia, DynamicBroadcastTurnsOffTheLayersNobodyReceives) {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    const ClientOptions options = yurn::test::room_client_options(service);
    struct Publisher {
        ConnectedRoom room;
        std::shared_ptr<NativeVideoSource> source;
        std::unique_ptr<VideoFeeder> feeder;
        std::string sid;
    };
    auto publish_video = [&](const std::string& identity, bool dynacast) {
        Publisher p;
        std::promise<yurn::Result<ConnectedRoom>> promise;
        auto attempt = livekit_connector(options)->connect(service.ws_url(""), yurn::test::room_token(service, identity, kRoom),
                                                           RoomOptions{.auto_subscribe = true, .dynacast = dynacast},
                                                           [&](yurn::Result<ConnectedRoom> r) { promise.set_value(std::move(r)); });
        auto connected = promise.get_future().get();
        EXPECT_TRUE(connected.ok());
        if (!connected.ok()) return p;
        p.room = std::move(connected).value();
        p.source = std::make_shared<NativeVideoSource>(VideoSourceOptions{.width = 640, .height = 360, .screencast = false});
        p.feeder = std::make_unique<VideoFeeder>(p.source);
        PublishOptions publish;
        publish.source = TrackSource::Camera;
        publish.simulcast_layers = {{160, 90, 150'000, 15}, {320, 180, 400'000, 15}};
        std::promise<yurn::Result<PublishedTrack>> published;
        p.room.room->publish_track(local_video_track("camera", p.source), publish,
                                   [&](yurn::Result<PublishedTrack> r) { published.set_value(std::move(r)); });
        auto track = published.get_future().get();
        EXPECT_TRUE(track.ok());
        if (track.ok()) p.sid = track->sid;
        return p;
    };
    auto dynamic = publish_video("voice.p1", true);
    auto fixed = publish_video("voice.p2", false);
    ASSERT_TRUE(dynamic.room.room && fixed.room.room);
    ASSERT_FALSE(dynamic.sid.empty() || fixed.sid.empty());
    auto on = [](Publisher& p) { return smallest_layer_on(*p.room.room) == true; };
    auto off = [](Publisher& p) { return smallest_layer_on(*p.room.room) == false; };

    // Each receives the other's camera.
    EXPECT_TRUE(yurn::test::eventually([&] { return on(dynamic); }));
    EXPECT_TRUE(yurn::test::eventually([&] { return on(fixed); }));

    // Nobody receives the dynamic camera: its layer goes off, and on again with a receiver.
    ASSERT_TRUE(fixed.room.room->set_subscribed(dynamic.sid, false).ok());
    EXPECT_TRUE(yurn::test::eventually([&] { return off(dynamic); }));
    ASSERT_TRUE(fixed.room.room->set_subscribed(dynamic.sid, true).ok());
    EXPECT_TRUE(yurn::test::eventually([&] { return on(dynamic); }));

    // Nobody receives the fixed camera either, then its receiver mutes its own camera: once the
    // fixed side sees that mute, which the SFU sent after the layers' update, its layer is on.
    ASSERT_TRUE(dynamic.room.room->set_subscribed(fixed.sid, false).ok());
    ASSERT_TRUE(dynamic.room.room->set_track_muted(dynamic.sid, true).ok());
    EXPECT_TRUE(yurn::test::eventually([&] {
        for (const auto& p : fixed.room.room->remote_participants())
            for (const auto& t : p.tracks)
                if (t.sid == dynamic.sid) return t.muted;
        return false;
    }));
    EXPECT_TRUE(on(fixed));

    for (auto* p : {&dynamic, &fixed}) {
        std::promise<yurn::Result<void, CloseError>> closed;
        p->room.room->close([&](yurn::Result<void, CloseError> r) { closed.set_value(std::move(r)); });
        EXPECT_TRUE(closed.get_future().get().ok());
        p->feeder.reset();
    }
}

// The frame width that a publisher's layer `rid` sends now, from its outbound-rtp statistics;
// nothing while the layer has sent no frame.
std::optional<double> layer_width(Room& room, const std::string& rid) {
    std::promise<yurn::Result<std::vector<RtcStat>>> p;
    room.get_stats(Transport::Publisher, [&](yurn::Result<std::vector<RtcStat>> r) { p.set_value(std::move(r)); });
    auto stats = p.get_future().get();
    if (stats.ok())
        for (const auto& s : *stats)
            if (s.type == "outbound-rtp" && s.text("kind") == "video" && s.text("rid") == rid && s.number("framesSent") > 0)
                return s.number("frameWidth");
    return std::nullopt;
}

// Whether frames of this width come on the stream within a generous bound (the frames before
// them may be of the size the subscriber had before).
bool frames_of_width(NativeVideoStream& stream, std::uint32_t width) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::uint32_t last = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        auto frame = stream.frames().recv_for(1s);
        if (frame && (last = frame->width) == width) return true;
    }
    ADD_FAILURE() << "frames " << last << " wide, not " << width;
    return false;
}

// Simulcast: the SFU receives every layer a publisher sends, and each subscriber gets the layer
// that covers the size it asked for, the full size when it asked none.
TEST(RoomMedia, EachSubscriberReceivesTheSimulcastLayerThatCoversItsSize) {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    const ClientOptions options = yurn::test::room_client_options(service);
    ConnectedRoom publisher = connect_to(service, "voice.p1", options);
    ConnectedRoom preview = connect_to(service, "voice.p2", options);
    ConnectedRoom full = connect_to(service, "voice.p3", options);
    ASSERT_TRUE(publisher.room && preview.room && full.room);

    auto source = std::make_shared<NativeVideoSource>(VideoSourceOptions{.width = 640, .height = 360, .screencast = false});
    VideoFeeder feeder(source);
    PublishOptions publish;
    publish.source = TrackSource::Camera;
    // The layers' frame rates differ, as a text share's do: one VP8 encoder cannot send them both.
    publish.max_framerate = 30;
    publish.simulcast_layers = {{320, 180, 300'000, 15}};
    std::promise<yurn::Result<PublishedTrack>> published;
    publisher.room->publish_track(local_video_track("camera", source), publish,
                                  [&](yurn::Result<PublishedTrack> r) { published.set_value(std::move(r)); });
    auto track = published.get_future().get();
    ASSERT_TRUE(track.ok()) << track.error();

    auto video_of = [&](ConnectedRoom& room) -> std::shared_ptr<NativeVideoStream> {
        const auto deadline = std::chrono::steady_clock::now() + 20s;  // a bound only
        while (std::chrono::steady_clock::now() < deadline) {
            auto e = room.events->recv_for(1s);
            if (auto* s = e ? std::get_if<TrackSubscribed>(&*e) : nullptr; s && s->publication.sid == track->sid)
                return s->track->open_video_stream().value();
        }
        return nullptr;
    };
    auto small = video_of(preview);
    auto large = video_of(full);
    ASSERT_TRUE(small && large);
    ASSERT_TRUE(preview.room->set_video_dimensions(track->sid, 320, 180).ok());
    EXPECT_TRUE(frames_of_width(*small, 320));
    EXPECT_TRUE(frames_of_width(*large, 640));

    // Both layers leave the publisher, each at its own size.
    EXPECT_TRUE(yurn::test::eventually([&] { return layer_width(*publisher.room, "q") == 320; }));
    EXPECT_TRUE(yurn::test::eventually([&] { return layer_width(*publisher.room, "f") == 640; }));

    // Asking for the full size moves the preview subscriber to the full layer.
    ASSERT_TRUE(preview.room->set_video_dimensions(track->sid, 640, 360).ok());
    EXPECT_TRUE(frames_of_width(*small, 640));

    for (auto* room : {&publisher, &preview, &full}) {
        std::promise<yurn::Result<void, CloseError>> closed;
        room->room->close([&](yurn::Result<void, CloseError> r) { closed.set_value(std::move(r)); });
        EXPECT_TRUE(closed.get_future().get().ok());
    }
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

yurn::Result<PublishedTrack> publish_audio(Room& room, const std::string& name, std::shared_ptr<NativeAudioSource> source) {
    PublishOptions options;
    options.source = TrackSource::Microphone;
    std::promise<yurn::Result<PublishedTrack>> published;
    room.publish_track(local_audio_track(name, std::move(source)), options,
                       [&](yurn::Result<PublishedTrack> r) { published.set_value(std::move(r)); });
    auto future = published.get_future();
    if (future.wait_for(20s) != std::future_status::ready) return yurn::fail("no answer to the publication");
    return future.get();
}

// Closes the room as a user does: true when the close is answered as done in time.
bool closes(ConnectedRoom& connected) {
    std::promise<yurn::Result<void, CloseError>> closed;
    connected.room->close([&](yurn::Result<void, CloseError> r) { closed.set_value(std::move(r)); });
    auto future = closed.get_future();
    const bool answered = future.wait_for(5s) == std::future_status::ready;
    const bool done = answered && future.get().ok();
    connected.room.reset();
    return done;
}

// Candidates are the server's text: one of an odd shape is skipped, and the room goes on.
TEST(RoomMedia, ACandidateOfAnOddShapeIsSkipped) {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    sfu.add_tone_participant(kRoom, "voice.p2", "TR_tone", 440, "tone");
    ConnectedRoom connected = connect_to(service, "voice.p1", yurn::test::room_client_options(service));
    ASSERT_TRUE(connected.room);
    ASSERT_TRUE(wait_for_track(*connected.events, "TR_tone"));  // the subscriber has its remote description

    const std::string line = "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host";
    const std::vector<nlohmann::json> odd = {
        {{"candidate", line}, {"sdpMid", 0}},
        {{"candidate", line}, {"sdpMid", nullptr}, {"sdpMLineIndex", "0"}},
        {{"candidate", line}, {"sdpMid", {"0"}}, {"sdpMLineIndex", -1}},
        {{"candidate", line}, {"sdpMid", "0"}, {"sdpMLineIndex", 4294967296LL}},
        {{"candidate", 7}},
        {{"candidate", "not a candidate"}, {"sdpMid", "0"}},
    };
    for (const auto& init : odd) sfu.send_trickle("voice.p1", true, init.dump());
    sfu.send_trickle("voice.p1", true, "[[[[");

    // Messages arrive in order: the track's end comes after every candidate was read.
    sfu.unpublish_own_track(kRoom, "TR_tone");
    bool ended = false;
    for (int i = 0; i < 20 && !ended; ++i) {
        auto e = connected.events->recv_for(1s);
        ASSERT_FALSE(e && std::holds_alternative<Disconnected>(*e)) << std::get<Disconnected>(*e).text;
        if (auto* u = e ? std::get_if<TrackUnsubscribed>(&*e) : nullptr) ended = u->track_sid == "TR_tone";
    }
    EXPECT_TRUE(ended);

    EXPECT_TRUE(closes(connected));
}

// A server that sends one track twice under its stream id: the first stream stays the track's,
// playing on; the second is not taken as another subscription.
TEST(RoomMedia, ATrackSentTwiceKeepsItsFirstStream) {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    sfu.add_tone_participant(kRoom, "voice.p2", "TR_tone", 440, "tone");
    ConnectedRoom connected = connect_to(service, "voice.p1", yurn::test::room_client_options(service));
    ASSERT_TRUE(connected.room);
    auto tone = wait_for_track(*connected.events, "TR_tone");
    ASSERT_TRUE(tone);
    ASSERT_TRUE(tone->frames().recv_for(10s));

    const std::size_t answers = sfu.requests("voice.p1", yurn::test::SfuRequestKind::Answer).size();
    sfu.forward_again(kRoom, "voice.p1", "TR_tone");
    // The client answers the new offer after it has seen the offer's tracks.
    ASSERT_TRUE(sfu.wait_for_request("voice.p1", yurn::test::SfuRequestKind::Answer, 20s, answers + 1));
    int subscribed_again = 0;
    while (auto e = connected.events->recv_for(200ms))
        if (auto* s = std::get_if<TrackSubscribed>(&*e); s && s->publication.sid == "TR_tone") ++subscribed_again;
    EXPECT_EQ(subscribed_again, 0);

    const auto heard = listen(*tone);
    EXPECT_GT(yurn::test::rms(heard), 0.01);
    EXPECT_NEAR(yurn::test::dominant_frequency(heard, 48000), 440, 10);

    EXPECT_TRUE(closes(connected));
}

// A server that answers a publication twice: the track still goes out in one section only, so
// nothing of it escapes its mute or its unpublishing.
TEST(RoomMedia, APublicationAnsweredTwiceIsSentOnce) {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    sfu.set_publish_answer(TestSfu::PublishAnswer::Twice);
    ConnectedRoom connected = connect_to(service, "voice.p1", yurn::test::room_client_options(service));
    ASSERT_TRUE(connected.room);

    auto source = NativeAudioSource::create().value();
    ASSERT_TRUE(publish_audio(*connected.room, "microphone", source).ok());
    EXPECT_EQ(connected.room->local_publications().size(), 1u);

    // A second sender would be offered once the first offer is answered, that is by now; a few
    // seconds give a loaded machine its time to show one.
    const auto audio_sections = [](const std::string& offer) {
        std::size_t n = 0;
        for (auto at = offer.find("m=audio"); at != std::string::npos; at = offer.find("m=audio", at + 1)) ++n;
        return n;
    };
    EXPECT_FALSE(yurn::test::eventually(
        [&] {
            for (const auto& offer : sfu.requests("voice.p1", yurn::test::SfuRequestKind::Offer))
                if (audio_sections(offer.text) != 1) return true;
            return false;
        },
        3s));

    EXPECT_TRUE(closes(connected));
}

// A server that answers a second publication with the first one's track id: the second is
// refused, and the first stays the one publication under that id.
TEST(RoomMedia, APublicationAnsweredWithATakenTrackIdIsRefused) {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    sfu.set_publish_answer(TestSfu::PublishAnswer::FirstSid);
    ConnectedRoom connected = connect_to(service, "voice.p1", yurn::test::room_client_options(service));
    ASSERT_TRUE(connected.room);

    auto source = NativeAudioSource::create().value();
    const auto first = publish_audio(*connected.room, "microphone", source);
    ASSERT_TRUE(first.ok()) << first.error();
    const auto second = publish_audio(*connected.room, "second", source);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "The media server refused the publication.");
    const auto publications = connected.room->local_publications();
    ASSERT_EQ(publications.size(), 1u);
    EXPECT_EQ(publications[0].sid, first->sid);
    EXPECT_EQ(publications[0].name, "microphone");

    EXPECT_TRUE(closes(connected));
}

// A track added while the offer of another is out is live only once an answer covers it: the
// answer to the earlier offer, which does not hold its sender, does not complete it.
TEST(RoomMedia, ATrackAddedWhileAnOfferIsOutWaitsForTheAnswerThatCoversIt) {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    ConnectedRoom connected = connect_to(service, "voice.p1", yurn::test::room_client_options(service));
    ASSERT_TRUE(connected.room);
    sfu.hold_publisher_answers();
    using yurn::test::SfuRequestKind;

    auto source = NativeAudioSource::create().value();
    PublishOptions options;
    options.source = TrackSource::Microphone;
    const auto offers = sfu.requests("voice.p1", SfuRequestKind::Offer).size();
    std::promise<yurn::Result<PublishedTrack>> first, second;
    connected.room->publish_track(local_audio_track("first", source), options,
                                  [&](yurn::Result<PublishedTrack> r) { first.set_value(std::move(r)); });
    ASSERT_TRUE(sfu.wait_for_request("voice.p1", SfuRequestKind::Offer, 20s, offers + 1));
    connected.room->publish_track(local_audio_track("second", source), options,
                                  [&](yurn::Result<PublishedTrack> r) { second.set_value(std::move(r)); });
    ASSERT_TRUE(sfu.wait_for_request("voice.p1", SfuRequestKind::AddTrack, 20s, 2));

    // The second track's answer goes out before the first offer's answer, so the client holds
    // its sender by the time that answer arrives.
    ASSERT_TRUE(yurn::test::eventually([&] { return sfu.release_publisher_answer("voice.p1"); }, 20s));
    auto first_done = first.get_future();
    ASSERT_EQ(first_done.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(first_done.get().ok());
    // The client offers the second sender after marking what the answer covered.
    ASSERT_TRUE(sfu.wait_for_request("voice.p1", SfuRequestKind::Offer, 20s, offers + 2));
    auto second_done = second.get_future();
    EXPECT_EQ(second_done.wait_for(0s), std::future_status::timeout);

    ASSERT_TRUE(yurn::test::eventually([&] { return sfu.release_publisher_answer("voice.p1"); }, 20s));
    ASSERT_EQ(second_done.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(second_done.get().ok());
    EXPECT_EQ(connected.room->local_publications().size(), 2u);
    sfu.hold_publisher_answers(false);

    EXPECT_TRUE(closes(connected));
}

}  // namespace
