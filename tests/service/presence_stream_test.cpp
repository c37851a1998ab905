// The presence stream against an in-memory socket and scripted report answers, on a manual clock:
// snapshot, changes and heartbeats with their epoch and revision, the activity reports and their
// timing, the silence limit and the retry after every failure.

#include "service/presence_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/fake_event_socket.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::FakeHttp;
using Json = nlohmann::json;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr const char* kReportPath = "/v1/presence/connections/c-1";

std::string yurns_json(std::size_t count, std::size_t people = 1) {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        Json persons = Json::array();
        for (std::size_t p = 0; p < people; ++p)
            persons.push_back({{"name", "P"}, {"id", "p" + std::to_string(p)}, {"status", "active"}});
        list.push_back({{"count", people}, {"yurn_id", "y" + std::to_string(i)}, {"people", persons}});
    }
    return list.dump();
}

std::string snapshot(std::string epoch = "e1", int revision = 1, std::string connection_id = "c-1",
                     std::string yurns = yurns_json(1)) {
    return R"({"type":"presence.snapshot","epoch":")" + epoch + R"(","revision":)" + std::to_string(revision) +
           R"(,"connection_id":")" + connection_id + R"(","yurns":)" + yurns + "}";
}

std::string changed(std::string epoch, std::string revision, std::string yurns = yurns_json(2)) {
    return R"({"type":"presence.changed","epoch":")" + epoch + R"(","revision":)" + revision + R"(,"yurns":)" +
           yurns + "}";
}

class PresenceTest : public testing::Test {
protected:
    PresenceTest() { http.on("PUT", kReportPath, 204); }

    StreamPassOutcome pass() { return stream.pass(&links, false); }

    // Selects y1 and runs the pass that opens the socket and takes the snapshot.
    test::FakeConnection& live() {
        stream.set_yurn("y1");
        test::FakeConnection& socket = *sockets.next();
        socket.text(snapshot());
        (void)pass();
        EXPECT_TRUE(stream.state().epoch);
        return socket;
    }

    // Lets `total` pass in steps, the service sending a heartbeat before each pass.
    void keep_alive(test::FakeConnection& socket, std::chrono::seconds total, std::chrono::seconds step = 20s) {
        for (std::chrono::seconds waited{0}; waited < total; waited += step) {
            clock.advance(step);
            socket.text(R"({"type":"presence.heartbeat","epoch":"e1","revision":1})");
            (void)pass();
            ASSERT_TRUE(stream.state().socket);
        }
    }

    std::vector<Json> reports() const {
        std::vector<Json> out;
        for (const HttpRequest& r : http.requests)
            if (r.method == "PUT") out.push_back(Json::parse(*r.json_body));
        return out;
    }

    ManualClock clock{kNow};
    ServiceUrl origin = resolve_service_origin("https://chat.example").value();
    FakeHttp http;
    HttpSend send = http.sender();
    test::FakeSocketOpener sockets;
    EventSocketOpener opener = sockets.opener();
    StreamLinks links{origin, "tok-1", 1, send, opener, clock};
    PresenceStream stream{clock};
};

TEST_F(PresenceTest, ASnapshotIsAppliedReportedAndSentToTheApplication) {
    stream.set_yurn("y1");
    sockets.next()->text(snapshot());
    const StreamPassOutcome outcome = pass();

    EXPECT_EQ(sockets.urls, std::vector<std::string>{"wss://chat.example/v1/presence/events"});
    EXPECT_EQ(sockets.tokens, std::vector<std::string>{"tok-1"});
    ASSERT_TRUE(outcome.event);
    const auto& list = std::get<PresenceChanged>(*outcome.event).yurns;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].yurn_id, "y0");
    EXPECT_EQ(stream.state().connection_id, "c-1");

    ASSERT_EQ(http.requests.size(), 1u);
    const HttpRequest& report = http.requests[0];
    EXPECT_EQ(report.url, "https://chat.example/v1/presence/connections/c-1");
    EXPECT_EQ(report.bearer_token, "tok-1");
    EXPECT_EQ(report.timeout, 2000ms);
    EXPECT_EQ(*report.json_body, R"({"idle_ms":0,"sequence":1,"yurn_id":"y1"})");

    // Nothing new: no event, no report until 20 s have passed.
    EXPECT_FALSE(pass().event);
    clock.advance(19s);
    (void)pass();
    EXPECT_EQ(reports().size(), 1u);
    clock.advance(1s);
    (void)pass();
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports()[1]["sequence"], 2);
    EXPECT_EQ(reports()[1]["idle_ms"], 20000);
}

