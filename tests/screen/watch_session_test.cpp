#include "screen/watch_session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "fake_watch_audio.hpp"
#include "rtc/fake_room.hpp"
#include "service/media_api.hpp"

namespace yurn::screen {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSharer = "screen.S1";
constexpr const char* kVideo = "TR_SCREEN";
constexpr const char* kAudio = "TR_SOUND";

rtc::TrackPublication publication(std::string sid, rtc::TrackKind kind, rtc::TrackSource source) {
    rtc::TrackPublication p;
    p.sid = std::move(sid);
    p.kind = kind;
    p.source = source;
    return p;
}

rtc::TrackPublication screen_video() { return publication(kVideo, rtc::TrackKind::Video, rtc::TrackSource::ScreenShare); }
rtc::TrackPublication screen_audio() {
    return publication(kAudio, rtc::TrackKind::Audio, rtc::TrackSource::ScreenShareAudio);
}

nlohmann::json view_answer(const char* mode) {
    return {{"intent_id", "I1"}, {"yurn_id", "Y1"}, {"state", "connected"}, {"view_mode", mode}, {"share_id", "S1"}};
}

// A watch on a fake room whose test drives the events, the ticks and the manual clock.
struct Watch {
    explicit Watch(std::vector<rtc::RemoteParticipant> participants, bool with_audio = false) {
        rtc::FakeRoomConfig config;
        config.participants = std::move(participants);
        rtc::RoomOptions options;
        options.auto_subscribe = false;
        room = std::make_shared<rtc::FakeRoom>(config, options, std::make_shared<rtc::FakeGates>(), calls,
                                               std::make_shared<std::mutex>());
        WatchInputs in;
        in.room = room;
        in.yurn_id = "Y1";
        in.share.share_id = "S1";
        in.share.track_id = kVideo;
        in.share.state = "active";
        in.intent_id = "I1";
        if (with_audio) in.audio_track_id = kAudio;
        screen->generation.store(2);
        screen->frame_changed = [this] { ++rings; };
        in.screen = screen;
        in.generation = 2;
        in.executor = context.get_executor();
        in.clock = &clock;
        in.send_request = [this](MediaRequest request) { sent.push_back(std::move(request)); };
        in.next_request_id = [this] { return ++request_ids; };
        in.audio = testing::fake_watch_audio(audio);
        session = std::make_unique<WatchSession>(std::move(in));
        session->start();
    }

    // Hands every waiting room event to the session and runs the frame tasks.
    std::optional<WatchEnd> pump() {
        std::optional<WatchEnd> ended;
        for (int round = 0; round < 4; ++round) {
            while (auto event = room->events()->try_recv())
                if (auto e = session->on_room_event(*event); e && !ended) ended = e;
            context.restart();
            context.poll();
        }
        return ended;
    }
    std::optional<WatchEnd> tick() {
        if (auto e = pump()) return e;
        auto e = session->tick();
        if (auto later = pump(); later && !e) e = later;
        return e;
    }
    std::optional<WatchEnd> reply(int status, nlohmann::json body) {
        return session->on_view_reply(MediaReply{sent.back().id, static_cast<std::uint16_t>(status), std::move(body)});
    }
    void frame(int width, int height) {
        auto track = room->remote_track(kVideo);
        ASSERT_TRUE(track);
        track->deliver_video(rtc::I420Frame::black(width, height));
        context.restart();
        context.poll();
    }
    std::shared_ptr<const ScreenFrame> latest() {
        std::lock_guard lock(screen->status_mutex);
        return screen->status.latest_frame;
    }
    ScreenStatus status() {
        std::lock_guard lock(screen->status_mutex);
        return screen->status;
    }
    std::vector<std::string> calls_of(const std::string& op) {
        std::vector<std::string> out;
        for (const auto& c : *calls)
            if (c.op == op) out.push_back(c.target + (c.detail.empty() ? "" : " " + c.detail));
        return out;
    }

