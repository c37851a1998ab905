// The voice events stream against an in-memory socket on a manual clock: the roster with its joins
// and departures, the speakers and their 2-second hold, the epoch and revision rules, restarts,
// retries and the close codes that end access.

#include "service/voice_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/api_worker.hpp"
#include "service/fake_event_socket.hpp"
#include "support/worker_stack.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::FakeHttp;
using Json = nlohmann::json;

constexpr std::int64_t kNow = 1'700'000'000'000;

Participant person(std::string id, std::string state = "connected", std::string microphone = "unmuted") {
    return Participant{id, "p-" + id, "Name " + id, std::move(state), std::move(microphone)};
}

Json roster_json(const std::vector<Participant>& people) {
    Json list = Json::array();
    for (const Participant& p : people)
        list.push_back({{"user_id", p.user_id}, {"participant_id", p.participant_id}, {"name", p.name},
                        {"state", p.state}, {"microphone", p.microphone}});
    return list;
}

std::string message(std::string type, std::uint64_t revision, const std::vector<Participant>& people,
                    Json extra = Json::object(), std::string epoch = "e1") {
    Json m{{"yurn_id", "y1"}, {"type", type}, {"epoch", epoch}, {"revision", revision},
           {"participants", roster_json(people)}, {"status", "ready"}};
    if (extra.is_object()) m.update(extra);
    return m.dump();
}

std::string speakers(std::uint64_t revision, std::uint64_t participants_revision, Json ids, std::int64_t fresh_until) {
    return Json{{"yurn_id", "y1"},   {"type", "voice.speakers"},
                {"epoch", "e1"},     {"revision", revision},
                {"status", "ready"}, {"participants_revision", participants_revision},
                {"user_ids", ids},   {"fresh_until", fresh_until}}
        .dump();
}

class VoiceEventsTest : public testing::Test {
protected:
    StreamPassOutcome pass() { return voice.pass(&links, false); }

    const VoiceRoster& roster() const { return voice.state().roster; }

    // Restarts for y1 and takes a snapshot of `people` (participants_revision 1).
    test::FakeConnection& live(const std::vector<Participant>& people) {
        voice.restart("y1");
        test::FakeConnection& socket = *sockets.next();
        socket.text(message("voice.snapshot", 1, people, {{"participants_revision", 1}}));
        (void)pass();
        EXPECT_TRUE(voice.state().epoch);
        return socket;
    }

    ManualClock clock{kNow};
    ServiceUrl origin = resolve_service_origin("https://chat.example").value();
    FakeHttp http;
    HttpSend send = http.sender();
    test::FakeSocketOpener sockets;
    EventSocketOpener opener = sockets.opener();
    StreamLinks links{origin, "tok-1", 1, send, opener, clock};
    VoiceEvents voice{clock};
};

