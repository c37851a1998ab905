#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/media_api.hpp"
#include "voice/server_test_fakes.hpp"
#include "voice/server_test_session.hpp"
#include "voice/server_test_texts.hpp"

namespace yurn::voice {
namespace {

using namespace std::chrono_literals;
using testing::FakeTestService;
using testing::Json;
using testing::ServerTestHarness;
using Kind = MediaRequestKind;

const std::string confirmed = std::string(server_test_confirmed_piece);

MediaReply reply(std::uint16_t status, Json body = nullptr) {
    MediaReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

FakeTestService::Answer answer_with(std::uint16_t status, Json body) {
    return [status, body](const MediaRequest&) { return reply(status, body); };
}

FakeTestService::Answer never_answer() {
    return [](const MediaRequest&) { return std::optional<MediaReply>(); };
}

// ---- readiness, sentences, instants ----

TEST(ServerTestReadiness, OnlyAReadyAnswerForThisTestInALiveState) {
    const Json ready = {{"intent_id", "t1"}, {"echo_ready", true}, {"echo_peer", "echo.worker.t1"},
                        {"echo_track_id", "TR_e"}, {"state", "connected"}};
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool ready;
    };
    const std::vector<Case> cases{
        {"as it stands", [](Json&) {}, true},
        {"starting", [](Json& j) { j["state"] = "starting"; }, true},
        {"connecting", [](Json& j) { j["state"] = "connecting"; }, true},
        {"ended", [](Json& j) { j["state"] = "ended"; }, false},
        {"no state", [](Json& j) { j.erase("state"); }, false},
        {"echo not ready", [](Json& j) { j["echo_ready"] = false; }, false},
        {"echo ready as text", [](Json& j) { j["echo_ready"] = "true"; }, false},
        {"another test", [](Json& j) { j["intent_id"] = "t2"; }, false},
        {"another peer", [](Json& j) { j["echo_peer"] = "echo.worker.t2"; }, false},
        {"another track", [](Json& j) { j["echo_track_id"] = "TR_x"; }, false},
        {"not an object", [](Json& j) { j = Json::array({1}); }, false},
    };
    for (const Case& c : cases) {
        Json answer = ready;
        c.change(answer);
        EXPECT_EQ(is_server_test_ready(answer, "t1", "echo.worker.t1", "TR_e"), c.ready) << c.name;
    }
}

TEST(ServerTestErrorText, TheRefusalCodeWinsOverTheStatus) {
    struct Case {
        std::uint16_t status;
        Json body;
        const char* text;
    };
    const std::vector<Case> cases{
        {409, {{"error", "echo_capacity"}}, "Another server audio test is active. Try again shortly."},
        {409, Json::object(), "Server audio test failed. Audio stopped."},
        {404, {{"error", "echo_not_resumable"}}, "Test connection ended. Stop, then explicitly start a fresh test."},
        {409, {{"error", "media_active"}},
         "Leave ordinary calls first; server audio tests require all calls/shares to be idle."},
        {503, {{"error", "echo_unavailable"}},
         "Server audio test is temporarily unavailable or could not start. Wait briefly and try again."},
        {0, nullptr, "Server test request timed out. Audio stopped."},
        {401, nullptr, "Sign-in expired. Stop the test and sign in again."},
        {403, {{"error", 7}}, "Server test access was denied or expired."},
        {404, {{"error", "unknown_code"}}, "Server test access was denied or expired."},
        {429, nullptr, "Too many test requests. Wait a minute before trying again."},
        {200, nullptr, "Server audio test failed. Audio stopped."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server_test_error_text(reply(c.status, c.body)), c.text) << c.status << " " << c.body.dump();
    }
}

TEST(ServerTestInstant, KeepsAQuarterSecondInHandAndHonoursTheCap) {
    ManualClock clock(testing::test_epoch_ms);
    const std::int64_t now = clock.unix_ms();
    struct Case {
        Json value;
        std::uint16_t cap;
        std::optional<std::chrono::milliseconds> left;
    };
    const std::vector<Case> cases{
        {now + 251, 20000, 1ms},
        {now + 250, 20000, std::nullopt},
        {now - 5000, 20000, std::nullopt},
        {static_cast<double>(now) + 5000.5, 20000, std::nullopt},
        {std::to_string(now + 5000), 20000, std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), 20000, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), 20000, std::nullopt},
        {now + 3000, 6000, 2750ms},
        {now + 60000, 6000, 5750ms},
        {now + 60000, 20000, 19750ms},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_time_millis(Json{{"deadline", c.value}}, "deadline", c.cap, clock), c.left) << c.value.dump();
    }
    EXPECT_EQ(json_time_millis(Json::object(), "deadline", 20000, clock), std::nullopt);
}

