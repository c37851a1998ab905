// The signalling state machine against recorded server sequences, on a clock of the test's own.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rtc/livekit_signal.pb.h"
#include "rtc/signal_engine.hpp"

namespace {

using namespace yurn::rtc;
namespace pb = yurn::signal;
using Clock = SignalEngine::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point t0{seconds(1000)};

std::string frame(const pb::SignalResponse& r) { return r.SerializeAsString(); }

pb::SignalResponse join_answer(int ping_interval = 5, int ping_timeout = 15, int protocol = 16) {
    pb::SignalResponse r;
    auto* j = r.mutable_join();
    j->mutable_room()->set_sid("RM_1");
    j->mutable_room()->set_name("yurn.voice.1");
    j->mutable_participant()->set_sid("PA_me");
    j->mutable_participant()->set_identity("voice.me");
    j->set_ping_interval(ping_interval);
    j->set_ping_timeout(ping_timeout);
    j->mutable_server_info()->set_protocol(protocol);
    j->mutable_server_info()->set_version("1.8.0");
    auto* ice = j->add_ice_servers();
    ice->add_urls("stun:127.0.0.1:3478");
    auto* other = j->add_other_participants();
    other->set_sid("PA_a");
    other->set_identity("voice.a");
    auto* t = other->add_tracks();
    t->set_sid("TR_a1");
    t->set_type(pb::AUDIO);
    t->set_source(pb::MICROPHONE);
    return r;
}

pb::ParticipantInfo participant(std::string sid, std::string identity, std::vector<std::string> tracks,
                                pb::ParticipantInfo::State state = pb::ParticipantInfo::ACTIVE) {
    pb::ParticipantInfo p;
    p.set_sid(std::move(sid));
    p.set_identity(std::move(identity));
    p.set_state(state);
    for (auto& sid_text : tracks) {
        auto* t = p.add_tracks();
        t->set_sid(sid_text);
        t->set_type(pb::AUDIO);
        t->set_source(pb::MICROPHONE);
    }
    return p;
}

std::vector<pb::SignalRequest> sent(SignalEngine& e) {
    std::vector<pb::SignalRequest> out;
    for (const auto& bytes : e.take_outgoing()) {
        pb::SignalRequest r;
        EXPECT_TRUE(r.ParseFromString(bytes));
        out.push_back(r);
    }
    return out;
}

std::vector<SignalEnded> endings(const std::vector<SignalAction>& actions) {
    std::vector<SignalEnded> out;
    for (const auto& a : actions)
        if (auto e = std::get_if<SignalEnded>(&a)) out.push_back(*e);
    return out;
}

template <class E>
std::vector<E> events_of(const std::vector<SignalAction>& actions) {
    std::vector<E> out;
    for (const auto& a : actions)
        if (auto s = std::get_if<SignalEvent>(&a))
            if (auto e = std::get_if<E>(&s->event)) out.push_back(*e);
    return out;
}

TEST(SignalEngine, JoinThenPingsAtTheIntervalAndTimesOutOnSilence) {
    SignalEngine e(t0, seconds(10), /*reconnects=*/false);
    pb::SignalResponse early;
    early.mutable_pong_resp()->set_timestamp(1);
    e.on_frame(frame(early), t0);  // before the join answer: dropped
    EXPECT_EQ(e.state(), SignalEngine::State::Joining);

    e.on_frame(frame(join_answer()), t0 + milliseconds(100));
    auto actions = e.take_actions();
    ASSERT_EQ(actions.size(), 1u);
    const auto& join = std::get<JoinAccepted>(actions[0]).info;
    EXPECT_EQ(join.room_name, "yurn.voice.1");
    EXPECT_EQ(join.identity, "voice.me");
    EXPECT_EQ(join.ice_servers.at(0).urls.at(0), "stun:127.0.0.1:3478");
    ASSERT_EQ(e.remote_participants().size(), 1u);
    EXPECT_EQ(e.find_remote_track("TR_a1")->first, "voice.a");

    auto first = sent(e);
    ASSERT_EQ(first.size(), 1u);  // a ping at once
    EXPECT_TRUE(first[0].has_ping_req());

    e.tick(t0 + milliseconds(5099));
    EXPECT_TRUE(sent(e).empty());
    e.tick(t0 + milliseconds(5100));
    EXPECT_EQ(sent(e).size(), 1u);

    // Any answer counts as a sign of life.
    pb::SignalResponse pong;
    pong.mutable_pong_resp()->set_last_ping_timestamp(1);
    e.on_frame(frame(pong), t0 + seconds(6));
    e.tick(t0 + seconds(21));
    EXPECT_TRUE(endings(e.take_actions()).empty());
    e.tick(t0 + seconds(21) + milliseconds(1));
    auto ended = endings(e.take_actions());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].cause, DisconnectCause::PingTimeout);
    EXPECT_EQ(ended[0].text, "The media server stopped answering.");
}

