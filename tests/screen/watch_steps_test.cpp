// The viewer's steps as a screen session drives them: the watch begins on the confirmed room, a
// view change that the interface's detach asks for waits for its answer through the session's
// requests, the status poll's audio track reaches the sound upkeep, and the shutdown's two parts
// stop the pictures and the sound.
#include "screen/watch_steps.hpp"
#include "screen/watch_session.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "application/watch_commands.hpp"
#include "fake_watch_audio.hpp"
#include "rtc/fake_room.hpp"
#include "service/media_api.hpp"

namespace yurn::screen {
namespace {

using namespace std::chrono_literals;

rtc::TrackPublication publication(std::string sid, rtc::TrackKind kind, rtc::TrackSource source) {
    rtc::TrackPublication p;
    p.sid = std::move(sid);
    p.kind = kind;
    p.source = source;
    return p;
}

// Answers every view request as the service does when it agrees, from its own thread.
class ViewService {
public:
    ViewService() {
        auto channel = make_channel<MediaRequest>();
        requests = MediaRequestRegistry(std::move(channel.sender), screen_media_request_base);
        responder_ = std::thread([this, inbox = std::move(channel.receiver)]() mutable {
            while (auto request = inbox.recv()) {
                seen.push_back(*request);
                nlohmann::json body = {{"intent_id", "I1"}, {"yurn_id", "Y1"}, {"state", "connected"},
                                       {"view_mode", request->full ? "full" : "preview"}, {"share_id", "S1"}};
                complete_media_request(requests, request->id, MediaReply{request->id, 200, body});
            }
        });
    }
    ~ViewService() {
        requests = MediaRequestRegistry(make_channel<MediaRequest>().sender, screen_media_request_base);
        responder_.join();
    }

    MediaRequestRegistry requests{make_channel<MediaRequest>().sender, screen_media_request_base};
    std::vector<MediaRequest> seen;  // read after the answer arrived

private:
    std::thread responder_;
};

TEST(WatchSteps, CarryTheWatchThroughTheSessionsSteps) {
    ViewService service;
    ManualClock clock;
    ManualScreenTime time{clock};
    auto calls = std::make_shared<std::vector<rtc::FakeCall>>();
    rtc::FakeRoomConfig config;
    config.participants = {rtc::RemoteParticipant{
        "PA_1", "screen.S1",
        {publication("TR_V", rtc::TrackKind::Video, rtc::TrackSource::ScreenShare),
         publication("TR_A", rtc::TrackKind::Audio, rtc::TrackSource::ScreenShareAudio)}}};
    rtc::RoomOptions options;
    options.auto_subscribe = false;
    auto room = std::make_shared<rtc::FakeRoom>(config, options, std::make_shared<rtc::FakeGates>(), calls,
                                                std::make_shared<std::mutex>());
    auto audio = std::make_shared<testing::FakeWatchAudioLog>();

    ScreenSessionParams params;
    params.requests = service.requests;
    params.shared->generation.store(5);
    params.generation = 5;
    params.yurn_id = "Y1";
    Share share;
    share.share_id = "S1";
    share.track_id = "TR_V";
    params.watched_share = share;
    params.time = &time;
    ShutdownSlots slots;
    slots.room = room;
    slots.events = room->events();
    ScreenSessionContext c{params, slots, "I1", {}, 0, {}, {}};

    auto steps = watch_viewer_steps(testing::fake_watch_audio(audio));
    ASSERT_FALSE(steps->begin(c));
    while (auto event = room->events()->try_recv()) ASSERT_FALSE(steps->on_event(c, *event));
    EXPECT_TRUE(room->subscribed("TR_V"));

    // The interface's detach and reattach of the stage reach the watch: the detached window asks
    // for the full view, and the stage back in the chat pane for the preview.
    AppState state;
    state.screen.shared = params.shared;
    state.screen_status.active = true;
    ASSERT_FALSE(detach_screen(state).is_none());
    ASSERT_FALSE(steps->view_mode(c));
    ASSERT_EQ(service.seen.size(), 1u);
    EXPECT_TRUE(service.seen[0].full);
    EXPECT_EQ(room->video_dimensions("TR_V"), std::make_pair(1920u, 1080u));
    ASSERT_FALSE(reattach_screen(state).is_none());
    ASSERT_FALSE(steps->view_mode(c));
    ASSERT_EQ(service.seen.size(), 2u);
    EXPECT_FALSE(service.seen[1].full);
    EXPECT_EQ(room->video_dimensions("TR_V"), std::make_pair(1280u, 720u));

    c.audio_track_id = "TR_A";
    ASSERT_FALSE(steps->upkeep(c));
    while (auto event = room->events()->try_recv()) ASSERT_FALSE(steps->on_event(c, *event));
    EXPECT_EQ(audio->calls.back(), "play TR_A");

    steps->stop_receiving();
    EXPECT_TRUE(steps->stop_playback());
    EXPECT_EQ(std::vector<std::string>(audio->calls.end() - 4, audio->calls.end()),
              (std::vector<std::string>{"off", "stop remote", "switch off 5", "off"}));

    // The sharer leaving ends the watch with its sentence.
    auto again = watch_viewer_steps(testing::fake_watch_audio(audio));
    ASSERT_FALSE(again->begin(c));
    room->remove_participant("screen.S1");
    StepEnd end;
    while (auto event = room->events()->try_recv())
        if (!end) end = again->on_event(c, *event);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, std::optional<std::string>(watch_ended_text));
}

}  // namespace
}  // namespace yurn::screen