// ---- the handle ----

TEST(ServerTestHandle, RefusedStartsChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(ServerTestHarness&)> arrange;
    };
    const std::vector<Case> cases{
        {"a test is active", [](ServerTestHarness& h) { h.test.shared->write([](ServerAudioTestStatus& s) { s.active = true; }); }},
        {"a test or stop thread runs", [](ServerTestHarness& h) { h.test.shared->busy = true; }},
        {"closing", [](ServerTestHarness& h) { close_server_audio_test(h.test); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerTestHarness h;
        h.hold_runs = true;
        c.arrange(h);
        const ServerAudioTestStatus before = h.status();
        const std::uint64_t counter = h.run_id();
        h.start();
        EXPECT_EQ(h.status(), before);
        EXPECT_EQ(h.run_id(), counter);
        EXPECT_TRUE(h.held_runs.empty());
        h.test.shared->busy = false;
    }
}

TEST(ServerTestHandle, AStopWithNothingStartedOnlyMovesTheRunCounter) {
    ServerTestHarness h;
    const ServerAudioTestStatus before = h.status();
    stop_server_audio_test(h.test);
    EXPECT_EQ(h.run_id(), 1u);
    EXPECT_EQ(h.status(), before);
    EXPECT_EQ(h.status().text, server_test_idle_text);
    EXPECT_EQ(h.stop_threads.load(), 0);
}

TEST(ServerTestHandle, AStopBeforeTheThreadLookedCancelsWithoutARequest) {
    ServerTestHarness h;
    h.hold_runs = true;
    h.start();
    ASSERT_EQ(h.held_runs.size(), 1u);
    EXPECT_EQ(h.status().text, server_test_starting_text);
    EXPECT_TRUE(h.status().active);
    stop_server_audio_test(h.test);
    run_server_test_runtime(h.environment, h.held_runs.front());
    EXPECT_EQ(h.status().text, "Test cancelled before starting.");
    EXPECT_FALSE(h.status().active);
    EXPECT_FALSE(h.busy());
    EXPECT_TRUE(h.service->requests().empty());
}

// ---- creating the test ----

TEST(ServerTestSession, NoAnswerTwiceSendsTheSameRequestIdAndLeavesCleanupUnconfirmed) {
    ServerTestHarness h;
    h.service->answer(Kind::CreateServerTest, never_answer());
    h.start();
    ASSERT_TRUE(h.run_to_end());
    const auto creates = h.service->requests_of(Kind::CreateServerTest);
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0].request_id, creates[1].request_id);
    EXPECT_EQ(creates[0].request_id.size(), 36u);
    EXPECT_EQ(h.status().text, "Server test request timed out. Audio stopped.");
    EXPECT_TRUE(h.status().cleanup_unconfirmed);
    EXPECT_FALSE(h.status().active);
}

TEST(ServerTestSession, ACreateAnswerWithoutAUsableIdEndsWithoutADelete) {
    struct Case {
        std::uint16_t status;
        Json body;
        bool unconfirmed;
        const char* text;
    };
    const std::vector<Case> cases{
        {503, {{"error", "echo_unavailable"}}, false,
         "Server audio test is temporarily unavailable or could not start. Wait briefly and try again."},
        {502, nullptr, true, "Server audio test failed. Audio stopped."},
        {409, {{"error", "echo_capacity"}}, false, "Another server audio test is active. Try again shortly."},
        // Ids that would send the delete to the collection or above it name no test.
        {201, {{"intent_id", ""}}, true, "Server audio test failed. Audio stopped."},
        {201, {{"intent_id", "."}}, true, "Server audio test failed. Audio stopped."},
        {404, {{"intent_id", ".."}}, true, "Server test access was denied or expired."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        ServerTestHarness h;
        h.service->answer(Kind::CreateServerTest, answer_with(c.status, c.body));
        h.start();
        ASSERT_TRUE(h.run_to_end());
        EXPECT_EQ(h.status().text, c.text);
        EXPECT_EQ(h.status().cleanup_unconfirmed, c.unconfirmed);
        EXPECT_FALSE(h.status().active);
        EXPECT_FALSE(h.status().intent_id);
        EXPECT_EQ(h.service->requests().size(), 1u) << "one create and nothing after it";
        stop_server_audio_test(h.test);
        EXPECT_EQ(h.stop_threads.load(), 0);
    }
}

// ---- admission, room and authorization: every reason ends in a confirmed delete ----

struct ReasonCase {
    const char* name;
    std::function<void(ServerTestHarness&)> arrange;
    std::string reason;
};

void expect_reason(const ReasonCase& c) {
    SCOPED_TRACE(c.name);
    ServerTestHarness h;
    c.arrange(h);
    h.start();
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(h.status().text, c.reason + confirmed);
    EXPECT_FALSE(h.status().active);
    EXPECT_FALSE(h.status().intent_id);
    EXPECT_FALSE(h.status().receiving);
    const auto deletes = h.service->requests_of(Kind::DeleteServerTest);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].intent_id, "t1");
    ASSERT_TRUE(h.audio());
    EXPECT_GE(h.audio()->stops(), 1) << "the test audio is switched off";
    // What a case held completes now, so that nothing it holds outlives the case.
    for (rtc::FakeOp op : {rtc::FakeOp::Connect, rtc::FakeOp::Publish}) h.rooms->gates().release(op);
}