TEST(SignalEngine, BadInputEndsTheSessionOnceWithAClearText) {
    struct Case {
        const char* name;
        std::function<void(SignalEngine&)> feed;
        DisconnectCause cause;
        const char* text;
    };
    const std::string oversize(kSignalFrameLimit + 1, '\0');
    const std::vector<Case> cases = {
        {"malformed frame", [](SignalEngine& e) { e.on_frame(std::string("\x0a\x05\x0a\x01", 4), t0); },
         DisconnectCause::ProtocolError, "The media server sent a malformed message."},
        {"oversize frame", [&](SignalEngine& e) { e.on_frame(oversize, t0); }, DisconnectCause::ProtocolError,
         "The media server sent an oversized message."},
        {"old protocol", [](SignalEngine& e) { e.on_frame(frame(join_answer(5, 15, 8)), t0); },
         DisconnectCause::ProtocolError, "The media server speaks an unsupported protocol version."},
        {"no ping interval", [](SignalEngine& e) { e.on_frame(frame(join_answer(0, 15)), t0); },
         DisconnectCause::ProtocolError, "The media server sent an incomplete join answer."},
        {"no join answer", [](SignalEngine& e) { e.tick(t0 + seconds(10)); }, DisconnectCause::SignalLost,
         "The media server did not answer the join."},
        {"socket closed mid-negotiation",
         [](SignalEngine& e) {
             e.on_frame(frame(join_answer()), t0);
             e.send_offer("v=0");
             e.on_socket_closed("end of stream");
         },
         DisconnectCause::SignalLost, "The connection to the media server was lost."},
        {"duplicate identity",
         [](SignalEngine& e) {
             e.on_frame(frame(join_answer()), t0);
             pb::SignalResponse leave;
             leave.mutable_leave()->set_reason(pb::DUPLICATE_IDENTITY);
             e.on_frame(frame(leave), t0);
         },
         DisconnectCause::DuplicateIdentity, "Another connection joined the media room with this identity."},
    };
    for (const auto& c : cases) {
        SignalEngine e(t0, seconds(10), /*reconnects=*/false);
        c.feed(e);
        // Whatever follows the end changes nothing.
        e.on_frame(frame(join_answer()), t0 + seconds(1));
        e.on_socket_closed("again");
        e.tick(t0 + seconds(100));
        auto ended = endings(e.take_actions());
        ASSERT_EQ(ended.size(), 1u) << c.name;
        EXPECT_EQ(ended[0].cause, c.cause) << c.name;
        EXPECT_EQ(ended[0].text, c.text) << c.name;
        EXPECT_EQ(e.state(), SignalEngine::State::Ended) << c.name;
    }
}

template <class A>
std::vector<A> actions_of(const std::vector<SignalAction>& actions) {
    std::vector<A> out;
    for (const auto& a : actions)
        if (auto x = std::get_if<A>(&a)) out.push_back(*x);
    return out;
}

pb::SignalResponse leave_asking(pb::LeaveRequest::Action action) {
    pb::SignalResponse r;
    r.mutable_leave()->set_action(action);
    r.mutable_leave()->set_reason(pb::PARTICIPANT_REMOVED);
    return r;
}