TEST_F(PresenceTest, ProtocolBreachesCloseTheStreamAndItRetriesFiveSecondsLater) {
    const std::vector<std::string> breaches{
        "not json",
        changed("e1", "2"),  // before any snapshot
        R"({"type":"presence.heartbeat","epoch":"e1","revision":1})",
        snapshot("e1", 1, "c_1"),
        snapshot("e1", 1, ""),
        snapshot("e1", 1, std::string(129, 'c')),
        snapshot("e1", -1),
        snapshot(std::string(129, 'e')),
        snapshot("e1", 1, "c-1", yurns_json(201)),
        snapshot("e1", 1, "c-1", "{}"),
        snapshot("e1", 1, "c-1", yurns_json(1, 101)),
        R"({"type":"presence.snapshot","epoch":"e1","revision":"1","connection_id":"c-1","yurns":[]})",
        R"({"type":"presence.snapshot","epoch":"e1","revision":1.5,"connection_id":"c-1","yurns":[]})",
        R"({"type":"presence.snapshot","revision":1,"connection_id":"c-1","yurns":[]})",
        R"({"type":"presence.gone","epoch":"e1","revision":1})",
        // Too deep counts as not JSON, even in a key that is not read.
        R"({"zz":)" + std::string(128, '[') + std::string(128, ']') + "," + snapshot().substr(1),
    };
    stream.set_yurn("y1");
    for (const std::string& text : breaches) {
        test::FakeConnection& socket = *sockets.next();
        socket.text(text);
        const std::size_t opened = sockets.urls.size();
        (void)pass();
        ASSERT_EQ(sockets.urls.size(), opened + 1) << text;
        EXPECT_TRUE(socket.closed_with_frame) << text;
        EXPECT_FALSE(stream.state().socket) << text;
        clock.advance(4999ms);
        (void)pass();
        EXPECT_EQ(sockets.urls.size(), opened + 1) << text;
        clock.advance(1ms);
    }
}

TEST_F(PresenceTest, BreachesOnALiveConnectionCloseItAndEmptyTheList) {
    for (const std::string& text : std::vector<std::string>{
             snapshot("e1", 5), R"({"type":"presence.heartbeat","epoch":"e2","revision":9})", changed("e2", "9"),
             R"({"type":"presence.heartbeat","epoch":"e1","revision":-1})"}) {
        PresenceStream fresh{clock};
        fresh.set_yurn("y1");
        sockets.next()->text(snapshot());
        (void)fresh.pass(&links, false);
        sockets.last().text(text);
        const StreamPassOutcome outcome = fresh.pass(&links, false);
        EXPECT_FALSE(fresh.state().socket) << text;
        ASSERT_TRUE(outcome.event) << text;
        EXPECT_TRUE(std::get<PresenceChanged>(*outcome.event).yurns.empty()) << text;
    }
}

TEST_F(PresenceTest, ChangesOfTheEpochMustBeNewerAndHeartbeatsKeepTheStream) {
    test::FakeConnection& socket = live();
    socket.text(changed("e1", "1", yurns_json(3)));
    socket.text(R"({"type":"presence.heartbeat","epoch":"e1","revision":0})");
    EXPECT_FALSE(pass().event);
    EXPECT_EQ(stream.state().yurns.size(), 1u);
    EXPECT_TRUE(stream.state().socket);

    socket.text(changed("e1", "2", yurns_json(200)));
    const StreamPassOutcome outcome = pass();
    ASSERT_TRUE(outcome.event);
    EXPECT_EQ(std::get<PresenceChanged>(*outcome.event).yurns.size(), 200u);
    EXPECT_EQ(stream.state().revision, 2u);
}

TEST_F(PresenceTest, APassReadsAQuietStreamWithoutWaiting) {
    test::FakeConnection& socket = live();
    (void)pass();
    EXPECT_GE(socket.reads, 1u);
    EXPECT_EQ(socket.longest_wait, std::chrono::milliseconds{0});
    EXPECT_TRUE(stream.state().socket);
}

TEST_F(PresenceTest, SilenceOver35SecondsClosesTheStreamWhatEverPingsArrive) {
    test::FakeConnection& socket = live();
    clock.advance(35s);
    socket.control_frames = 3;
    (void)pass();
    EXPECT_TRUE(stream.state().socket);
    clock.advance(1s);
    (void)pass();
    EXPECT_FALSE(stream.state().socket);
    EXPECT_TRUE(socket.closed_with_frame);
}

TEST_F(PresenceTest, AReadFailureSuchAsAnOversizeMessageResetsAndRetries) {
    test::FakeConnection& socket = live();
    socket.close(std::nullopt);
    const StreamPassOutcome outcome = pass();
    ASSERT_TRUE(outcome.event);
    EXPECT_TRUE(std::get<PresenceChanged>(*outcome.event).yurns.empty());
    EXPECT_EQ(stream.state().reconnect_due, clock.now() + 5s);
}