FakeTestService::Answer create_changed(ServerTestHarness& h, std::function<void(Json&)> change,
                                       std::uint16_t status = 201) {
    return [&h, change, status](const MediaRequest&) {
        Json body = h.service->intent("starting");
        change(body);
        return std::optional<MediaReply>(reply(status, body));
    };
}

std::function<void(ServerTestHarness&)> create_with(std::function<void(Json&)> change, std::uint16_t status = 201) {
    return [change, status](ServerTestHarness& h) {
        h.service->answer(Kind::CreateServerTest, create_changed(h, change, status));
    };
}

TEST(ServerTestTask, AdmissionReasons) {
    const std::vector<ReasonCase> cases{
        {"refused with an id", create_with([](Json& j) { j["error"] = "echo_capacity"; }, 409),
         "Another server audio test is active. Try again shortly."},
        {"another Yurn", create_with([](Json& j) { j["yurn_id"] = "y2"; }), "Server audio test failed. Audio stopped."},
        {"no echo peer", create_with([](Json& j) { j.erase("echo_peer"); }), "Missing server echo peer"},
        {"no echo track", create_with([](Json& j) { j["echo_track_id"] = 5; }), "Missing server echo track"},
        {"echo of another test", create_with([](Json& j) { j["echo_peer"] = "echo.worker.t2"; }),
         "Invalid server test readiness."},
        {"echo not ready", create_with([](Json& j) { j["echo_ready"] = false; }), "Invalid server test readiness."},
        {"deadline passing", create_with([](Json& j) { j["deadline"] = j["expiresAt"].get<std::int64_t>() - 5750; }),
         "Server test deadline expired"},
        {"no lease", create_with([](Json& j) { j.erase("expiresAt"); }), "Server test lease expired"},
        {"no grant", create_with([](Json& j) { j.erase("grant"); }), "Missing server test signaling"},
        {"no token", create_with([](Json& j) { j["grant"].erase("token"); }), "Missing server test grant"},
        {"untrusted signalling", create_with([](Json& j) { j["grant"]["signaling_url"] = "wss://elsewhere.test/rtc"; }),
         "Invalid server test grant."},
        {"automatic subscription not refused", create_with([](Json& j) { j["grant"].erase("auto_subscribe"); }),
         "Invalid server test grant."},
        {"entry not muted", create_with([](Json& j) { j["grant"]["entry_muted"] = false; }),
         "Invalid server test grant."},
    };
    for (const ReasonCase& c : cases) expect_reason(c);
}

std::function<void(ServerTestHarness&)> room_with(std::function<void(rtc::FakeRoomConfig&)> change) {
    return [change](ServerTestHarness& h) {
        rtc::FakeRoomConfig config = testing::echo_room_config();
        change(config);
        h.rooms->set_config(config);
    };
}

TEST(ServerTestTask, RoomReasons) {
    const std::vector<ReasonCase> cases{
        {"connect refused", [](ServerTestHarness& h) { h.rooms->gates().refuse(rtc::FakeOp::Connect, "No route."); },
         "Server test media connection failed"},
        {"connect never answers", [](ServerTestHarness& h) { h.rooms->gates().hold(rtc::FakeOp::Connect); },
         "Server test connection timed out"},
        {"wrong room", room_with([](rtc::FakeRoomConfig& c) { c.room_name = "yurn.echo.t2"; }),
         "Server test room/identity mismatch."},
        {"wrong identity", room_with([](rtc::FakeRoomConfig& c) { c.local_identity = "voice.me"; }),
         "Server test room/identity mismatch."},
        {"another participant",
         room_with([](rtc::FakeRoomConfig& c) {
             rtc::RemoteParticipant other;
             other.identity = "voice.stranger";
             c.participants.push_back(other);
         }),
         "Unexpected server test participant."},
        {"an echo video",
         room_with([](rtc::FakeRoomConfig& c) {
             rtc::TrackPublication video;
             video.sid = "TR_video";
             video.kind = rtc::TrackKind::Video;
             video.source = rtc::TrackSource::Camera;
             c.participants[0].tracks.push_back(video);
         }),
         "Unexpected server echo track."},
    };
    for (const ReasonCase& c : cases) expect_reason(c);
}