    boost::asio::io_context context;
    ManualClock clock;
    std::shared_ptr<std::vector<rtc::FakeCall>> calls = std::make_shared<std::vector<rtc::FakeCall>>();
    std::shared_ptr<rtc::FakeRoom> room;
    std::shared_ptr<ScreenController::Shared> screen = std::make_shared<ScreenController::Shared>();
    std::shared_ptr<testing::FakeWatchAudioLog> audio = std::make_shared<testing::FakeWatchAudioLog>();
    std::vector<MediaRequest> sent;
    std::uint64_t request_ids = 100;
    int rings = 0;
    std::unique_ptr<WatchSession> session;
};

std::vector<rtc::RemoteParticipant> sharer_with(std::vector<rtc::TrackPublication> tracks) {
    return {rtc::RemoteParticipant{"PA_1", kSharer, std::move(tracks)}};
}

TEST(WatchSession, SubscribesOnlyTheSharersScreenTrackWithTheShareId) {
    std::vector<rtc::RemoteParticipant> room = sharer_with({
        screen_video(),
        publication("TR_CAMERA", rtc::TrackKind::Video, rtc::TrackSource::Camera),
        publication("TR_OTHER", rtc::TrackKind::Video, rtc::TrackSource::ScreenShare),
    });
    // Another member's screen-sourced track with the same id is not the sharer's.
    room.push_back(rtc::RemoteParticipant{"PA_2", "screen.S2",
                                          {publication("TR_ELSE", rtc::TrackKind::Video, rtc::TrackSource::ScreenShare)}});
    Watch w(room);
    EXPECT_EQ(w.calls_of("subscribe"), std::vector<std::string>{kVideo});
    EXPECT_EQ(w.calls_of("dimensions"), std::vector<std::string>{"TR_SCREEN 1280x720"});
    EXPECT_FALSE(w.pump());
    EXPECT_EQ(w.session->video_tasks(), 1u);

    // A track published later is matched the same way.
    w.room->publish_remote(kSharer, publication("TR_LATE", rtc::TrackKind::Video, rtc::TrackSource::ScreenShare));
    EXPECT_FALSE(w.pump());
    EXPECT_EQ(w.calls_of("subscribe"), std::vector<std::string>{kVideo});
}

TEST(WatchSession, FramesOfChangingSizesAreShownFittedAndPortraitChangesTheRequestedSize) {
    Watch w(sharer_with({screen_video()}));
    ASSERT_FALSE(w.pump());
    struct Step {
        int width, height;
        std::uint32_t shown_w, shown_h;  // 0: the frame is dropped and the last one stays
        const char* requested;
    };
    const Step steps[] = {
        {1920, 1080, 1280, 720, "TR_SCREEN 1280x720"},
        {720, 1280, 720, 1280, "TR_SCREEN 720x1280"},
        {3840, 2160, 0, 0, "TR_SCREEN 720x1280"},
        {1366, 768, 1280, 718, "TR_SCREEN 1280x720"},
        {1080, 1920, 720, 1280, "TR_SCREEN 720x1280"},
        {1000, 800, 900, 720, "TR_SCREEN 1280x720"},
    };
    std::uint32_t last_w = 0;
    for (const Step& step : steps) {
        w.clock.advance(1s);
        w.frame(step.width, step.height);
        ASSERT_FALSE(w.tick());
        ASSERT_TRUE(w.latest());
        const std::uint32_t expect_w = step.shown_w ? step.shown_w : last_w;
        EXPECT_EQ(w.latest()->width, expect_w) << step.width << "x" << step.height;
        if (step.shown_h) {
            EXPECT_EQ(w.latest()->height, step.shown_h);
        }
        EXPECT_TRUE(w.latest()->has_pixels());
        EXPECT_EQ(w.calls_of("dimensions").back(), step.requested) << step.width << "x" << step.height;
        last_w = expect_w;
    }
}

TEST(WatchSession, TheSharerLeavingMidWatchEndsIt) {
    Watch w(sharer_with({screen_video()}));
    ASSERT_FALSE(w.pump());
    w.frame(1280, 720);
    w.room->remove_participant(kSharer);
    EXPECT_EQ(w.pump(), (WatchEnd{watch_ended_text, false}));
}

TEST(WatchSession, TheOtherWaysTheVideoGoesEndTheWatch) {
    struct Case {
        const char* name;
        std::function<void(Watch&)> act;
        WatchEnd end;
    };
    const Case cases[] = {
        {"unpublished", [](Watch& w) { w.room->unpublish_remote(kSharer, kVideo); }, {watch_ended_text, false}},
        {"another subscription failed",
         [](Watch& w) {
             w.room->publish_remote(kSharer, publication("TR_X", rtc::TrackKind::Audio, rtc::TrackSource::Microphone));
             w.room->fail_subscription("TR_X", "no");
             (void)w.room->set_subscribed("TR_X", true);
         },
         {watch_ended_text, false}},
        {"share generation moved", [](Watch& w) { w.screen->generation.store(3); }, {"", true}},
    };
    for (const Case& c : cases) {
        Watch w(sharer_with({screen_video()}));
        ASSERT_FALSE(w.pump());
        c.act(w);
        EXPECT_EQ(w.tick(), c.end) << c.name;
    }
    // A camera of the sharer coming and going leaves the watch alone.
    Watch w(sharer_with({screen_video()}));
    ASSERT_FALSE(w.pump());
    w.room->publish_remote(kSharer, publication("TR_CAM", rtc::TrackKind::Video, rtc::TrackSource::Camera));
    w.room->unpublish_remote(kSharer, "TR_CAM");
    w.frame(640, 360);
    EXPECT_FALSE(w.tick());
}

TEST(WatchSession, WatchdogEndsAWatchWithoutVideoForFifteenSeconds) {
    {
        Watch w(sharer_with({screen_video()}));
        w.clock.advance(15s);
        EXPECT_FALSE(w.tick());
        w.clock.advance(1ms);
        EXPECT_EQ(w.tick(), (WatchEnd{watch_no_video_text, false}));
    }
    {
        // The first frame 14 s in keeps the watch; the video stopping after it ends it 15 s later.
        Watch w(sharer_with({screen_video()}));
        ASSERT_FALSE(w.pump());
        w.clock.advance(14s);
        w.frame(1280, 720);
        w.clock.advance(2s);
        EXPECT_FALSE(w.tick());
        w.clock.advance(13s);
        EXPECT_FALSE(w.tick());
        w.clock.advance(1ms);
        EXPECT_EQ(w.tick(), (WatchEnd{watch_no_video_text, false}));
    }
}

TEST(WatchSession, FullViewIsAskedForAndAChangeDuringTheRequestIsNotLost) {
    Watch w(sharer_with({screen_video()}));
    ASSERT_FALSE(w.pump());
    w.frame(1080, 1920);  // a portrait share
    ASSERT_FALSE(w.tick());
    EXPECT_EQ(w.calls_of("dimensions").back(), "TR_SCREEN 720x1280");

    w.screen->detached.store(true);
    ASSERT_FALSE(w.tick());
    ASSERT_EQ(w.sent.size(), 1u);
    EXPECT_EQ(w.sent[0].kind, static_cast<std::uint8_t>(MediaRequestKind::SetScreenView));
    EXPECT_EQ(w.sent[0].intent_id, "I1");
    EXPECT_EQ(w.sent[0].sequence, 1u);
    EXPECT_TRUE(w.sent[0].full);
    ASSERT_FALSE(w.tick());  // one request at a time
    EXPECT_EQ(w.sent.size(), 1u);

    ASSERT_FALSE(w.reply(200, view_answer("full")));
    EXPECT_TRUE(w.session->full_view());
    EXPECT_EQ(w.calls_of("dimensions").back(), "TR_SCREEN 1080x1920");

    // Back to the preview, and to full again while that request is under way.
    w.screen->detached.store(false);
    ASSERT_FALSE(w.tick());
    w.screen->detached.store(true);
    ASSERT_FALSE(w.reply(200, view_answer("preview")));
    EXPECT_FALSE(w.session->full_view());
    ASSERT_FALSE(w.tick());
    ASSERT_EQ(w.sent.size(), 3u);
    EXPECT_TRUE(w.sent[2].full);
    EXPECT_EQ(w.sent[2].sequence, 3u);
    ASSERT_FALSE(w.reply(200, view_answer("full")));
    EXPECT_EQ(w.calls_of("dimensions").back(), "TR_SCREEN 1080x1920");
    EXPECT_TRUE(w.session->full_view());
}

TEST(WatchSession, AViewAnswerThatDoesNotConfirmEndsTheWatch) {
    const std::pair<int, nlohmann::json> answers[] = {
        {403, view_answer("full")},
        {0, nullptr},
        {200, view_answer("preview")},
        {200, [] { auto a = view_answer("full"); a["share_id"] = "S2"; return a; }()},
        {200, [] { auto a = view_answer("full"); a["state"] = "ended"; return a; }()},
        {200, [] { auto a = view_answer("full"); a["yurn_id"] = 7; return a; }()},
    };
    for (const auto& [status, body] : answers) {
        Watch w(sharer_with({screen_video()}));
        w.screen->detached.store(true);
        ASSERT_FALSE(w.tick());
        EXPECT_EQ(w.reply(status, body), (WatchEnd{watch_view_refused_text, false})) << status << " " << body.dump();
    }
}

TEST(WatchSession, SharedSoundPlaysUnderItsKeyAndAFailedSubscriptionGoesOnSilently) {
    Watch w(sharer_with({screen_video(), screen_audio()}), true);
    ASSERT_FALSE(w.tick());
    EXPECT_EQ(w.session->playing_audio_track(), std::optional<std::string>(kAudio));
    EXPECT_EQ(w.audio->calls.back(), "play TR_SOUND");
    EXPECT_TRUE(w.status().shared_audio);
    EXPECT_EQ(w.status().status, shared_audio_playing_text);
    // Subscribed once, not torn down and asked again on later ticks.
    ASSERT_FALSE(w.tick());
    EXPECT_EQ(w.calls_of("subscribe"), (std::vector<std::string>{kVideo, kAudio}));
    EXPECT_TRUE(w.calls_of("unsubscribe").empty());

    Watch failing(sharer_with({screen_video(), screen_audio()}), true);
    failing.room->fail_subscription(kAudio, "the server refused");
    ASSERT_FALSE(failing.tick());
    EXPECT_TRUE(failing.session->audio_failed());
    EXPECT_FALSE(failing.status().shared_audio);
    EXPECT_EQ(failing.status().status, shared_audio_subscription_failed_text);
    // The video goes on; the sound is not asked for again.
    failing.frame(1280, 720);
    failing.clock.advance(10s);
    ASSERT_FALSE(failing.tick());
    EXPECT_TRUE(failing.latest());
    EXPECT_EQ(failing.calls_of("subscribe"), (std::vector<std::string>{kVideo, kAudio}));
}

TEST(WatchSession, AFailingOutputStopsTheSoundWithItsReason) {
    Watch w(sharer_with({screen_video(), screen_audio()}), true);
    ASSERT_FALSE(w.tick());
    w.audio->device_failed = true;
    ASSERT_FALSE(w.tick());
    EXPECT_TRUE(w.session->audio_failed());
    EXPECT_FALSE(w.session->playing_audio_track());
    EXPECT_FALSE(w.status().shared_audio);
    EXPECT_EQ(w.status().status,
              "Shared audio output failed: Audio output device failed. Check the selected output. Hide and watch "
              "again to retry.");
    EXPECT_EQ(w.calls_of("unsubscribe"), std::vector<std::string>{kAudio});
}

TEST(WatchSession, TheAudioTrackGoingAwayStopsThePlayback) {
    Watch w(sharer_with({screen_video(), screen_audio()}), true);
    ASSERT_FALSE(w.tick());
    ASSERT_TRUE(w.session->has_playback());
    w.room->unpublish_remote(kSharer, kAudio);
    ASSERT_FALSE(w.tick());
    EXPECT_FALSE(w.session->playing_audio_track());
    EXPECT_FALSE(w.session->has_playback());
    EXPECT_FALSE(w.status().shared_audio);
    // The playback was switched off and ended before it was released.
    const std::vector<std::string>& calls = w.audio->calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"off", "stop remote", "switch off 2", "off"}));
}

TEST(WatchSession, OutputFailureTextsEndInOneFullStop) {
    EXPECT_EQ(shared_audio_output_failed_text("Shared audio stopped receiving."),
              "Shared audio output failed: Shared audio stopped receiving. Hide and watch again to retry.");
    EXPECT_EQ(shared_audio_output_failed_text("Audio operation timed out while opening the output"),
              "Shared audio output failed: Audio operation timed out while opening the output. Hide and watch again "
              "to retry.");
}

}  // namespace
}  // namespace yurn::screen