TEST(SignalEngine, ALostConnectionAsksToResumeOrToJoinAfresh) {
    struct Case {
        const char* name;
        std::function<void(SignalEngine&)> lose;
        bool full;
    };
    const std::vector<Case> cases = {
        {"socket closed", [](SignalEngine& e) { e.on_socket_closed("reset"); }, false},
        {"ping silence", [](SignalEngine& e) { e.tick(t0 + seconds(16)); }, false},
        {"leave asking to resume", [](SignalEngine& e) { e.on_frame(frame(leave_asking(pb::LeaveRequest::RESUME)), t0); }, false},
        {"leave asking to reconnect", [](SignalEngine& e) { e.on_frame(frame(leave_asking(pb::LeaveRequest::RECONNECT)), t0); }, true},
    };
    for (const auto& c : cases) {
        SignalEngine e(t0, seconds(10));
        e.on_frame(frame(join_answer()), t0);
        e.take_actions();
        sent(e);
        c.lose(e);
        auto actions = e.take_actions();
        EXPECT_EQ(e.state(), SignalEngine::State::Reconnecting) << c.name;
        EXPECT_EQ(events_of<Reconnecting>(actions).size(), 1u) << c.name;
        auto needed = actions_of<ReconnectNeeded>(actions);
        ASSERT_EQ(needed.size(), 1u) << c.name;
        EXPECT_EQ(needed[0].full, c.full) << c.name;
        EXPECT_TRUE(endings(actions).empty()) << c.name;
    }
}

TEST(SignalEngine, AResumedSessionCarriesOnAndTellsWhatItHolds) {
    SignalEngine e(t0, seconds(10));
    e.on_frame(frame(join_answer()), t0);
    e.take_actions();
    sent(e);
    e.on_socket_closed("reset");
    e.take_actions();
    e.set_muted("TR_mine", true);  // waits for the new socket
    e.reconnect_opened(false, t0 + seconds(1));
    pb::SignalResponse update;  // what comes before the answer is not this session's yet
    *update.mutable_update()->add_participants() = participant("PA_b", "voice.b", {});
    e.on_frame(frame(update), t0 + seconds(1));
    EXPECT_TRUE(e.take_actions().empty());
    pb::SignalResponse back;
    back.mutable_reconnect();
    e.on_frame(frame(back), t0 + seconds(2));
    auto actions = e.take_actions();
    EXPECT_EQ(e.state(), SignalEngine::State::Joined);
    EXPECT_EQ(actions_of<Resumed>(actions).size(), 1u);
    EXPECT_EQ(events_of<Reconnected>(actions).size(), 1u);
    EXPECT_EQ(e.join()->participant_sid, "PA_me");
    ASSERT_EQ(e.remote_participants().size(), 1u);  // the session's participants stay

    e.send_sync_state("v=0 answer", "v=0 offer", {"TR_a1"}, {"TR_mine"});
    auto out = sent(e);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].has_mute());
    EXPECT_TRUE(out[1].has_ping_req());
    ASSERT_TRUE(out[2].has_sync_state());
    const auto& sync = out[2].sync_state();
    EXPECT_EQ(sync.answer().sdp(), "v=0 answer");
    EXPECT_EQ(sync.offer().sdp(), "v=0 offer");
    ASSERT_EQ(sync.subscription().track_sids_size(), 1);
    EXPECT_EQ(sync.subscription().track_sids(0), "TR_a1");
    ASSERT_EQ(sync.publish_tracks_size(), 1);
    EXPECT_EQ(sync.publish_tracks(0).track().sid(), "TR_mine");

    // The silence limit counts from the resumed session's last word.
    e.tick(t0 + seconds(16));
    EXPECT_EQ(e.state(), SignalEngine::State::Joined);
}