std::function<void(ServerTestHarness&)> answer_kind(Kind kind, std::function<Json(ServerTestHarness&)> body,
                                                    std::uint16_t status = 200) {
    return [kind, body, status](ServerTestHarness& h) {
        h.service->answer(kind, [&h, body, status](const MediaRequest&) {
            return std::optional<MediaReply>(reply(status, body(h)));
        });
    };
}

TEST(ServerTestTask, ConfirmationAndAuthorizationReasons) {
    const auto publication = [](std::function<void(Json&)> change) {
        return answer_kind(Kind::SetServerTestPublication, [change](ServerTestHarness& h) {
            Json j = h.service->intent("connected");
            j["publish_allowed"] = true;
            j["permission_generation"] = 5;
            change(j);
            return j;
        });
    };
    const std::vector<ReasonCase> cases{
        {"status refused", answer_kind(Kind::GetServerTest, [](ServerTestHarness&) { return Json::object(); }, 404),
         "Server test access was denied or expired."},
        {"status not ready",
         answer_kind(Kind::GetServerTest,
                     [](ServerTestHarness& h) {
                         Json j = h.service->intent("connected");
                         j["echo_ready"] = false;
                         return j;
                     }),
         "Server audio test failed. Audio stopped."},
        {"connected without a permission generation",
         answer_kind(Kind::GetServerTest,
                     [](ServerTestHarness& h) {
                         Json j = h.service->intent("connected");
                         j.erase("permission_generation");
                         return j;
                     }),
         "Server test cancelled before admission"},
        {"publication refused", answer_kind(Kind::SetServerTestPublication, [](ServerTestHarness&) { return Json(); }, 403),
         "Server did not authorize test microphone publication."},
        {"publication not allowed", publication([](Json& j) { j["publish_allowed"] = false; }),
         "Server did not authorize test microphone publication."},
        {"permission generation not moved on", publication([](Json& j) { j["permission_generation"] = 4; }),
         "Server did not authorize test microphone publication."},
        {"permission generation skipped", publication([](Json& j) { j["permission_generation"] = 6; }),
         "Server did not authorize test microphone publication."},
        {"a later connection", publication([](Json& j) { j["connection_generation"] = 2; }),
         "Server did not authorize test microphone publication."},
        {"publish never answers", [](ServerTestHarness& h) { h.rooms->gates().hold(rtc::FakeOp::Publish); },
         "Test microphone publication timed out"},
        {"publish refused",
         [](ServerTestHarness& h) { h.rooms->gates().refuse(rtc::FakeOp::Publish, "The server refused the track."); },
         "Test microphone publication failed"},
    };
    for (const ReasonCase& c : cases) expect_reason(c);
}

TEST(ServerTestTask, TheStatusPollWaitsForTheFirstConnection) {
    ServerTestHarness h;
    std::atomic<int> polls{0};
    h.service->answer(Kind::GetServerTest, [&](const MediaRequest&) {
        const int n = ++polls;
        Json j = h.service->intent(n == 1 ? "connecting" : "connected");
        if (n == 2) j["connection_generation"] = 2;
        return std::optional<MediaReply>(reply(200, j));
    });
    h.start();
    ASSERT_TRUE(h.pump_until([&] { return h.status().text == server_test_live_text; }));
    EXPECT_EQ(polls.load(), 3) << "connecting, then a later connection, then the first connection";
}

TEST(ServerTestTask, TheAudioWorkersFailureTextEndsTheTest) {
    ServerTestHarness h;
    h.environment.audio = [](std::shared_ptr<std::atomic<std::uint64_t>>) {
        auto audio = std::make_shared<testing::FakeTestAudio>();
        audio->on_switch([](bool input, bool) -> Status {
            if (input) return fail("Audio operation timed out while opening the microphone");
            return {};
        });
        return audio;
    };
    h.start();
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(h.status().text, "Audio operation timed out while opening the microphone" + confirmed);
}

// ---- running ----

// Starts a test and waits until the microphone is live.
void start_live(ServerTestHarness& h) {
    h.start();
    ASSERT_TRUE(h.pump_until([&] { return h.status().text == server_test_live_text; }));
}

std::string test_publication(const rtc::FakeRoom& room) {
    for (const rtc::LocalPublication& p : room.local_publications()) {
        if (p.name == server_test_track_name) return p.sid;
    }
    return {};
}