TEST_F(PresenceTest, IdlenessIsReportedCappedAndTheReturnAtOnce) {
    test::FakeConnection& socket = live();
    keep_alive(socket, 300s);
    EXPECT_EQ(reports().back()["idle_ms"], 300000);
    EXPECT_TRUE(stream.state().last_idle);
    keep_alive(socket, 600s);
    EXPECT_EQ(reports().back()["idle_ms"], 300000);  // ten minutes idle

    const std::size_t before = reports().size();
    clock.advance(1s);
    stream.report_activity();
    (void)pass();
    ASSERT_EQ(reports().size(), before + 1);
    EXPECT_EQ(reports().back()["idle_ms"], 0);
    EXPECT_FALSE(stream.state().last_idle);
}

TEST_F(PresenceTest, TheIdleFlipIsReportedBeforeTheIntervalEnds) {
    test::FakeConnection& socket = live();
    clock.advance(5s);
    stream.report_activity();  // idle from 305 s on; the periodic reports fall on 20, 40 ... 300, 320
    keep_alive(socket, 295s, 5s);
    const std::size_t before = reports().size();
    EXPECT_FALSE(stream.state().last_idle);
    keep_alive(socket, 5s, 5s);
    ASSERT_EQ(reports().size(), before + 1);
    EXPECT_TRUE(stream.state().last_idle);
    EXPECT_EQ(reports().back()["idle_ms"], 300000);
}

TEST_F(PresenceTest, ReportFailuresResetTheStreamAndA401ChecksTheSession) {
    for (auto [response, check] : std::vector<std::pair<HttpResponse, bool>>{
             {FakeHttp::no_answer(), false}, {FakeHttp::answer(500), false}, {FakeHttp::answer(401), true}}) {
        http.on("PUT", kReportPath, response);
        PresenceStream fresh{clock};
        fresh.set_yurn("y1");
        sockets.next()->text(snapshot());
        const StreamPassOutcome outcome = fresh.pass(&links, false);
        EXPECT_EQ(outcome.session_check, check);
        EXPECT_FALSE(fresh.state().socket);
        EXPECT_FALSE(fresh.state().connection_id);
    }
}

TEST_F(PresenceTest, ConnectFailuresRetryAndOnlyUnauthorizedChecksTheSession) {
    stream.set_yurn("y1");
    sockets.fail_next(EventSocketFailure::NotFound);
    EXPECT_FALSE(pass().session_check);
    clock.advance(5s);
    sockets.fail_next(EventSocketFailure::Unauthorized);
    EXPECT_TRUE(pass().session_check);
    EXPECT_EQ(sockets.urls.size(), 2u);
}

TEST_F(PresenceTest, ANewTokenReconnectsAtOnce) {
    test::FakeConnection& first = live();
    StreamLinks renewed{origin, "tok-2", 2, send, opener, clock};
    (void)stream.pass(&renewed, false);
    EXPECT_TRUE(first.closed_with_frame);
    EXPECT_EQ(sockets.tokens.back(), "tok-2");
    EXPECT_TRUE(stream.state().socket);
}

TEST_F(PresenceTest, AnotherYurnKeepsTheSocketAndIsReportedAtOnce) {
    test::FakeConnection& socket = live();
    clock.advance(5s);
    stream.set_yurn("y1");
    (void)pass();
    EXPECT_EQ(reports().size(), 1u);
    stream.set_yurn("y2");
    (void)pass();
    EXPECT_FALSE(socket.gone());
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports().back()["yurn_id"], "y2");
    EXPECT_EQ(reports().back()["idle_ms"], 0);
}

TEST_F(PresenceTest, SignOutEmptiesTheListAndNothingIsSentWhilePaused) {
    test::FakeConnection& socket = live();
    stream.set_yurn("");
    EXPECT_TRUE(socket.closed_with_frame);
    EXPECT_FALSE(stream.pass(&links, true).event);
    const StreamPassOutcome outcome = stream.pass(nullptr, false);
    ASSERT_TRUE(outcome.event);
    EXPECT_TRUE(std::get<PresenceChanged>(*outcome.event).yurns.empty());
    EXPECT_FALSE(stream.pass(nullptr, false).event);
    EXPECT_EQ(sockets.urls.size(), 1u);
}

TEST(PresenceReport, BodyIsCompactWithItsKeysInOrder) {
    EXPECT_EQ(presence_report_body(12, 3, "a\"b"), R"({"idle_ms":12,"sequence":3,"yurn_id":"a\"b"})");
}

}  // namespace
}  // namespace yurn
