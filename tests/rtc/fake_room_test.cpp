// The fake room is what the sessions' tests stand on: these show each way of scripting it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rtc/fake_room.hpp"

namespace {

using namespace yurn::rtc;

template <class T>
struct Slot {
    std::optional<yurn::Result<T>> value;
    Completion<T> sink() {
        return [this](yurn::Result<T> r) { value.emplace(std::move(r)); };
    }
};

TrackPublication audio_pub(std::string sid, TrackSource source = TrackSource::Microphone) {
    TrackPublication p;
    p.sid = std::move(sid);
    p.name = "microphone";
    p.kind = TrackKind::Audio;
    p.source = source;
    return p;
}

TrackPublication video_pub(std::string sid) {
    TrackPublication p;
    p.sid = std::move(sid);
    p.name = "Yurn screen";
    p.kind = TrackKind::Video;
    p.source = TrackSource::ScreenShare;
    return p;
}

std::vector<RoomEvent> drain(RoomEvents& events) {
    std::vector<RoomEvent> out;
    while (auto e = events.try_recv()) out.push_back(std::move(*e));
    return out;
}

ConnectedRoom connect(FakeRoomService& service, RoomOptions options = {}) {
    Slot<ConnectedRoom> slot;
    auto attempt = service.connect("wss://media.example/", "secret-token", options, slot.sink());
    EXPECT_TRUE(slot.value && slot.value->ok());
    return slot.value->value();
}

TEST(FakeRoom, HeldConnectCompletesOnReleaseAndACancelledOneMakesNoRoom) {
    auto service = std::make_shared<FakeRoomService>();
    service->gates().hold(FakeOp::Connect);

    Slot<ConnectedRoom> first, second;
    auto a1 = service->connect("wss://m/", "t1", {}, first.sink());
    auto a2 = service->connect("wss://m/", "t2", {}, second.sink());
    EXPECT_FALSE(first.value);
    EXPECT_EQ(service->gates().held(FakeOp::Connect), 2u);
    a2->cancel();  // the caller's time limit passed
    service->gates().release(FakeOp::Connect);

    ASSERT_TRUE(first.value && first.value->ok());
    ASSERT_TRUE(second.value);
    EXPECT_FALSE(second.value->ok());
    EXPECT_EQ(service->rooms().size(), 1u);
    EXPECT_EQ(service->tokens(), (std::vector<std::string>{"t1", "t2"}));
}

TEST(FakeRoom, RefusedConnectGivesItsText) {
    auto svc = std::make_shared<FakeRoomService>();
    svc->gates().refuse(FakeOp::Connect, "Could not connect to the media room.");
    Slot<ConnectedRoom> slot;
    auto attempt = svc->connect("wss://m/", "t", {}, slot.sink());
    ASSERT_TRUE(slot.value);
    ASSERT_FALSE(slot.value->ok());
    EXPECT_EQ(slot.value->error(), "Could not connect to the media room.");
    // One refusal per call: the next connect succeeds.
    connect(*svc);
}

TEST(FakeRoom, AutomaticSubscriptionFollowsParticipantsAndTracks) {
    auto service = std::make_shared<FakeRoomService>(
        FakeRoomConfig{"yurn.echo.7", "echo.client.7", {{"PA_w", "echo.worker.7", {audio_pub("TR_w")}}}});
    auto [room, events] = connect(*service);
    auto fake = service->last_room();
    EXPECT_EQ(room->name(), "yurn.echo.7");
    EXPECT_EQ(room->local_identity(), "echo.client.7");

    auto initial = drain(*events);
    ASSERT_EQ(initial.size(), 1u);
    const auto* sub = std::get_if<TrackSubscribed>(&initial[0]);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->participant_identity, "echo.worker.7");
    EXPECT_EQ(sub->publication.source, TrackSource::Microphone);

    // Media pushed into the remote track reaches a stream opened on it.
    auto stream = sub->track->open_audio_stream().value();
    std::vector<std::int16_t> block(480, 7);
    fake->remote_track("TR_w")->deliver_audio(block, 48000, 1);
    ASSERT_EQ(stream->frames().size(), 1u);