TEST(ServerTestTask, TheEchoPlaysAndTheMicrophoneIsUploaded) {
    ServerTestHarness h;
    start_live(h);
    const auto room = h.room();
    ASSERT_TRUE(room);
    EXPECT_FALSE(room->options().auto_subscribe);
    EXPECT_EQ(h.rooms->tokens(), std::vector<std::string>{"room-token"});
    const std::string sid = test_publication(*room);
    ASSERT_FALSE(sid.empty());
    EXPECT_EQ(room->publication(sid)->options.source, rtc::TrackSource::Microphone);
    EXPECT_EQ(h.audio()->calls().front(), "select mic-1 out-1");

    const std::uint64_t run = h.run_id();
    const std::uint64_t generation = h.audio()->stream_generation();
    h.audio()->capture(1, generation - 1, run, h.clock);  // an earlier stream
    h.audio()->capture(2, generation, run, h.clock, 100ms);  // too old
    h.audio()->capture(3, generation, run - 1, h.clock);  // stamped for another run
    h.audio()->capture(4, generation, run, h.clock);
    ASSERT_TRUE(h.pump_until([&] { return room->captured_audio(sid).size() >= 480; }, 1ms));
    EXPECT_EQ(room->captured_audio(sid), std::vector<std::int16_t>(480, 4));

    h.audio()->set_level(0.25f);
    ASSERT_TRUE(h.pump_until([&] { return h.status().level == 0.25f; }));

    const auto echo = room->remote_track("TR_echo_t1");
    ASSERT_TRUE(echo) << "the announced echo track is subscribed";
    const std::vector<std::int16_t> tone(480, 900);
    ASSERT_TRUE(h.pump_until([&] {
        echo->deliver_audio(tone, 48000, 1);
        return h.status().receiving;
    }));
    EXPECT_EQ(h.status().text, server_test_receiving_text);
    EXPECT_EQ(h.audio()->returned().front(), 900);

    const int stops = h.audio()->stops();
    stop_server_audio_test(h.test);
    EXPECT_GT(h.audio()->stops(), stops) << "a stop silences the test at once";
    EXPECT_FALSE(h.status().receiving);
    EXPECT_EQ(h.status().level, 0.0f);
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(h.status().text, "Server test stopped or deadline reached." + confirmed);
    EXPECT_TRUE(room->closed());
    EXPECT_EQ(h.stop_threads.load(), 0) << "the test thread deletes the test itself";
    EXPECT_EQ(h.audio()->calls().back(), "switch -- " + std::to_string(h.run_id()));
}

// The playing thread can be inside a returned block, past its look at the run, when the test
// stops: the block it was playing must not turn the ended test back to receiving.
TEST(ServerTestTask, ABlockOnItsWayWhenTheTestStopsLeavesTheEndsStatus) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool open = false;
        void let_go() {
            {
                std::lock_guard lock(mutex);
                open = true;
            }
            changed.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    ServerTestHarness h;
    start_live(h);
    const auto echo = h.room()->remote_track("TR_echo_t1");
    ASSERT_TRUE(echo);
    h.audio()->on_play_returned([gate] {
        std::unique_lock lock(gate->mutex);
        gate->inside = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
    });
    // Whatever happens below, the held thread is let go before the harness joins it.
    const std::shared_ptr<void> let_go(nullptr, [gate](void*) { gate->let_go(); });
    const std::vector<std::int16_t> tone(480, 900);
    ASSERT_TRUE(h.pump_until([&] {
        echo->deliver_audio(tone, 48000, 1);
        std::lock_guard lock(gate->mutex);
        return gate->inside;
    }));

    stop_server_audio_test(h.test);
    const std::string ended = "Server test stopped or deadline reached." + confirmed;
    ASSERT_TRUE(h.pump_until([&] { return h.status().text == ended; }));
    gate->let_go();
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(h.status().text, ended);
    EXPECT_FALSE(h.status().receiving);
}

TEST(ServerTestTask, AMicrophoneQueueThatFellBehindCatchesUp) {
    ServerTestHarness h;
    start_live(h);
    const auto room = h.room();
    const std::string sid = test_publication(*room);
    const std::uint64_t run = h.run_id();
    const std::uint64_t generation = h.audio()->stream_generation();
    for (int i = 0; i < 7; ++i) h.audio()->capture(1, generation, run, h.clock, 100ms);
    // One frame a tick, as the microphone gives them: the stale ones must not hold the fresh back.
    for (int i = 0; i < 100 && room->captured_audio(sid).empty(); ++i) {
        h.audio()->capture(2, generation, run, h.clock);
        h.clock.advance(10ms);
        std::this_thread::sleep_for(3ms);
    }
    const std::vector<std::int16_t> uploaded = room->captured_audio(sid);
    ASSERT_FALSE(uploaded.empty());
    EXPECT_EQ(std::count(uploaded.begin(), uploaded.end(), 1), 0) << "nothing stale is sent";
}