TEST(SignalEngine, ARefusedResumeJoinsAfreshAndTheRoomIsAppliedAnew) {
    SignalEngine e(t0, seconds(10));
    e.on_frame(frame(join_answer()), t0);
    e.take_actions();
    sent(e);
    e.on_socket_closed("reset");
    e.take_actions();

    // The server cannot resume: a fresh join.
    e.reconnect_opened(false, t0 + seconds(1));
    e.on_frame(frame(leave_asking(pb::LeaveRequest::RECONNECT)), t0 + seconds(1));
    auto needed = actions_of<ReconnectNeeded>(e.take_actions());
    ASSERT_EQ(needed.size(), 1u);
    EXPECT_TRUE(needed[0].full);

    // An attempt that never hears back asks for another.
    e.reconnect_opened(true, t0 + seconds(2));
    e.tick(t0 + seconds(12));
    needed = actions_of<ReconnectNeeded>(e.take_actions());
    ASSERT_EQ(needed.size(), 1u);
    EXPECT_TRUE(needed[0].full);

    e.reconnect_opened(true, t0 + seconds(13));
    e.send_offer("v=0 of the old session");  // not sent into the new one
    auto again = join_answer();
    again.mutable_join()->mutable_participant()->set_sid("PA_me2");
    again.mutable_join()->clear_other_participants();
    *again.mutable_join()->add_other_participants() = participant("PA_b", "voice.b", {"TR_b1"});
    e.on_frame(frame(again), t0 + seconds(14));
    auto actions = e.take_actions();
    EXPECT_EQ(e.state(), SignalEngine::State::Joined);
    ASSERT_FALSE(actions.empty());
    ASSERT_TRUE(std::holds_alternative<Rejoined>(actions.front()));  // the old session goes first
    EXPECT_EQ(std::get<Rejoined>(actions.front()).info.participant_sid, "PA_me2");
    ASSERT_TRUE(std::holds_alternative<SignalEvent>(actions.back()));
    EXPECT_TRUE(std::holds_alternative<Reconnected>(std::get<SignalEvent>(actions.back()).event));
    auto gone = events_of<ParticipantDisconnected>(actions);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].identity, "voice.a");
    EXPECT_EQ(events_of<TrackUnpublished>(actions).size(), 1u);
    ASSERT_EQ(events_of<ParticipantConnected>(actions).size(), 1u);
    EXPECT_EQ(events_of<TrackPublished>(actions).at(0).publication.sid, "TR_b1");
    EXPECT_EQ(e.find_remote_track("TR_b1")->first, "voice.b");
    EXPECT_FALSE(e.find_remote_track("TR_a1"));
    auto out = sent(e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].has_ping_req());
}

TEST(SignalEngine, GivingUpEndsWithTheCauseThatStartedIt) {
    struct Case {
        const char* name;
        std::function<void(SignalEngine&)> lose;
        DisconnectCause cause;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"socket closed", [](SignalEngine& e) { e.on_socket_closed("reset"); }, DisconnectCause::SignalLost,
         "The connection to the media server was lost."},
        {"ping silence", [](SignalEngine& e) { e.tick(t0 + seconds(16)); }, DisconnectCause::PingTimeout,
         "The media server stopped answering."},
    };
    for (const auto& c : cases) {
        SignalEngine e(t0, seconds(10));
        e.on_frame(frame(join_answer()), t0);
        c.lose(e);
        e.reconnect_unopened();
        EXPECT_EQ(actions_of<ReconnectNeeded>(e.take_actions()).size(), 2u) << c.name;
        e.give_up();
        auto ended = endings(e.take_actions());
        ASSERT_EQ(ended.size(), 1u) << c.name;
        EXPECT_EQ(ended[0].cause, c.cause) << c.name;
        EXPECT_EQ(ended[0].text, c.text) << c.name;
    }
    // A leave that says disconnect, while an attempt waits, ends it too.
    SignalEngine e(t0, seconds(10));
    e.on_frame(frame(join_answer()), t0);
    e.on_socket_closed("reset");
    e.reconnect_opened(false, t0);
    e.on_frame(frame(leave_asking(pb::LeaveRequest::DISCONNECT)), t0);
    auto ended = endings(e.take_actions());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].cause, DisconnectCause::ServerLeave);
}

TEST(SignalEngine, SubscribedQualitiesComeByQualityOrByCodec) {
    struct Case {
        const char* name;
        bool by_codec;
    };
    for (const auto& c : {Case{"by quality", false}, Case{"by codec", true}}) {
        SignalEngine e(t0, seconds(10));
        e.on_frame(frame(join_answer()), t0);
        e.take_actions();
        pb::SignalResponse r;
        auto* u = r.mutable_subscribed_quality_update();
        u->set_track_sid("TR_cam");
        pb::SubscribedCodec* codec = nullptr;
        if (c.by_codec) {
            codec = u->add_subscribed_codecs();
            codec->set_codec("vp8");
        }
        auto add = [&](pb::VideoQuality q, bool on) {
            auto* quality = codec ? codec->add_qualities() : u->add_subscribed_qualities();
            quality->set_quality(q);
            quality->set_enabled(on);
        };
        add(pb::LOW, true);
        add(pb::MEDIUM, true);
        add(pb::HIGH, false);
        add(pb::OFF, true);  // not a layer
        e.on_frame(frame(r), t0);
        auto q = actions_of<SubscribedQualities>(e.take_actions());
        ASSERT_EQ(q.size(), 1u) << c.name;
        EXPECT_EQ(q[0].track_sid, "TR_cam") << c.name;
        EXPECT_EQ(q[0].enabled, (std::array<bool, 3>{true, true, false})) << c.name;
    }
}