    fake->add_participant({"PA_s", "screen.9", {video_pub("TR_v")}});
    fake->remove_participant("echo.worker.7");
    auto later = drain(*events);
    ASSERT_EQ(later.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<ParticipantConnected>(later[0]));
    EXPECT_TRUE(std::holds_alternative<TrackPublished>(later[1]));
    EXPECT_TRUE(std::holds_alternative<TrackSubscribed>(later[2]));
    EXPECT_EQ(std::get<TrackUnsubscribed>(later[3]).track_sid, "TR_w");
    EXPECT_EQ(std::get<ParticipantDisconnected>(later[4]).identity, "echo.worker.7");
    EXPECT_TRUE(stream->frames().ended());  // the track ended with its participant
    ASSERT_EQ(room->remote_participants().size(), 1u);
}

TEST(FakeRoom, ManualSubscriptionRecordsCallsAndScriptedFailures) {
    auto service = std::make_shared<FakeRoomService>(
        FakeRoomConfig{"r", "viewer", {{"PA_s", "screen.9", {video_pub("TR_v"), audio_pub("TR_a", TrackSource::ScreenShareAudio)}}}});
    auto [room, events] = connect(*service, RoomOptions{false, false});
    auto fake = service->last_room();
    EXPECT_TRUE(drain(*events).empty());

    fake->fail_subscription("TR_a", "Track not found.");
    ASSERT_TRUE(room->set_subscribed("TR_v", true).ok());
    ASSERT_TRUE(room->set_video_dimensions("TR_v", 1280, 720).ok());
    ASSERT_TRUE(room->set_subscribed("TR_a", true).ok());
    EXPECT_FALSE(room->set_subscribed("TR_nope", true).ok());
    EXPECT_FALSE(room->set_video_dimensions("TR_a", 1, 1).ok());
    ASSERT_TRUE(room->set_subscribed("TR_v", false).ok());

    auto got = drain(*events);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<TrackSubscribed>(got[0]));
    EXPECT_EQ(std::get<TrackSubscriptionFailed>(got[1]).error, "Track not found.");
    EXPECT_TRUE(std::holds_alternative<TrackUnsubscribed>(got[2]));
    EXPECT_FALSE(fake->subscribed("TR_v"));
    EXPECT_EQ(fake->video_dimensions("TR_v"), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));

    std::vector<std::string> ops;
    for (const auto& c : service->calls()) ops.push_back(c.op + " " + c.target + " " + c.detail);
    EXPECT_EQ(ops, (std::vector<std::string>{"connect wss://media.example/ manual_subscribe", "subscribe TR_v ",
                                             "dimensions TR_v 1280x720", "subscribe TR_a ", "subscribe TR_nope ",
                                             "dimensions TR_a 1x1", "unsubscribe TR_v "}));
}

TEST(FakeRoom, PublishCanBeHeldRefusedAndWithdrawn) {
    auto service = std::make_shared<FakeRoomService>();
    auto [room, events] = connect(*service);
    auto fake = service->last_room();
    auto source = NativeAudioSource::create().value();

    service->gates().refuse(FakeOp::Publish, "Publishing is not allowed.");
    Slot<PublishedTrack> refused;
    PublishOptions microphone;
    microphone.source = TrackSource::Microphone;
    room->publish_track(local_audio_track("microphone", source), microphone, refused.sink());
    ASSERT_TRUE(refused.value && !refused.value->ok());
    EXPECT_EQ(refused.value->error(), "Publishing is not allowed.");

    service->gates().hold(FakeOp::Publish);
    Slot<PublishedTrack> held;
    room->publish_track(local_audio_track("microphone", source), microphone, held.sink());
    EXPECT_FALSE(held.value);
    EXPECT_TRUE(room->local_publications().empty());
    service->gates().release(FakeOp::Publish);
    ASSERT_TRUE(held.value && held.value->ok());
    const std::string sid = held.value->value().sid;
    EXPECT_EQ(held.value->value().mime_type, "audio/opus");
    ASSERT_EQ(room->local_publications().size(), 1u);
    EXPECT_EQ(fake->publication(sid)->options.source, TrackSource::Microphone);

    // What the session captures lands in the fake, sample for sample.
    std::vector<std::int16_t> frame(480);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::int16_t>(i);
    ASSERT_TRUE(source->capture_frame(frame).ok());
    EXPECT_EQ(fake->captured_audio(sid), frame);

    ASSERT_TRUE(room->set_track_muted(sid, true).ok());
    EXPECT_TRUE(room->local_publications()[0].muted);

    fake->withdraw_local(sid);
    auto got = drain(*events);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<LocalTrackUnpublished>(got[0]).track_sid, sid);
    EXPECT_TRUE(room->local_publications().empty());

    Slot<void> unpublished;
    room->unpublish_track(sid, unpublished.sink());
    ASSERT_TRUE(unpublished.value);
    EXPECT_FALSE(unpublished.value->ok());  // already gone
}