TEST(ServerTestTask, RoomEventsThatEndTheTest) {
    const auto ended = "Server test connection ended. No automatic reconnect.";
    struct Case {
        const char* name;
        std::function<void(rtc::FakeRoom&)> event;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"echo unpublished", [](rtc::FakeRoom& r) { r.unpublish_remote("echo.worker.t1", "TR_echo_t1"); }, ended},
        {"echo left", [](rtc::FakeRoom& r) { r.remove_participant("echo.worker.t1"); }, ended},
        {"reconnecting", [](rtc::FakeRoom& r) { r.reconnecting(); }, ended},
        {"disconnected", [](rtc::FakeRoom& r) { r.disconnect(rtc::DisconnectCause::ServerLeave, "Removed."); }, ended},
        {"a foreign track",
         [](rtc::FakeRoom& r) {
             rtc::RemoteParticipant other;
             other.identity = "voice.stranger";
             rtc::TrackPublication t;
             t.sid = "TR_other";
             t.source = rtc::TrackSource::Microphone;
             other.tracks.push_back(t);
             r.add_participant(other);
         },
         "Unexpected server test track."},
        {"a second echo track",
         [](rtc::FakeRoom& r) {
             rtc::TrackPublication t;
             t.sid = "TR_echo_2";
             t.source = rtc::TrackSource::Microphone;
             r.publish_remote("echo.worker.t1", t);
         },
         "Unexpected server test track."},
        {"an echo video",
         [](rtc::FakeRoom& r) {
             rtc::TrackPublication t;
             t.sid = "TR_echo_t1_video";
             t.kind = rtc::TrackKind::Video;
             t.source = rtc::TrackSource::Camera;
             r.publish_remote("echo.worker.t1", t);
         },
         "Unexpected server test track."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerTestHarness h;
        start_live(h);
        c.event(*h.room());
        ASSERT_TRUE(h.run_to_end());
        EXPECT_EQ(h.status().text, c.reason + confirmed);
    }
}

TEST(ServerTestTask, ReturnedFramesOfAnotherShapeEndTheTest) {
    ServerTestRun run;
    run.shared = std::make_shared<ServerTestShared>();
    run.audio = std::make_shared<testing::FakeTestAudio>();
    ASSERT_TRUE(run.audio->switch_streams(true, true, run.run_id));
    struct Case {
        std::size_t samples;
        int rate;
        int channels;
        bool plays;
    };
    const std::vector<Case> cases{{4800, 48000, 1, true}, {500, 48000, 1, true},   {4801, 48000, 1, false},
                                  {480, 44100, 1, false}, {960, 48000, 2, false}};
    for (const Case& c : cases) {
        rtc::AudioFrame frame;
        frame.samples.assign(c.samples, 7);
        frame.sample_rate = c.rate;
        frame.channels = c.channels;
        EXPECT_EQ(play_returned_frame(run, frame), c.plays) << c.samples << " at " << c.rate << "/" << c.channels;
    }
    auto* audio = static_cast<testing::FakeTestAudio*>(run.audio.get());
    EXPECT_EQ(audio->returned().size(), 4800u) << "a block of 500 samples is not whole frames";
    run.audio->stop_test_audio();
    rtc::AudioFrame frame;
    frame.samples.assign(480, 7);
    EXPECT_FALSE(play_returned_frame(run, frame)) << "the test output is off";
}

// ---- time limits and the lease ----