TEST(SignalEngine, NothingFallsDueBeforeTheNextDueTime) {
    // The room thread sleeps until next_due(): a tick just before it changes nothing, one just
    // after it acts.
    struct Case {
        const char* name;
        std::function<void(SignalEngine&)> setup;
        std::optional<Clock::time_point> due;
        std::function<bool(SignalEngine&)> acted;  // what the tick after it did
    };
    auto joined = [](int ping_interval, int ping_timeout) {
        return [=](SignalEngine& e) { e.on_frame(frame(join_answer(ping_interval, ping_timeout)), t0); };
    };
    auto lost = [](SignalEngine& e) {
        e.on_frame(frame(join_answer()), t0);
        e.on_socket_closed("reset");
    };
    auto asks_again = [](SignalEngine& e) { return !actions_of<ReconnectNeeded>(e.take_actions()).empty(); };
    const std::vector<Case> cases = {
        {"join unanswered", [](SignalEngine&) {}, t0 + seconds(10), [](SignalEngine& e) { return !endings(e.take_actions()).empty(); }},
        {"next ping", joined(5, 15), t0 + seconds(5), [](SignalEngine& e) { return sent(e).size() == 1; }},
        {"server silent", joined(20, 15), t0 + seconds(15), asks_again},
        {"resume unanswered", [&](SignalEngine& e) { lost(e); e.reconnect_opened(false, t0 + seconds(1)); }, t0 + seconds(11), asks_again},
        {"between attempts", lost, std::nullopt, {}},
        {"ended", [](SignalEngine& e) { e.leave(); }, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SignalEngine e(t0, seconds(10));
        c.setup(e);
        e.take_actions();
        sent(e);
        ASSERT_EQ(e.next_due(), c.due) << c.name;
        if (!c.due) continue;
        e.tick(*c.due - milliseconds(1));
        EXPECT_TRUE(e.take_actions().empty() && sent(e).empty()) << c.name;
        e.tick(*c.due + milliseconds(1));
        EXPECT_TRUE(c.acted(e)) << c.name;
    }
}

TEST(SignalEngine, UnknownKindsAreSkipped) {
    SignalEngine e(t0, seconds(10));
    e.on_frame(frame(join_answer()), t0);
    e.take_actions();
    pb::SignalResponse refresh;
    refresh.set_refresh_token("never-shown");
    e.on_frame(frame(refresh), t0);
    e.on_frame(std::string("\xca\x01\x02\x08\x01", 5), t0);  // a kind newer than this file
    EXPECT_TRUE(e.take_actions().empty());
    EXPECT_EQ(e.frames_ignored(), 2u);
    EXPECT_EQ(e.state(), SignalEngine::State::Joined);
}

TEST(SignalEngine, ParticipantUpdatesBecomeEventsFromTheWholeTrackList) {
    SignalEngine e(t0, seconds(10));
    e.on_frame(frame(join_answer()), t0);
    e.take_actions();

    auto update = [&](std::vector<pb::ParticipantInfo> ps) {
        pb::SignalResponse r;
        for (auto& p : ps) *r.mutable_update()->add_participants() = p;
        e.on_frame(frame(r), t0);
        return e.take_actions();
    };
    // A newcomer with a track; our own entry is not a remote participant.
    auto a1 = update({participant("PA_b", "voice.b", {"TR_b1"}), participant("PA_me", "voice.me", {"TR_mine"})});
    ASSERT_EQ(events_of<ParticipantConnected>(a1).size(), 1u);
    ASSERT_EQ(events_of<TrackPublished>(a1).size(), 1u);
    EXPECT_EQ(events_of<TrackPublished>(a1)[0].publication.sid, "TR_b1");

    // The same participant with one track swapped for another.
    auto a2 = update({participant("PA_b", "voice.b", {"TR_b2"})});
    ASSERT_EQ(events_of<TrackUnpublished>(a2).size(), 1u);
    EXPECT_EQ(events_of<TrackUnpublished>(a2)[0].track_sid, "TR_b1");
    EXPECT_EQ(events_of<TrackPublished>(a2).at(0).publication.sid, "TR_b2");

    // Leaving takes its tracks along.
    auto a3 = update({participant("PA_a", "voice.a", {"TR_a1"}, pb::ParticipantInfo::DISCONNECTED)});
    EXPECT_EQ(events_of<TrackUnpublished>(a3).at(0).track_sid, "TR_a1");
    EXPECT_EQ(events_of<ParticipantDisconnected>(a3).at(0).identity, "voice.a");
    EXPECT_FALSE(e.find_remote_track("TR_a1"));
    EXPECT_EQ(e.remote_participants().size(), 1u);
}

TEST(SignalEngine, NegotiationAndPublicationMessages) {
    SignalEngine e(t0, seconds(10));
    e.on_frame(frame(join_answer()), t0);
    e.take_actions();
    sent(e);

    AddTrack audio;
    audio.cid = "mic-1";
    audio.name = "microphone";
    audio.source = TrackSource::Microphone;
    audio.dtx = false;
    e.add_track(audio);
    AddTrack video;
    video.cid = "screen-1";
    video.kind = TrackKind::Video;
    video.source = TrackSource::ScreenShare;
    video.codec = VideoCodec::H264;
    video.layers = {{1280, 720, 1800000, 24}, {1920, 1080, 3000000, 30}};
    e.add_track(video);
    e.send_candidate(SignalTarget::Subscriber, R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host"})");
    e.set_subscribed("TR_a1", true);
    e.set_track_dimensions("TR_a1", 1280, 720);
    auto out = sent(e);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].add_track().source(), pb::MICROPHONE);
    EXPECT_TRUE(out[0].add_track().disable_dtx());
    ASSERT_EQ(out[0].add_track().audio_features_size(), 1);
    EXPECT_EQ(out[0].add_track().audio_features(0), pb::TF_NO_DTX);
    ASSERT_EQ(out[1].add_track().layers_size(), 2);
    EXPECT_EQ(out[1].add_track().layers(0).quality(), pb::MEDIUM);
    EXPECT_EQ(out[1].add_track().layers(1).quality(), pb::HIGH);
    EXPECT_EQ(out[1].add_track().simulcast_codecs(0).codec(), "h264");
    EXPECT_EQ(out[2].trickle().target(), pb::SUBSCRIBER);
    EXPECT_EQ(out[3].subscription().participant_tracks(0).participant_sid(), "PA_a");
    EXPECT_EQ(out[4].track_setting().width(), 1280u);

    pb::SignalResponse published;
    published.mutable_track_published()->set_cid("mic-1");
    published.mutable_track_published()->mutable_track()->set_sid("TR_mine");
    published.mutable_track_published()->mutable_track()->set_type(pb::AUDIO);
    pb::SignalResponse refused;
    refused.mutable_request_response()->set_reason(pb::RequestResponse::NOT_ALLOWED);
    refused.mutable_request_response()->mutable_add_track()->set_cid("screen-1");
    pb::SignalResponse offer;
    offer.mutable_offer()->set_type("offer");
    offer.mutable_offer()->set_sdp("v=0 subscriber");
    pb::SignalResponse trickle;
    trickle.mutable_trickle()->set_candidateinit("{}");
    trickle.mutable_trickle()->set_target(pb::PUBLISHER);
    for (const auto& r : {published, refused, offer, trickle}) e.on_frame(frame(r), t0);
    auto actions = e.take_actions();
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(std::get<PublishAnswered>(actions[0]).track->sid, "TR_mine");
    EXPECT_FALSE(std::get<PublishAnswered>(actions[1]).track);
    EXPECT_EQ(std::get<PublishAnswered>(actions[1]).error, "The media server refused the publication.");
    EXPECT_EQ(std::get<RemoteDescription>(actions[2]).target, SignalTarget::Subscriber);
    EXPECT_EQ(std::get<RemoteCandidate>(actions[3]).target, SignalTarget::Publisher);
}

TEST(SignalEngine, LeaveSendsTheClientsReasonAndEnds) {
    SignalEngine e(t0, seconds(10));
    e.on_frame(frame(join_answer()), t0);
    sent(e);
    e.take_actions();
    e.leave();
    auto out = sent(e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].leave().reason(), pb::CLIENT_INITIATED);
    EXPECT_EQ(out[0].leave().action(), pb::LeaveRequest::DISCONNECT);
    auto ended = endings(e.take_actions());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].cause, DisconnectCause::ClientInitiated);
    e.send_offer("late");  // nothing goes out after the end
    EXPECT_TRUE(sent(e).empty());
}

}  // namespace