TEST(ParticipantComparisons, JoinsAndDeparturesFollowTheConnectedState) {
    struct Case {
        std::vector<Participant> before, now;
        std::vector<std::string> joined, left;
    };
    const std::vector<Case> cases{
        {{person("a")}, {}, {}, {"a"}},
        {{person("a")}, {person("a", "eviction_pending")}, {}, {"a"}},
        {{person("a")}, {person("a", "reconnecting")}, {}, {}},
        {{person("a", "eviction_pending")}, {person("a")}, {"a"}, {}},
        {{}, {person("b"), person("a")}, {"b", "a"}, {}},
        {{person("a"), person("b")}, {person("b"), person("a")}, {}, {}},
        // Listed twice: any entry in a state other than eviction_pending keeps it in.
        {{person("a")}, {person("a", "eviction_pending"), person("a", "reconnecting")}, {}, {}},
        {{person("a", "joining")}, {}, {}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(participants_joined(cases[i].now, cases[i].before), cases[i].joined) << i;
        EXPECT_EQ(participants_left(cases[i].before, cases[i].now), cases[i].left) << i;
    }
}

TEST_F(VoiceEventsTest, TheFirstPassUnderANewTokenSaysItIsRetryingUntilTheSnapshot) {
    voice.restart("y1");
    const StreamPassOutcome first = pass();
    ASSERT_TRUE(first.event);
    EXPECT_EQ(std::get<VoiceRosterChanged>(*first.event).roster.status, kVoiceInterruptedStatus);
    EXPECT_EQ(sockets.urls, std::vector<std::string>{"wss://chat.example/v1/voice/events?yurn_id=y1"});

    sockets.last().text(message("voice.snapshot", 3, {person("a"), person("b", "connected", "muted")}));
    const StreamPassOutcome second = pass();
    ASSERT_TRUE(second.event);
    const VoiceRoster& got = std::get<VoiceRosterChanged>(*second.event).roster;
    EXPECT_EQ(got.status, "Voice roster received \u00b7 2 participants \u00b7 speaker status ready");
    EXPECT_TRUE(got.ready);
    EXPECT_EQ(got.participants.size(), 2u);
    EXPECT_TRUE(got.joined_user_ids.empty());
    EXPECT_EQ(got.joined_count, 0u);
    EXPECT_EQ(voice.state().participants_revision, 3u);  // no participants_revision: the message's
}

TEST_F(VoiceEventsTest, RosterUpdatesListJoinsAndDeparturesAndCountThem) {
    test::FakeConnection& socket = live({person("a"), person("b")});
    socket.text(message("voice.participants", 2, {person("b"), person("c")}, {{"status", "degraded"}}));
    (void)pass();
    EXPECT_EQ(roster().joined_user_ids, std::vector<std::string>{"c"});
    EXPECT_EQ(roster().left_user_ids, std::vector<std::string>{"a"});
    EXPECT_EQ(roster().joined_count, 1u);
    EXPECT_EQ(roster().left_count, 1u);
    EXPECT_FALSE(roster().ready);
    EXPECT_EQ(roster().status, voice_roster_status(2, "degraded"));

    socket.text(message("voice.participants", 3, {person("b"), person("c", "eviction_pending")}));
    (void)pass();
    EXPECT_TRUE(roster().joined_user_ids.empty());
    EXPECT_EQ(roster().left_user_ids, std::vector<std::string>{"c"});
    EXPECT_EQ(roster().joined_count, 1u);
    EXPECT_EQ(roster().left_count, 2u);

    // An older revision is accepted without effect; a snapshot never fills the lists.
    socket.text(message("voice.participants", 3, {}));
    (void)pass();
    EXPECT_EQ(roster().participants.size(), 2u);
    EXPECT_EQ(roster().left_count, 2u);
    socket.text(message("voice.snapshot", 4, {person("d")}, {{"status", 5}}));
    (void)pass();
    EXPECT_EQ(roster().participants, std::vector<Participant>{person("d")});
    EXPECT_TRUE(roster().left_user_ids.empty());
    EXPECT_EQ(roster().status, voice_roster_status(1, "unknown"));
    EXPECT_TRUE(voice.state().socket);
}

TEST_F(VoiceEventsTest, APassReadsAQuietStreamWithoutWaiting) {
    test::FakeConnection& socket = live({person("a")});
    (void)pass();
    EXPECT_GE(socket.reads, 1u);
    EXPECT_EQ(socket.longest_wait, std::chrono::milliseconds{0});
    EXPECT_TRUE(voice.state().socket);
}

TEST_F(VoiceEventsTest, MessagesThatBreakTheRulesCloseTheStreamAndKeepTheRoster) {
    std::vector<Participant> seventeen;
    for (int i = 0; i < 17; ++i) seventeen.push_back(person("u" + std::to_string(i)));
    const std::vector<std::string> first_messages{
        message("voice.participants", 1, {person("a")}),  // before any snapshot
        message("voice.snapshot", 1, seventeen),
        message("voice.snapshot", 1, {person("a", std::string(33, 's'))}),
        message("voice.snapshot", 1, {}, {{"yurn_id", "y2"}}),
        message("voice.snapshot", 1, {}, {{"revision", -1}}),
        message("voice.snapshot", 1, {}, {}, std::string(129, 'e')),
        message("voice.snapshot", 1, {}, {{"participants", "none"}}),
        "not json",
    };
    for (const std::string& text : first_messages) {
        VoiceEvents fresh{clock};
        fresh.restart("y1");
        sockets.next()->text(text);
        (void)fresh.pass(&links, false);
        EXPECT_FALSE(fresh.state().socket) << text;
        EXPECT_TRUE(sockets.last().dropped) << text;
        EXPECT_EQ(fresh.state().roster.status, kVoiceInterruptedStatus) << text;
        EXPECT_EQ(fresh.state().reconnect_due, clock.now() + 5s) << text;
    }

    test::FakeConnection& socket = live({person("a")});
    socket.text(message("voice.participants", 2, {}, {}, "e2"));
    (void)pass();
    EXPECT_FALSE(voice.state().socket);
    EXPECT_EQ(roster().participants, std::vector<Participant>{person("a")});  // kept while retrying
}

TEST_F(VoiceEventsTest, MessagesNestedTooDeeplyAreRetriedOnTheWorkersStack) {
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    const std::string snapshot = message("voice.snapshot", 1, {person("a")});
    auto with = [&](const std::string& key, const std::string& value) {
        return snapshot.substr(0, snapshot.size() - 1) + ",\"" + key + "\":" + value + "}";
    };
    struct Case {
        std::string text;
        bool read;
    };
    const std::vector<Case> cases{
        {with("zz", nested(126)), true},
        {with("zz", nested(127)), false},
        // About 40 KB of brackets where the snapshot's speakers are read.
        {with("speakers", nested(20'000)), false},
    };
    test::run_on_stack(kApiWorkerStackSize, [&] {
        for (const Case& c : cases) {
            VoiceEvents fresh{clock};
            fresh.restart("y1");
            sockets.next()->text(c.text);
            (void)fresh.pass(&links, false);
            EXPECT_EQ(fresh.state().epoch.has_value(), c.read) << c.text.substr(0, 120);
            EXPECT_EQ(static_cast<bool>(fresh.state().socket), c.read) << c.text.substr(0, 120);
            if (!c.read) {
                EXPECT_EQ(fresh.state().reconnect_due, clock.now() + 5s);
            }
        }
    });
}

TEST_F(VoiceEventsTest, SpeakersAreHeldAtMostTwoSeconds) {
    test::FakeConnection& socket = live({person("a"), person("b", "connected", "muted"), person("c", "joining")});
    socket.text(speakers(2, 1, {"a", "b", "c", "x", 7}, kNow + 5000));
    (void)pass();
    EXPECT_EQ(roster().speaking_user_ids, std::vector<std::string>{"a"});

    clock.advance(1999ms);
    EXPECT_FALSE(pass().event);
    clock.advance(1ms);
    const StreamPassOutcome expired = pass();
    ASSERT_TRUE(expired.event);
    EXPECT_TRUE(std::get<VoiceRosterChanged>(*expired.event).roster.speaking_user_ids.empty());

    socket.text(speakers(3, 1, {"a"}, clock.unix_ms() - 1));
    (void)pass();
    EXPECT_TRUE(roster().speaking_user_ids.empty());
}

TEST_F(VoiceEventsTest, SpeakersOfAnotherRosterAreIgnoredWithoutClosing) {
    test::FakeConnection& socket = live({person("a")});
    socket.text(speakers(2, 9, {"a"}, kNow + 1000));
    const StreamPassOutcome outcome = pass();
    EXPECT_TRUE(outcome.event);
    EXPECT_TRUE(roster().speaking_user_ids.empty());
    EXPECT_TRUE(voice.state().socket);
}

TEST_F(VoiceEventsTest, AtMostSixteenSpeakersAreListed) {
    std::vector<Participant> people;
    Json ids = Json::array();
    for (int i = 0; i < 16; ++i) {
        people.push_back(person("u" + std::to_string(i)));
        ids.push_back("u" + std::to_string(i));
    }
    ids.push_back("u0");  // not de-duplicated, but the 17th id
    Json reversed = Json::array({"u15"});
    for (const Json& id : ids) reversed.push_back(id);
    test::FakeConnection& socket = live(people);
    socket.text(speakers(2, 1, reversed, kNow + 1000));
    (void)pass();
    ASSERT_EQ(roster().speaking_user_ids.size(), 16u);
    EXPECT_EQ(roster().speaking_user_ids.front(), "u15");
    EXPECT_EQ(roster().speaking_user_ids.back(), "u14");
}

TEST_F(VoiceEventsTest, ASnapshotAppliesItsSpeakers) {
    voice.restart("y1");
    sockets.next()->text(message("voice.snapshot", 1, {person("a")},
                                 {{"speakers", {{"status", "ready"}, {"user_ids", {"a"}}, {"fresh_until", kNow + 500}}}}));
    (void)pass();
    EXPECT_EQ(roster().speaking_user_ids, std::vector<std::string>{"a"});
    EXPECT_EQ(voice.state().speaking_fresh_until, clock.now() + 500ms);
}

TEST_F(VoiceEventsTest, RestartingTheSameYurnClosesAndReconnectsAtOnce) {
    test::FakeConnection& socket = live({person("a")});
    voice.restart("y1");
    EXPECT_TRUE(socket.closed_with_frame);
    EXPECT_TRUE(roster().participants.empty());
    EXPECT_TRUE(roster().status.empty());
    (void)pass();
    EXPECT_EQ(sockets.urls.size(), 2u);
}

TEST_F(VoiceEventsTest, CloseCodesThatEndAccessEmptyTheRosterAndCheckTheSession) {
    for (auto [code, ends_access] : std::vector<std::pair<std::optional<std::uint16_t>, bool>>{
             {4003, true}, {4001, true}, {1000, false}, {std::nullopt, false}}) {
        VoiceEvents fresh{clock};
        fresh.restart("y1");
        sockets.next()->text(message("voice.snapshot", 1, {person("a")}));
        (void)fresh.pass(&links, false);
        sockets.last().close(code);
        const StreamPassOutcome outcome = fresh.pass(&links, false);
        EXPECT_EQ(outcome.session_check, ends_access);
        EXPECT_EQ(fresh.state().roster.participants.empty(), ends_access);
        EXPECT_FALSE(fresh.state().socket);
    }
}

TEST_F(VoiceEventsTest, ConnectRefusalsOf401And404EmptyTheRoster) {
    for (auto [failure, ends_access] : std::vector<std::pair<EventSocketFailure, bool>>{
             {EventSocketFailure::Unauthorized, true}, {EventSocketFailure::NotFound, true},
             {EventSocketFailure::Other, false}}) {
        test::FakeConnection& socket = live({person("a")});
        socket.close(1011);
        (void)pass();
        clock.advance(5s);
        sockets.fail_next(failure);
        const StreamPassOutcome outcome = pass();
        EXPECT_EQ(outcome.session_check, ends_access);
        EXPECT_EQ(roster().participants.empty(), ends_access);
        EXPECT_EQ(roster().status, kVoiceCouldNotOpenStatus);
    }
}

TEST_F(VoiceEventsTest, PingsKeepTheStreamAliveAndSilenceEndsIt) {
    test::FakeConnection& socket = live({person("a")});
    clock.advance(30s);
    socket.control_frames = 1;
    (void)pass();
    clock.advance(35s);
    (void)pass();
    EXPECT_TRUE(voice.state().socket);
    clock.advance(1s);
    (void)pass();
    EXPECT_FALSE(voice.state().socket);
    EXPECT_TRUE(socket.dropped);
}

TEST_F(VoiceEventsTest, ARenewedTokenReconnectsAtOnce) {
    test::FakeConnection& first = live({person("a")});
    StreamLinks renewed{origin, "tok-2", 2, send, opener, clock};
    (void)voice.pass(&renewed, false);
    EXPECT_TRUE(first.dropped);
    EXPECT_EQ(sockets.tokens.back(), "tok-2");
}

TEST_F(VoiceEventsTest, NothingRunsWithoutASessionOrWhilePaused) {
    voice.restart("y1");
    EXPECT_FALSE(voice.pass(nullptr, false).event);
    EXPECT_FALSE(voice.pass(&links, true).event);
    EXPECT_TRUE(sockets.urls.empty());
    voice.restart("");
    EXPECT_TRUE(pass().event);  // the emptied roster still goes out
    EXPECT_TRUE(sockets.urls.empty());
}

}  // namespace
}  // namespace yurn