TEST(ServerTestLimits, WhatEndsARunningTest) {
    struct Case {
        const char* name;
        std::function<void(ServerTestHarness&)> arrange;  // before the start
        std::function<void(ServerTestHarness&)> act;      // once live
        std::chrono::milliseconds earliest;               // of the clock after the start
        std::chrono::milliseconds latest;
    };
    const auto lease_body = [](std::function<void(Json&)> change) {
        return [change](ServerTestHarness& h) {
            h.service->answer(Kind::RenewServerTestLease, [&h, change](const MediaRequest&) {
                Json j = h.service->intent("connected");
                j["publish_allowed"] = true;
                j["permission_generation"] = 5;
                change(j);
                return std::optional<MediaReply>(reply(200, j));
            });
        };
    };
    const auto nothing = [](ServerTestHarness&) {};
    const std::vector<Case> cases{
        {"the test deadline", nothing, nothing, 19700ms, 19900ms},
        {"an unanswered renewal lets the lease pass",
         [](ServerTestHarness& h) { h.service->answer(Kind::RenewServerTestLease, never_answer()); }, nothing, 5700ms,
         5900ms},
        {"a renewal without expiry", lease_body([](Json& j) { j.erase("expiresAt"); }), nothing, 1900ms, 2300ms},
        {"a renewal on another permission", lease_body([](Json& j) { j["permission_generation"] = 6; }), nothing,
         1900ms, 2300ms},
        {"the audio fails", nothing, [](ServerTestHarness& h) { h.audio()->set_failed(); }, 0ms, 1000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerTestHarness h;
        c.arrange(h);
        // A working start needs no time to pass: the clock stands still until the test is live,
        // then goes to each bound and stops there, so a test thread that a busy machine holds up
        // finds the clock where the bound is, never past it.
        const auto started = h.clock.now();
        const auto real_wait = [](const std::function<bool()>& done) {
            const auto give_up = std::chrono::steady_clock::now() + 20s;  // a bound only
            while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
            return done();
        };
        h.start();
        ASSERT_TRUE(real_wait([&] { return h.status().text == server_test_live_text; })) << h.status().text;
        ASSERT_EQ(h.clock.now(), started);
        c.act(h);
        const auto ended = [&] { return h.status().text.starts_with("Server test stopped or deadline reached."); };
        const auto move_clock_to = [&](std::chrono::steady_clock::time_point until) {
            while (h.clock.now() < until) {
                h.clock.advance(std::min<std::chrono::steady_clock::duration>(10ms, until - h.clock.now()));
                std::this_thread::sleep_for(2ms);
            }
        };
        if (c.earliest > 0ms) {
            move_clock_to(started + c.earliest);
            EXPECT_FALSE(ended()) << "ended before " << c.earliest.count() << " ms";
        }
        move_clock_to(started + c.latest);
        ASSERT_TRUE(real_wait(ended)) << "still running at " << c.latest.count() << " ms: " << h.status().text;
        ASSERT_TRUE(h.run_to_end());
        EXPECT_EQ(h.status().text, "Server test stopped or deadline reached." + confirmed);
    }
}

TEST(ServerTestLimits, RenewalsCountUpAndBeforeAdmissionAcceptAnUnpublishedLease) {
    ServerTestHarness h;
    // The status poll holds the test before admission while the renewals run.
    h.service->answer(Kind::GetServerTest, [&](const MediaRequest&) {
        return std::optional<MediaReply>(reply(200, h.service->intent("connecting")));
    });
    h.service->answer(Kind::RenewServerTestLease, [&](const MediaRequest&) {
        return std::optional<MediaReply>(reply(200, h.service->intent("connected")));  // publish_allowed false
    });
    h.start();
    ASSERT_TRUE(h.pump_until([&] { return h.service->requests_of(Kind::RenewServerTestLease).size() >= 4; }));
    EXPECT_TRUE(h.busy()) << "the lease stayed alive past its first 5.75 s";
    const auto renewals = h.service->requests_of(Kind::RenewServerTestLease);
    for (std::size_t i = 0; i < renewals.size(); ++i) EXPECT_EQ(renewals[i].sequence, i + 1);
}

TEST(ServerTestLimits, AStopDuringARenewalLeavesNoLeaseText) {
    ServerTestHarness h;
    std::atomic<bool> renewal_waiting{false};
    h.service->answer(Kind::RenewServerTestLease, [&](const MediaRequest&) {
        renewal_waiting = true;
        return std::optional<MediaReply>();
    });
    start_live(h);
    ASSERT_TRUE(h.pump_until([&] { return renewal_waiting.load(); }));
    stop_server_audio_test(h.test);
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(h.status().text, "Server test stopped or deadline reached." + confirmed);
}

TEST(ServerTestLimits, ARefusedRenewalEndsTheTestBeforeAdmission) {
    ServerTestHarness h;
    h.service->answer(Kind::RenewServerTestLease, answer_with(404, Json::object()));
    h.service->answer(Kind::GetServerTest, [&](const MediaRequest&) {
        return std::optional<MediaReply>(reply(200, h.service->intent("connecting")));
    });
    h.start();
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(h.status().text, "Server test cancelled before admission" + confirmed);
    EXPECT_EQ(h.service->requests_of(Kind::RenewServerTestLease).size(), 1u);
}

// ---- clean-up ----

TEST(ServerTestCleanup, TheDeleteIsRetriedUntilConfirmed) {
    ServerTestHarness h;
    std::atomic<int> deletes{0};
    h.service->answer(Kind::DeleteServerTest, [&](const MediaRequest&) {
        return std::optional<MediaReply>(reply(++deletes <= 3 ? 500 : 204));
    });
    h.service->answer(Kind::CreateServerTest, create_changed(h, [](Json& j) { j.erase("echo_peer"); }));
    h.start();
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(deletes.load(), 4);
    EXPECT_EQ(h.status().text, "Missing server echo peer" + confirmed);
    EXPECT_FALSE(h.status().active);
}

TEST(ServerTestCleanup, AnUnconfirmedDeleteIsRetriedByTheNextStop) {
    ServerTestHarness h;
    h.service->answer(Kind::DeleteServerTest, never_answer());
    h.service->answer(Kind::CreateServerTest, create_changed(h, [](Json& j) { j.erase("echo_peer"); }));
    h.start();
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(h.status().text, server_test_unconfirmed_text);
    EXPECT_TRUE(h.status().active);
    EXPECT_EQ(h.status().intent_id, "t1");
    EXPECT_FALSE(h.busy());

    h.service->answer(Kind::DeleteServerTest, never_answer());
    std::atomic<bool> confirm{false};
    h.service->answer(Kind::DeleteServerTest, [&](const MediaRequest&) {
        return confirm ? std::optional<MediaReply>(reply(204)) : std::optional<MediaReply>();
    });
    stop_server_audio_test(h.test);
    stop_server_audio_test(h.test);
    EXPECT_EQ(h.stop_threads.load(), 1) << "a second stop while confirming starts no second thread";
    ASSERT_TRUE(h.pump_until([&] { return h.status().text.ends_with(server_test_cleanup_piece); }));
    EXPECT_EQ(h.status().text, std::string(server_test_unconfirmed_text) + std::string(server_test_cleanup_piece));
    confirm = true;
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(h.status().text, std::string(server_test_unconfirmed_text) + confirmed);
    EXPECT_FALSE(h.status().active);
    EXPECT_FALSE(h.status().intent_id);
}

TEST(ServerTestCleanup, ATestTheServiceNoLongerKnowsStaysUnconfirmed) {
    ServerTestHarness h;
    h.service->answer(Kind::DeleteServerTest, answer_with(404, nullptr));
    h.service->answer(Kind::CreateServerTest, create_changed(h, [](Json& j) { j.erase("echo_peer"); }));
    h.start();
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(h.status().text, "Local audio off. Test no longer accessible; remote cleanup could not be confirmed.");
    EXPECT_FALSE(h.status().active);
    EXPECT_TRUE(h.status().cleanup_unconfirmed);
    close_server_audio_test(h.test);
    EXPECT_FALSE(server_audio_test_settled(h.test)) << "the close sequence runs into its deadline";
}

TEST(ServerTestCleanup, AClosedHandleIsSettledOnceTheTestIsReleased) {
    ServerTestHarness h;
    start_live(h);
    close_server_audio_test(h.test);
    EXPECT_FALSE(server_audio_test_settled(h.test));
    ASSERT_TRUE(h.run_to_end());
    EXPECT_TRUE(server_audio_test_settled(h.test));
    h.start();
    EXPECT_FALSE(h.busy()) << "no start after closing";
}

TEST(ServerTestCleanup, LocalCleanupFailuresLeaveCleanupUnconfirmed) {
    struct Case {
        const char* name;
        std::function<void(ServerTestHarness&)> act;
    };
    const std::vector<Case> cases{
        {"the streams do not confirm they are off",
         [](ServerTestHarness& h) {
             h.audio()->on_switch([](bool input, bool output) -> Status {
                 if (!input && !output) return fail("Audio operation timed out while closing the microphone");
                 return {};
             });
         }},
        {"the room does not close", [](ServerTestHarness& h) { h.rooms->gates().hold(rtc::FakeOp::Close); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerTestHarness h;
        start_live(h);
        c.act(h);
        stop_server_audio_test(h.test);
        ASSERT_TRUE(h.run_to_end());
        EXPECT_TRUE(h.status().cleanup_unconfirmed);
        EXPECT_EQ(h.status().text, "Server test stopped or deadline reached." + confirmed) << "the clean-up goes on";
        h.rooms->gates().release(rtc::FakeOp::Close);
    }
}

TEST(ServerTestCleanup, AnUnexpectedFailureResetsTheStatus) {
    ServerTestHarness h;
    h.environment.audio = [](std::shared_ptr<std::atomic<std::uint64_t>>) {
        auto audio = std::make_shared<testing::FakeTestAudio>();
        audio->on_switch([](bool, bool) -> Status { throw std::runtime_error("broken"); });
        return audio;
    };
    h.start();
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(h.status().text, server_test_unexpected_stop_text);
    EXPECT_TRUE(h.status().cleanup_unconfirmed);
    EXPECT_FALSE(h.status().active);
    EXPECT_FALSE(h.status().intent_id);
    EXPECT_TRUE(h.service->requests_of(Kind::DeleteServerTest).empty()) << "the server's test is left to expire";
    std::lock_guard lock(h.test.shared->audio_mutex);
    EXPECT_FALSE(h.test.shared->running_audio);
}

}  // namespace
}  // namespace yurn::voice
