#pragma once
// A share through the real room client and the test SFU, with its media requests executed against
// the fake service as the API worker executes them, and a viewer of our own in the same room.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "rtc/livekit_client.hpp"
#include "screen/screen_session.hpp"
#include "service/media_api.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/room_fixture.hpp"
#include "support/sfu/test_sfu.hpp"
#include "util/uuid.hpp"

namespace yurn::screen {

using namespace std::chrono_literals;

using test::eventually;

// One signed-in user and a thread standing in for the API worker.
struct Account {
    Account(test::FakeService& service, const std::string& user) : worker(service, user) {
        auto channel = make_channel<MediaRequest>();
        requests = MediaRequestRegistry(std::move(channel.sender), screen_media_request_base);
        worker.start(std::move(channel.receiver), [this](std::uint64_t id, MediaReplied answer) {
            complete_media_request(requests, id, MediaReply{id, answer.status, std::move(answer.body)});
        });
    }
    ~Account() { worker.stop(); }

    test::SignedInWorker worker;
    MediaRequestRegistry requests{make_channel<MediaRequest>().sender, screen_media_request_base};
};

// The service, the SFU, a Yurn of Ann (who shares) and Bo (who watches), and the share's threads.
struct RoomWorld {
    test::FakeService service{test::FakeService::Tls::On};
    test::TestSfu sfu{service};
    std::shared_ptr<ScreenController::Shared> shared = std::make_shared<ScreenController::Shared>();
    std::shared_ptr<ScreenCapturer> capturer;
    std::vector<std::thread> threads;
    std::optional<Account> sharer;

    RoomWorld() {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_yurn("y1", "Room", "u1", {"u2"});
        sharer.emplace(service, "u1");
    }
    ~RoomWorld() {
        stop();
        for (std::thread& t : threads) t.join();
    }

    rtc::ClientOptions client_options() const { return test::room_client_options(service); }
    ThreadSpawner spawner() {
        return [this](std::function<void()> body) {
            threads.emplace_back(std::move(body));
            return true;
        };
    }
    void start(CaptureSource source, ScreenCodec codec = ScreenCodec::Vp8) {
        ScreenSessionParams p;
        p.capture_source = std::move(source);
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
    // The service confirms the sharer once it is in its room; the room's name.
    std::string confirm_sharer() {
        std::optional<test::FakeMediaIntent> made;
        EXPECT_TRUE(eventually([&] { return (made = intent("sharer")).has_value(); })) << status().status;
        if (!made) return {};
        EXPECT_TRUE(sfu.wait_for_participant(made->room, made->identity, true, 20s)) << status().status;
        service.set_media_intent_state(made->id, "connected");
        return made->room;
    }
    // The screen track is at the SFU under its name and source, and its media has arrived.
    bool sfu_track_live(const std::string& room) {
        return eventually([&] {
            for (const test::SfuParticipant& p : sfu.participants(room)) {
                for (const test::SfuTrack& t : p.tracks) {
                    if (t.name == "Yurn screen" && t.source == "screen_share" && !t.audio && t.live) return true;
                }
            }
            return false;
        });
    }
    bool sfu_participant_gone(const std::string& room) {
        const std::optional<test::FakeMediaIntent> made = intent("sharer");
        const std::string identity = made ? made->identity : last_sharer_identity;
        return sfu.wait_for_participant(room, identity, false, 10s);
    }
    std::string last_sharer_identity;
};

// Bo watching the share through a viewer intent of the service, subscribed to the screen track.
class Viewer {
public:
    explicit Viewer(RoomWorld& world) : bo_(world.service, "u2") {
        const std::optional<test::FakeMediaIntent> shared = world.intent("sharer");
        if (!shared) return;
        world.last_sharer_identity = shared->identity;
        const MediaReply answer =
            send_screen_request(bo_.requests, create_screen_intent(0, "y1", uuid_v4(), shared->share_id), system_clock());
        const std::optional<test::FakeMediaIntent> watching = world.intent("viewer");
        if (answer.status != 201 || !watching) return;
        struct Join {
            ScreenSignal done;
            std::mutex mutex;
            std::optional<rtc::ConnectedRoom> room;
        };
        auto join = std::make_shared<Join>();
        rtc::RoomOptions options;
        options.auto_subscribe = true;
        attempt_ = rtc::livekit_connector(world.client_options())
                       ->connect(answer.body["grant"]["signaling_url"].get<std::string>(), watching->grant_token,
                                 options, [join](Result<rtc::ConnectedRoom> r) {
                                     {
                                         std::lock_guard lock(join->mutex);
                                         if (r) join->room = std::move(*r);
                                     }
                                     join->done.set();
                                 });
        if (!join->done.wait_for(20s)) return;
        {
            std::lock_guard lock(join->mutex);
            if (!join->room) return;
            room_ = join->room->room;
            events_ = join->room->events;
        }
        eventually([&] {
            take_events();
            return track_ != nullptr;
        });
        if (!track_) return;
        if (auto opened = track_->open_video_stream()) stream_ = *opened;
    }
    ~Viewer() {
        if (!room_) return;
        ScreenSignal closed;
        room_->close([&](Result<void, rtc::CloseError>) { closed.set(); });
        closed.wait_for(5s);
    }
    bool joined() const { return stream_ != nullptr; }
    std::optional<rtc::I420Frame> next_frame() { return stream_ ? stream_->frames().recv_for(100ms) : std::nullopt; }
    bool track_ended() {
        return eventually([&] {
            take_events();
            return ended_;
        });
    }

private:
    void take_events() {
        while (events_) {
            std::optional<rtc::RoomEvent> event = events_->try_recv();
            if (!event) return;
            if (auto* s = std::get_if<rtc::TrackSubscribed>(&*event)) {
                if (s->publication.kind == rtc::TrackKind::Video) track_ = s->track;
            }
            if (std::holds_alternative<rtc::TrackUnsubscribed>(*event) || std::holds_alternative<rtc::TrackUnpublished>(*event)) {
                ended_ = true;
            }
        }
    }

    Account bo_;
    std::unique_ptr<rtc::ConnectAttempt> attempt_;
    std::shared_ptr<rtc::Room> room_;
    std::shared_ptr<rtc::RoomEvents> events_;
    std::shared_ptr<rtc::RemoteTrack> track_;
    std::shared_ptr<rtc::NativeVideoStream> stream_;
    bool ended_ = false;
};

}  // namespace yurn::screen
