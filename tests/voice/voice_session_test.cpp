// The voice session on the fake room, a scripted audio side and a manual clock: every answer of
// the service is given by the test, every wait for the room takes its limit on the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "rtc/fake_room.hpp"
#include "service/media_api.hpp"
#include "voice/fake_voice_audio.hpp"
#include "voice/voice_session.hpp"

namespace {

using namespace yurn;
using namespace yurn::voice;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::int64_t kNow = 1'800'000'000'000;

rtc::TrackPublication publication(std::string sid, std::string name, rtc::TrackKind kind, rtc::TrackSource source) {
    rtc::TrackPublication track;
    track.sid = std::move(sid);
    track.name = std::move(name);
    track.kind = kind;
    track.source = source;
    return track;
}
constexpr std::string_view kToken = "tok-4b1d-secret";
constexpr std::string_view kUrl = "wss://voice.trusted.example/";

json grant_answer(std::string intent = "intent-1") {
    return json{{"intent_id", intent},
                {"expiresAt", kNow + 60'000},
                {"grant",
                 {{"signaling_url", kUrl}, {"token", kToken}, {"entry_muted", true}, {"expiresAt", kNow + 30'000}}}};
}

struct VoiceSessionTest : testing::Test {
    VoiceSessionTest() {
        commands = connect_voice_session(voice);
        auto media_channel = make_channel<MediaRequest>();
        media = std::move(media_channel.receiver);
        VoiceSessionInputs inputs;
        inputs.shared = voice.shared;
        inputs.self = voice.commands;
        inputs.media = std::move(media_channel.sender);
        inputs.rooms = rooms;
        inputs.audio = std::make_unique<FakeAudio>(audio);
        inputs.clock = &clock;
        inputs.waiter = &waiter;
        inputs.trusted_signaling_url = [](std::string_view url) { return url == kUrl; };
        inputs.error_line = [this](std::string_view line) { errors.emplace_back(line); };
        session = std::make_unique<VoiceSession>(std::move(inputs));
    }
    ~VoiceSessionTest() override {
        session.reset();
    }

    void pump() {
        for (auto got = commands.try_recv(); got.has_value(); got = commands.try_recv()) {
            session->handle(std::move(got.value));
        }
        while (session->handle_room_event()) {
        }
    }
    std::vector<MediaRequest> sent() {
        std::vector<MediaRequest> out;
        for (auto got = media.try_recv(); got.has_value(); got = media.try_recv()) out.push_back(std::move(*got.value));
        return out;
    }
    // The one request of that kind sent since the last look.
    MediaRequest expect_one(MediaRequestKind kind) {
        std::vector<MediaRequest> all = sent();
        std::vector<MediaRequest> of_kind;
        for (auto& r : all) {
            if (r.kind == static_cast<std::uint8_t>(kind)) of_kind.push_back(r);
        }
        EXPECT_EQ(of_kind.size(), 1u) << "kind " << int(kind) << " among " << all.size();
        return of_kind.empty() ? MediaRequest{} : of_kind.front();
    }
    void answer(const MediaRequest& request, std::uint16_t status, json body = nullptr) {
        session->handle(VoiceCommand{voice_command::MediaReply{MediaReply{request.id, status, std::move(body)}, 0}});
        pump();
    }
    VoiceStatus status() { return voice_status_snapshot(voice); }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            clock.advance(voice_tick_period);
            session->tick();
        }
    }

    // Joins and answers until the room is connected, not yet confirmed.
    void join_connected(bool muted = true, bool deafened = false) {
        join_voice(voice, "yurn-1", muted, deafened);
        pump();
        answer(expect_one(MediaRequestKind::CreateVoiceIntent), 201, grant_answer());
        ASSERT_TRUE(session->room_held());
    }
    // ... and confirmed by the service.
    void join_confirmed(bool muted = true) {
        join_connected(muted);
        tick();
        answer(expect_one(MediaRequestKind::GetVoiceIntent), 200, json{{"state", "connected"}});
    }
    // Ticks n times, answering every status poll "connected"; returns the other requests.
    std::vector<MediaRequest> run_for(int n) {
        std::vector<MediaRequest> others;
        for (int i = 0; i < n; ++i) {
            tick();
            for (MediaRequest& r : sent()) {
                if (r.kind == static_cast<std::uint8_t>(MediaRequestKind::GetVoiceIntent)) {
                    answer(r, 200, json{{"state", "connected"}});
                } else {
                    others.push_back(std::move(r));
                }
            }
        }
        return others;
    }
    static std::vector<MediaRequest> of_kind(const std::vector<MediaRequest>& all, MediaRequestKind kind) {
        std::vector<MediaRequest> out;
        for (const MediaRequest& r : all) {
            if (r.kind == static_cast<std::uint8_t>(kind)) out.push_back(r);
        }
        return out;
    }
    void unmute_live() {
        unmute_voice(voice);
        pump();
        answer(expect_one(MediaRequestKind::SetVoicePublication), 200, json{{"publish_allowed", true}});
    }

    ManualClock clock{kNow};
    ManualStepWaiter waiter{clock};
    std::shared_ptr<rtc::FakeRoomService> rooms = std::make_shared<rtc::FakeRoomService>();
    std::shared_ptr<FakeAudio::Record> audio = std::make_shared<FakeAudio::Record>();
    VoiceController voice;
    Receiver<VoiceCommand> commands = make_channel<VoiceCommand>().receiver;
    Receiver<MediaRequest> media = make_channel<MediaRequest>().receiver;
    std::vector<std::string> errors;
    std::unique_ptr<VoiceSession> session;
};

TEST_F(VoiceSessionTest, JoinRequestsAccessConnectsAndIsConfirmed) {
    EXPECT_EQ(audio->mixer_word, 403u);
    join_voice(voice, "yurn-1", true, false);
    pump();
    EXPECT_EQ(status().status, "Requesting voice access\u2026");
    EXPECT_TRUE(status().in_voice);
    const MediaRequest create = expect_one(MediaRequestKind::CreateVoiceIntent);
    EXPECT_EQ(create.yurn_id, "yurn-1");
    EXPECT_EQ(create.request_id.size(), 36u);
    EXPECT_LT(create.id, std::uint64_t{1} << 61);

    answer(create, 201, grant_answer());
    EXPECT_EQ(status().status, "Connecting to voice\u2026");
    ASSERT_EQ(rooms->tokens().size(), 1u);
    EXPECT_EQ(rooms->tokens()[0], kToken);
    EXPECT_TRUE(rooms->last_room()->options().auto_subscribe);

    // The first status poll goes out on the next tick; a "connected" answer confirms.
    tick();
    const MediaRequest poll = expect_one(MediaRequestKind::GetVoiceIntent);
    EXPECT_EQ(poll.intent_id, "intent-1");
    answer(poll, 200, json{{"state", "connected"}});
    EXPECT_EQ(status().status, "Connected \u00b7 microphone muted");
    EXPECT_TRUE(status().connected);
    EXPECT_EQ(audio->calls.back(), "configure -/out");
    EXPECT_TRUE(voice.shared->publish_gate.load());
}

TEST_F(VoiceSessionTest, RefusedIntentRequestsSayWhy) {
    const std::vector<std::pair<std::uint16_t, std::string>> cases = {
        {401, "Voice access expired; retry after session renewal."},
        {404, "This server does not support voice."},
        {409, "A voice session already exists or cannot be joined yet."},
        {503, "Voice is temporarily unavailable. Please try again shortly."},
        {500, "Could not join voice. Audio remains off."},
    };
    for (const auto& [code, text] : cases) {
        join_voice(voice, "yurn-1", true, false);
        pump();
        answer(expect_one(MediaRequestKind::CreateVoiceIntent), code);
        EXPECT_EQ(status().status, text) << code;
        EXPECT_FALSE(status().in_voice) << code;
    }
}

TEST_F(VoiceSessionTest, AnUnknownOutcomeIsRetriedOnceWithTheSameKey) {
    join_voice(voice, "yurn-1", true, false);
    pump();
    const MediaRequest first = expect_one(MediaRequestKind::CreateVoiceIntent);
    answer(first, 502);
    const MediaRequest second = expect_one(MediaRequestKind::CreateVoiceIntent);
    EXPECT_EQ(second.request_id, first.request_id);
    EXPECT_NE(second.id, first.id);
    answer(second, 0);
    EXPECT_TRUE(sent().empty());  // at most twice per join
    EXPECT_EQ(status().status, "Could not join voice. Audio remains off.");
}

TEST_F(VoiceSessionTest, IntentIdsThatCannotNameAPathAreMissing) {
    for (const json& id : {json(""), json("."), json(".."), json(7), json()}) {
        join_voice(voice, "yurn-1", true, false);
        pump();
        json body = grant_answer();
        body["intent_id"] = id;
        answer(expect_one(MediaRequestKind::CreateVoiceIntent), 200, body);
        EXPECT_EQ(status().status, "Invalid voice intent response. Audio remains off.") << id;
        EXPECT_FALSE(status().in_voice);
        EXPECT_FALSE(session->intent_id());
        EXPECT_TRUE(sent().empty()) << "nothing is sent for " << id;
    }
    EXPECT_TRUE(rooms->rooms().empty());
}

TEST_F(VoiceSessionTest, GrantChecksRejectAndReleaseTheIntent) {
    const std::vector<std::pair<std::string, std::function<void(json&)>>> cases = {
        {"empty token", [](json& b) { b["grant"]["token"] = ""; }},
        {"token over 16384 bytes", [](json& b) { b["grant"]["token"] = std::string(16385, 'a'); }},
        {"untrusted url", [](json& b) { b["grant"]["signaling_url"] = "wss://elsewhere.example/"; }},
        {"missing url", [](json& b) { b["grant"].erase("signaling_url"); }},
        {"entry not muted", [](json& b) { b["grant"]["entry_muted"] = false; }},
        {"entry_muted missing", [](json& b) { b["grant"].erase("entry_muted"); }},
        {"intent expired", [](json& b) { b["expiresAt"] = kNow; }},
        {"grant expired", [](json& b) { b["grant"]["expiresAt"] = kNow - 1; }},
        {"grant outlives intent", [](json& b) { b["grant"]["expiresAt"] = kNow + 90'000; }},
        {"grant missing", [](json& b) { b.erase("grant"); }},
    };
    int n = 0;
    for (const auto& [name, change] : cases) {
        const std::string intent = "intent-" + std::to_string(++n);
        join_voice(voice, "yurn-1", true, false);
        pump();
        json body = grant_answer(intent);
        change(body);
        answer(expect_one(MediaRequestKind::CreateVoiceIntent), 200, body);
        EXPECT_EQ(status().status, "Voice grant rejected. Audio remains off.") << name;
        const MediaRequest leave = expect_one(MediaRequestKind::DeleteVoiceIntent);
        EXPECT_EQ(leave.intent_id, intent) << name;
        answer(leave, 204);
        EXPECT_FALSE(session->intent_id()) << name;
    }
    EXPECT_TRUE(rooms->rooms().empty());
}

TEST_F(VoiceSessionTest, ATokenOfExactlyTheLimitIsAccepted) {
    join_voice(voice, "yurn-1", true, false);
    pump();
    json body = grant_answer();
    body["grant"]["token"] = std::string(voice_token_limit, 't');
    answer(expect_one(MediaRequestKind::CreateVoiceIntent), 200, body);
    EXPECT_EQ(status().status, "Connecting to voice\u2026");
}

TEST_F(VoiceSessionTest, AConnectThatTakesLongerThan15SecondsFailsAndReleasesTheIntent) {
    rooms->gates().hold(rtc::FakeOp::Connect);
    join_voice(voice, "yurn-1", true, false);
    pump();
    const auto before = clock.now();
    answer(expect_one(MediaRequestKind::CreateVoiceIntent), 200, grant_answer());
    EXPECT_EQ(clock.now() - before, voice_connect_limit);
    EXPECT_EQ(status().status, "Media connection failed. Audio remains off.");
    EXPECT_EQ(expect_one(MediaRequestKind::DeleteVoiceIntent).intent_id, "intent-1");
    EXPECT_FALSE(session->room_held());

    rooms->gates().refuse(rtc::FakeOp::Connect, "refused");
    rooms->gates().release(rtc::FakeOp::Connect);
}

TEST_F(VoiceSessionTest, AStaleJoinAnswerReleasesItsIntentAtOnce) {
    join_voice(voice, "yurn-1", true, false);
    pump();
    const MediaRequest create = expect_one(MediaRequestKind::CreateVoiceIntent);
    leave_voice(voice);
    pump();
    EXPECT_TRUE(sent().empty());  // nothing to release yet
    answer(create, 200, grant_answer("late"));
    EXPECT_EQ(expect_one(MediaRequestKind::DeleteVoiceIntent).intent_id, "late");
    EXPECT_TRUE(rooms->rooms().empty());
}

TEST_F(VoiceSessionTest, ASecondJoinWhileConnectedIsRefused) {
    join_connected();
    join_voice(voice, "yurn-2", true, false);
    pump();
    EXPECT_EQ(status().status, "Leave the current voice connection first.");
    EXPECT_TRUE(session->room_held());
}

TEST_F(VoiceSessionTest, StatusPollsWaitForTheirAnswerAndComeAtMostEverySecond) {
    join_connected();
    tick();
    const MediaRequest poll = expect_one(MediaRequestKind::GetVoiceIntent);
    tick(30);
    EXPECT_TRUE(sent().empty());  // one pending poll holds back the next
    answer(poll, 200, json{{"state", "joining"}});
    tick();
    answer(expect_one(MediaRequestKind::GetVoiceIntent), 200, json{{"state", "joining"}});
    tick(10);
    EXPECT_TRUE(sent().empty());  // more than 1 s must have passed
    tick();
    expect_one(MediaRequestKind::GetVoiceIntent);
}

TEST_F(VoiceSessionTest, ADeferredUnmuteAsksForPublicationOnceConfirmed) {
    join_confirmed(/*muted=*/false);
    EXPECT_EQ(status().status, "Enabling microphone\u2026");
    const MediaRequest publication = expect_one(MediaRequestKind::SetVoicePublication);
    EXPECT_TRUE(publication.publish_allowed);
    EXPECT_EQ(publication.sequence, 1u);
    answer(publication, 200, json{{"publish_allowed", true}});
    EXPECT_EQ(status().status, "Connected \u00b7 waiting for microphone input");
    EXPECT_FALSE(status().microphone_muted);
    EXPECT_TRUE(audio->capturing);
    const auto published = rooms->last_room()->local_publications();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, "microphone");
    EXPECT_EQ(published[0].source, rtc::TrackSource::Microphone);
}

TEST_F(VoiceSessionTest, TheStatusFollowsTheMicrophoneAndMuteSaysMuted) {
    join_confirmed();
    unmute_live();
    audio->reading = MicrophoneReading{true, 0.5f, true, true};
    tick();
    EXPECT_EQ(status().status, "Connected \u00b7 microphone on");
    EXPECT_TRUE(status().speaking);
    EXPECT_FLOAT_EQ(status().input_peak, 0.5f);

    mute_voice(voice);
    pump();
    tick();
    EXPECT_EQ(status().status, "Connected \u00b7 microphone muted");
    EXPECT_TRUE(status().microphone_muted);
    EXPECT_FALSE(status().capture);
    EXPECT_FALSE(status().speaking);
    EXPECT_FALSE(audio->capturing);
    EXPECT_TRUE(rooms->last_room()->local_publications().empty());
    const MediaRequest off = expect_one(MediaRequestKind::SetVoicePublication);
    EXPECT_FALSE(off.publish_allowed);
}

TEST_F(VoiceSessionTest, NoMicrophoneInputIsFlaggedAfter8SecondsUntilInputArrives) {
    join_confirmed();
    unmute_live();
    run_for(80);  // the watch starts at the first tick
    EXPECT_FALSE(status().no_input_detected);
    run_for(1);
    EXPECT_TRUE(status().no_input_detected);
    EXPECT_EQ(status().status, "Connected \u00b7 waiting for microphone input");
    audio->reading = MicrophoneReading{true, 0.1f, true, false};
    tick();
    EXPECT_FALSE(status().no_input_detected);
    EXPECT_EQ(status().status, "Connected \u00b7 microphone on");
}

TEST_F(VoiceSessionTest, UnmuteGatesSayWhatHoldsTheMicrophone) {
    unmute_voice(voice);
    pump();
    EXPECT_EQ(status().status, "Microphone stays muted: no active voice session. Leave voice and join again.");

    rooms->gates().hold(rtc::FakeOp::Connect);
    join_voice(voice, "yurn-1", true, false);
    pump();
    answer(expect_one(MediaRequestKind::CreateVoiceIntent), 200, grant_answer());  // connect times out
    sent();
    rooms->gates().refuse(rtc::FakeOp::Connect, "gone");
    rooms->gates().release(rtc::FakeOp::Connect);
    unmute_voice(voice);
    pump();
    EXPECT_EQ(status().status,
              "Microphone stays muted: media connection is not ready. Leave voice and join again.");
}

TEST_F(VoiceSessionTest, UnmuteBeforeConfirmationAndWhileDeafenedIsGated) {
    join_connected();
    unmute_voice(voice);
    pump();
    EXPECT_EQ(status().status,
              "Microphone stays muted: server voice connection is not confirmed. Leave voice and join again.");
    tick();
    answer(expect_one(MediaRequestKind::GetVoiceIntent), 200, json{{"state", "connected"}});
    deafen_voice(voice);
    pump();
    sent();
    unmute_voice(voice);
    pump();
    EXPECT_EQ(status().status, "Microphone stays muted while deafened. Turn off deafen first.");
    EXPECT_TRUE(sent().empty());
}

TEST_F(VoiceSessionTest, PublicationRefusalsKeepTheMicrophoneOff) {
    const std::vector<std::tuple<std::uint16_t, json, std::string>> cases = {
        {0, nullptr, "Could not reach voice server. Microphone stays muted; retry when connected."},
        {401, nullptr, "Voice login expired. Leave voice and rejoin after login renews."},
        {403, nullptr, "Microphone access denied by server. Still muted."},
        {404, nullptr, "Voice session ended. Leave voice and rejoin."},
        {409, json{{"error", "stale_voice_update"}}, "Microphone state changed. Still muted; try unmute again."},
        {409, json{{"error", "other"}}, "Voice connection is not ready. Leave voice and rejoin."},
        {429, nullptr, "Too many audio changes. Microphone stays muted; wait a minute before retrying."},
        {503, nullptr, "Voice service unavailable. Microphone stays muted; try again later."},
        {200, json{{"publish_allowed", false}}, "Voice server did not confirm microphone access. Still muted."},
        {200, json::object(), "Voice server did not confirm microphone access. Still muted."},
        {418, nullptr, "Voice server did not confirm microphone access. Still muted."},
    };
    join_confirmed();
    for (const auto& [code, body, text] : cases) {
        unmute_voice(voice);
        pump();
        answer(expect_one(MediaRequestKind::SetVoicePublication), code, body);
        EXPECT_EQ(status().status, text) << code;
        EXPECT_TRUE(status().microphone_muted);
        EXPECT_FALSE(audio->capturing);
        EXPECT_TRUE(rooms->last_room()->local_publications().empty());
    }
}

TEST_F(VoiceSessionTest, APublicationAnswerOvertakenByMuteIsDropped) {
    join_confirmed();
    unmute_voice(voice);
    pump();
    const MediaRequest on = expect_one(MediaRequestKind::SetVoicePublication);
    mute_voice(voice);
    pump();
    answer(on, 200, json{{"publish_allowed", true}});
    EXPECT_TRUE(rooms->last_room()->local_publications().empty());
    EXPECT_FALSE(audio->capturing);
}

TEST_F(VoiceSessionTest, MicrophoneStartFailuresUndoThePublication) {
    join_confirmed();
    audio->failures.push_back("Device busy");
    unmute_live();
    EXPECT_EQ(status().status, "Microphone could not start: Device busy. Still muted.");
    EXPECT_TRUE(status().audio_recovery_needed);
    EXPECT_TRUE(rooms->last_room()->local_publications().empty());
    EXPECT_FALSE(expect_one(MediaRequestKind::SetVoicePublication).publish_allowed);

    rooms->gates().hold(rtc::FakeOp::Publish);
    unmute_live();
    EXPECT_EQ(status().status, "Microphone publication failed. Still muted.");
    rooms->gates().release(rtc::FakeOp::Publish);  // the late publication is withdrawn
    EXPECT_TRUE(rooms->last_room()->local_publications().empty());
}

TEST_F(VoiceSessionTest, TheRoomWithdrawingTheMicrophoneEndsIt) {
    join_confirmed();
    unmute_live();
    const auto published = rooms->last_room()->local_publications();
    ASSERT_EQ(published.size(), 1u);
    rooms->last_room()->withdraw_local(published[0].sid);
    pump();
    EXPECT_EQ(status().status, "Microphone publication ended. Unmute to request it again.");
    EXPECT_FALSE(audio->capturing);
    EXPECT_TRUE(sent().empty());  // no publication request on its own
}

TEST_F(VoiceSessionTest, CaptureEndingOrADeviceFailureStopsTheMicrophone) {
    join_confirmed();
    unmute_live();
    ASSERT_TRUE(audio->capture_ended);
    audio->capture_ended();
    pump();
    tick();
    EXPECT_EQ(status().status, "Audio device failed. Still in voice; select an audio preset to recover.");
    EXPECT_TRUE(status().audio_recovery_needed);
    EXPECT_TRUE(status().playback);  // capture alone was lost: the output stays
    EXPECT_TRUE(rooms->last_room()->local_publications().empty());
}

TEST_F(VoiceSessionTest, DeafenSilencesAndUndeafenRestoresALiveMicrophone) {
    join_confirmed();
    unmute_live();
    deafen_voice(voice);
    pump();
    EXPECT_TRUE(status().deafened);
    EXPECT_FALSE(status().playback);
    EXPECT_EQ(audio->calls.back(), "configure -/-");
    EXPECT_FALSE(expect_one(MediaRequestKind::SetVoicePublication).publish_allowed);

    undeafen_voice(voice);
    pump();
    EXPECT_FALSE(status().deafened);
    EXPECT_TRUE(expect_one(MediaRequestKind::SetVoicePublication).publish_allowed);

    mute_voice(voice);
    pump();
    deafen_voice(voice);
    pump();
    sent();
    audio->failures.push_back("no output");
    undeafen_voice(voice);
    pump();
    EXPECT_EQ(status().status, "Could not restore output; deafen remains active.");
    EXPECT_TRUE(status().deafened);
    undeafen_voice(voice);
    pump();
    EXPECT_TRUE(sent().empty());  // the microphone was muted before the deafen
}

TEST_F(VoiceSessionTest, VolumesReachTheMixerWord) {
    const std::vector<std::tuple<std::uint16_t, bool, std::uint64_t>> cases = {
        {250, true, 200 * 4 + 2 + 1}, {0, false, 1}, {100, true, 403}};
    for (const auto& [volume, leveling, word] : cases) {
        voice.shared->join_generation.store(voice.shared->join_generation.load());
        session->handle(VoiceCommand{voice_command::SetVolumes{{}, voice.shared->join_generation.load(), volume, leveling}});
        EXPECT_EQ(audio->mixer_word, word);
    }
    session->handle(VoiceCommand{voice_command::SetVolumes{{}, voice.shared->join_generation.load() + 1, 50, false}});
    EXPECT_EQ(audio->mixer_word, 403u);  // an old generation changes nothing
}

TEST_F(VoiceSessionTest, AudioSetupChangesStopTheMicrophone) {
    select_voice_audio_setup(voice, "in-a", "out-a");
    pump();
    EXPECT_EQ(audio->calls.back(), "select in-a out-a");
    EXPECT_EQ(status().status, "Voice trial is not enabled in this build.");  // not in voice: no text

    join_confirmed();
    unmute_live();
    select_voice_audio_setup(voice, "in-b", "out-b");
    pump();
    EXPECT_EQ(status().status, "Audio setup selected. Microphone stays muted.");
    EXPECT_TRUE(status().microphone_muted);
    EXPECT_TRUE(rooms->last_room()->local_publications().empty());

    audio->failures.push_back("No such device");
    select_voice_audio_setup(voice, "in-c", "out-c");
    pump();
    EXPECT_EQ(status().status, "Audio setup failed: No such device. Microphone stays muted.");
    EXPECT_TRUE(status().audio_recovery_needed);
}

TEST_F(VoiceSessionTest, TheServiceEndingTheIntentStopsAndCleansUp) {
    const std::vector<std::tuple<std::uint16_t, json, std::string, std::string>> cases = {
        {200, json{{"state", "revoked"}}, "Voice ended or access was removed. Audio stopped.",
         "Yurn voice stopped: server intent state revoked"},
        {200, json{{"state", "reconnecting"}}, "Voice ended or access was removed. Audio stopped.",
         "Yurn voice stopped: server intent state reconnecting"},
        {403, nullptr, "Voice authorization lost. Audio stopped.",
         "Yurn voice stopped: status request returned HTTP 403"},
    };
    for (const auto& [code, body, text, line] : cases) {
        join_confirmed();
        tick(11);
        errors.clear();
        answer(expect_one(MediaRequestKind::GetVoiceIntent), code, body);
        EXPECT_EQ(status().status, text);
        EXPECT_FALSE(status().connected);
        tick();
        EXPECT_EQ(status().status, "Voice connection stopped. Waiting for call cleanup.");
        EXPECT_EQ(errors, (std::vector<std::string>{line, "Yurn voice cleanup: expired=false, request_timeout=false, forced=true"}));
        EXPECT_FALSE(session->room_held());
        answer(expect_one(MediaRequestKind::DeleteVoiceIntent), 204);
        EXPECT_EQ(status().status, "Voice disconnected. Join voice again to retry.");
        EXPECT_FALSE(status().in_voice);
    }
}

TEST_F(VoiceSessionTest, LeaseRenewalsKeepTheirRhythmAndARefusalStops) {
    join_confirmed();
    EXPECT_TRUE(of_kind(run_for(149), MediaRequestKind::RenewVoiceLease).empty());  // 15.0 s after the join
    const std::vector<MediaRequest> first = of_kind(run_for(1), MediaRequestKind::RenewVoiceLease);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].sequence, 1u);
    // Unanswered, the next one still goes out 15 s later.
    EXPECT_TRUE(of_kind(run_for(150), MediaRequestKind::RenewVoiceLease).empty());
    const std::vector<MediaRequest> next = of_kind(run_for(1), MediaRequestKind::RenewVoiceLease);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].sequence, 2u);
    errors.clear();
    answer(next[0], 500);
    EXPECT_EQ(status().status, "Voice lease could not be renewed. Audio stopped.");
    EXPECT_EQ(errors, std::vector<std::string>{"Yurn voice stopped: lease renewal returned HTTP 500"});
}

TEST_F(VoiceSessionTest, AnUnansweredRequestTimesOutAfter20Seconds) {
    join_voice(voice, "yurn-1", true, false);
    pump();
    answer(expect_one(MediaRequestKind::CreateVoiceIntent), 200, grant_answer());
    tick();
    (void)expect_one(MediaRequestKind::GetVoiceIntent);  // never answered
    tick(200);
    EXPECT_TRUE(errors.empty());
    tick();
    EXPECT_EQ(errors, (std::vector<std::string>{"Yurn voice cleanup: expired=false, request_timeout=true, forced=false"}));
    EXPECT_EQ(status().status, "Voice connection stopped. Waiting for call cleanup.");
    EXPECT_TRUE(status().in_voice);  // the intent is still held
    EXPECT_EQ(expect_one(MediaRequestKind::DeleteVoiceIntent).intent_id, "intent-1");
}

TEST_F(VoiceSessionTest, TheLeaseExpiringCleansUp) {
    join_confirmed();
    clock.set_unix_ms(kNow + 60'000);
    tick();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Yurn voice cleanup: expired=true, request_timeout=false, forced=false");
}

TEST_F(VoiceSessionTest, ALostConnectionStopsAudioAndReleasesTheIntent) {
    join_confirmed();
    rtc::RemoteParticipant peer{"PA", "voice.peer", {}};
    rooms->last_room()->add_participant(peer);
    // Two microphones of one participant both play; a video track does not.
    for (const char* sid : {"TR_1", "TR_2"}) {
        rooms->last_room()->publish_remote(
            "voice.peer", publication(sid, "microphone", rtc::TrackKind::Audio, rtc::TrackSource::Microphone));
    }
    rooms->last_room()->publish_remote(
        "voice.peer", publication("TR_V", "camera", rtc::TrackKind::Video, rtc::TrackSource::Camera));
    pump();
    EXPECT_EQ(audio->playing, (std::vector<std::string>{"TR_1 voice.peer", "TR_2 voice.peer"}));
    rooms->last_room()->unpublish_remote("voice.peer", "TR_1");
    pump();
    EXPECT_EQ(audio->playing, std::vector<std::string>{"TR_2 voice.peer"});
    rooms->last_room()->disconnect(rtc::DisconnectCause::SignalLost, "lost");
    pump();
    EXPECT_EQ(status().status, "Voice connection lost. Audio stopped; join again after Leave completes.");
    EXPECT_EQ(errors.back(), "Yurn voice stopped: SDK connection interrupted");
    EXPECT_TRUE(audio->playing.empty());
    EXPECT_FALSE(status().playback);
    EXPECT_FALSE(session->room_held());
    EXPECT_EQ(expect_one(MediaRequestKind::DeleteVoiceIntent).intent_id, "intent-1");
}

// The microphone is heard while anybody else is in the room, from the moment they are, and by
// nobody once the last one left or the room is gone.
TEST_F(VoiceSessionTest, TheMicrophoneIsHeardWhileAnybodyElseIsInTheRoom) {
    const auto last_heard = [&] { return audio->heard.empty() ? std::optional<bool>() : audio->heard.back(); };
    join_confirmed();
    EXPECT_EQ(last_heard(), false);
    rtc::FakeRoom& room = *rooms->last_room();
    room.add_participant(rtc::RemoteParticipant{"PA", "voice.a", {}});  // no track: still a listener
    pump();
    EXPECT_EQ(last_heard(), true);
    room.add_participant(rtc::RemoteParticipant{"PB", "voice.b", {}});
    room.remove_participant("voice.a");
    pump();
    EXPECT_EQ(last_heard(), true);
    room.remove_participant("voice.b");
    pump();
    EXPECT_EQ(last_heard(), false);
    room.add_participant(rtc::RemoteParticipant{"PA", "voice.a", {}});
    pump();
    EXPECT_EQ(last_heard(), true);
    room.disconnect(rtc::DisconnectCause::SignalLost, "lost");
    pump();
    EXPECT_EQ(last_heard(), false);

    // Somebody already there when the room connects is heard from the start.
    answer(expect_one(MediaRequestKind::DeleteVoiceIntent), 204);
    rtc::FakeRoomConfig crowded;
    crowded.participants.push_back(rtc::RemoteParticipant{"PC", "voice.c", {}});
    rooms->set_config(crowded);
    audio->heard.clear();
    join_confirmed();
    ASSERT_FALSE(audio->heard.empty());
    EXPECT_EQ(std::count(audio->heard.begin(), audio->heard.end(), false), 0);
}

TEST_F(VoiceSessionTest, LeaveAnswersDecideTheText) {
    const std::vector<std::pair<std::uint16_t, std::string>> cases = {
        {204, "Left voice. Audio off."},
        {404, "Local audio off. Voice access removed; server cleanup not confirmed."},
        {500, "Local audio off; server leave is not confirmed. Retry Leave."},
    };
    for (const auto& [code, text] : cases) {
        if (!session->intent_id()) join_confirmed();
        leave_voice(voice);
        pump();
        EXPECT_EQ(status().status, "Audio off \u00b7 leaving voice\u2026");
        EXPECT_TRUE(rooms->last_room()->closed());
        answer(expect_one(MediaRequestKind::DeleteVoiceIntent), code);
        EXPECT_EQ(status().status, text);
        EXPECT_EQ(session->intent_id().has_value(), code == 500);
    }
    leave_voice(voice);  // a second leave repeats the request for the held intent
    pump();
    answer(expect_one(MediaRequestKind::DeleteVoiceIntent), 204);
    EXPECT_TRUE(status().leave_completed);
}

TEST_F(VoiceSessionTest, ShutdownWithNothingHeldEndsAtOnceConfirmed) {
    shutdown_voice(voice);
    pump();
    EXPECT_TRUE(session->finished());
    EXPECT_TRUE(voice.shared->remote_cleanup_confirmed.load());
}

TEST_F(VoiceSessionTest, ShutdownWaitsForTheLeaveAndGivesUpAfter20Seconds) {
    join_confirmed();
    shutdown_voice(voice);
    pump();
    EXPECT_FALSE(session->finished());
    answer(expect_one(MediaRequestKind::DeleteVoiceIntent), 204);
    EXPECT_TRUE(session->finished());
    EXPECT_TRUE(voice.shared->remote_cleanup_confirmed.load());
}

TEST_F(VoiceSessionTest, AShutdownAfterAnUnconfirmedLeaveRunsToItsLimit) {
    join_confirmed();
    leave_voice(voice);
    pump();
    answer(expect_one(MediaRequestKind::DeleteVoiceIntent), 404);
    shutdown_voice(voice);
    pump();
    tick(199);
    EXPECT_FALSE(session->finished());
    tick();
    EXPECT_TRUE(session->finished());
    EXPECT_FALSE(voice.shared->remote_cleanup_confirmed.load());
}

TEST_F(VoiceSessionTest, TheTokenReachesNoTextOrLine) {
    join_confirmed();
    unmute_live();
    tick(30);
    rooms->last_room()->disconnect(rtc::DisconnectCause::SignalLost, "lost");
    pump();
    tick();
    const VoiceStatus s = status();
    EXPECT_EQ(s.diagnostics.find(kToken), std::string::npos);
    EXPECT_EQ(s.status.find(kToken), std::string::npos);
    for (const std::string& line : errors) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_NE(s.diagnostics.find("Voice control \u00b7 SDK ready false"), std::string::npos);
}

}  // namespace