TEST(FakeRoom, NegotiatedMimeFollowsTheCodecUnlessScripted) {
    auto service = std::make_shared<FakeRoomService>();
    auto [room, events] = connect(*service);
    auto source = std::make_shared<NativeVideoSource>();
    PublishOptions h264;
    h264.source = TrackSource::ScreenShare;
    h264.video_codec = VideoCodec::H264;
    Slot<PublishedTrack> a, b;
    room->publish_track(local_video_track("Yurn screen", source), h264, a.sink());
    EXPECT_EQ(a.value->value().mime_type, "video/H264");
    service->last_room()->set_negotiated_mime("video/VP9");
    room->publish_track(local_video_track("Yurn screen", source), h264, b.sink());
    EXPECT_EQ(b.value->value().mime_type, "video/VP9");
    ASSERT_TRUE(source->push_frame(I420Frame::black(64, 64)).ok());
    EXPECT_EQ(service->last_room()->captured_video_frames(b.value->value().sid), 1u);
}

TEST(FakeRoom, DisconnectIsTheLastEventAndCloseThenSaysAlreadyClosed) {
    auto service = std::make_shared<FakeRoomService>(FakeRoomConfig{"r", "me", {{"PA_x", "x", {audio_pub("TR_x")}}}});
    auto [room, events] = connect(*service);
    auto fake = service->last_room();
    auto stream = fake->remote_track("TR_x")->open_audio_stream().value();
    drain(*events);

    fake->reconnecting();
    fake->disconnect(DisconnectCause::PingTimeout, "The media server stopped answering.");
    auto got = drain(*events);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Reconnecting>(got[0]));
    EXPECT_EQ(std::get<Disconnected>(got[1]).cause, DisconnectCause::PingTimeout);
    EXPECT_TRUE(events->finished());
    EXPECT_TRUE(stream->frames().finished());

    std::optional<yurn::Result<void, CloseError>> closed;
    room->close([&](yurn::Result<void, CloseError> r) { closed.emplace(std::move(r)); });
    ASSERT_TRUE(closed && !closed->ok());
    EXPECT_TRUE(closed->error().already_closed);
}

TEST(FakeRoom, HeldCloseAndScriptedStats) {
    auto service = std::make_shared<FakeRoomService>();
    auto [room, events] = connect(*service);
    auto fake = service->last_room();
    RtcStat out{"outbound-rtp", "OT1", 0, {{"kind", std::string("video")}, {"framesPerSecond", 12.5}}};
    fake->set_stats(Transport::Publisher, {out});

    Slot<std::vector<RtcStat>> pub, sub;
    room->get_stats(Transport::Publisher, pub.sink());
    room->get_stats(Transport::Subscriber, sub.sink());
    ASSERT_EQ(pub.value->value().size(), 1u);
    EXPECT_EQ(pub.value->value()[0].number("framesPerSecond"), 12.5);
    EXPECT_TRUE(sub.value->value().empty());

    service->gates().hold(FakeOp::Close);
    std::optional<yurn::Result<void, CloseError>> closed;
    room->close([&](yurn::Result<void, CloseError> r) { closed.emplace(std::move(r)); });
    EXPECT_FALSE(closed);
    EXPECT_FALSE(fake->closed());
    service->gates().release(FakeOp::Close);
    ASSERT_TRUE(closed && closed->ok());
    auto got = drain(*events);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<Disconnected>(got[0]).cause, DisconnectCause::ClientInitiated);
}

}  // namespace
