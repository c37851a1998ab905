// The test SFU's signalling, seen through a bare WebSocket client that speaks the protobuf
// messages by hand: admission, the join answer, track publication, pings, participants, leave.

#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "rtc/livekit_signal.pb.h"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/room_token.hpp"
#include "support/sfu/test_sfu.hpp"

namespace yurn::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

std::string token_for(const FakeService& service, const std::string& identity, const std::string& room = "yurn.voice.y1",
                      std::int64_t lifetime = 600) {
    RoomGrant grant;
    grant.identity = identity;
    grant.room = room;
    grant.room_join = true;
    grant.can_publish = true;
    grant.can_subscribe = true;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    grant.not_before = now - 1;
    grant.expires = now + lifetime;
    return mint_room_token(service.room_key(), grant);
}

// The status of a plain GET or a refused upgrade.
unsigned http_status(const FakeService& service, const std::string& target, const std::string& token, bool upgrade) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), service.port()));
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1");
    if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
    if (upgrade) {
        request.set(http::field::connection, "Upgrade");
        request.set(http::field::upgrade, "websocket");
        request.set(http::field::sec_websocket_version, "13");
        request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    }
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response.result_int();
}

// A JSON POST with a bearer token; the answer's body.
nlohmann::json post_json(const FakeService& service, const std::string& target, const std::string& bearer, const std::string& body) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), service.port()));
    http::request<http::string_body> request(http::verb::post, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer " + bearer);
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return nlohmann::json::parse(response.body(), nullptr, false);
}

class SignalClient {
public:
    SignalClient(const FakeService& service, const std::string& token, std::string query = "auto_subscribe=1", bool in_query = false)
        : ws_(io_) {
        tcp::resolver resolver(io_);
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(service.port())));
        ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
            if (!in_query) r.set(http::field::authorization, "Bearer " + token);
        }));
        ws_.binary(true);
        ws_.handshake("127.0.0.1", "/rtc?protocol=16&" + query + (in_query ? "&access_token=" + token : ""));
        // Every read gives up after a while instead of hanging the test.
        const timeval limit{5, 0};
        setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    void send(const signal::SignalRequest& request) { ws_.write(asio::buffer(request.SerializeAsString())); }

    // The next message, or nullopt when the socket closed or nothing came.
    std::optional<signal::SignalResponse> next() {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return std::nullopt;
        signal::SignalResponse response;
        if (!response.ParseFromString(beast::buffers_to_string(buffer.data()))) return std::nullopt;
        return response;
    }

    // The next message of this kind, skipping trickles and the like.
    std::optional<signal::SignalResponse> next(signal::SignalResponse::MessageCase kind) {
        for (int i = 0; i < 50; ++i) {
            auto response = next();
            if (!response || response->message_case() == kind) return response;
        }
        return std::nullopt;
    }

    void ping(std::int64_t timestamp) {
        signal::SignalRequest request;
        request.mutable_ping_req()->set_timestamp(timestamp);
        send(request);
    }

private:
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
};

class SfuSignal : public ::testing::Test {
protected:
    FakeService service{FakeService::Tls::Off};
    TestSfu sfu{service};
};

TEST_F(SfuSignal, AdmitsOnlyValidTokensAndRefusesTheSinglePeerConnectionPath) {
    const std::string good = token_for(service, "voice.p1");
    const std::string expired = token_for(service, "voice.p1", "yurn.voice.y1", -60);
    RoomKey other = service.room_key();
    other.secret = "not the service's secret";
    RoomGrant forged_grant;
    forged_grant.identity = "voice.p1";
    forged_grant.room = "yurn.voice.y1";
    forged_grant.room_join = true;
    forged_grant.expires = 4'000'000'000;
    const std::string forged = mint_room_token(other, forged_grant);

    struct Case {
        const char* target;
        std::string token;
        bool upgrade;
        unsigned status;
    } cases[] = {
        {"/rtc?protocol=16", "", true, 401},
        {"/rtc?protocol=16", forged, true, 401},
        {"/rtc?protocol=16", expired, true, 401},
        {"/rtc/v1?join_request=x", good, true, 404},
        {"/rtc/validate?protocol=16", good, false, 200},
        {"/rtc/validate?protocol=16", forged, false, 401},
    };
    for (const Case& c : cases) EXPECT_EQ(http_status(service, c.target, c.token, c.upgrade), c.status) << c.target;
}

TEST_F(SfuSignal, MediaGrantsNameTheRoomAndIdentityTheServiceFixes) {
    service.add_user("u1", "Ann");
    service.add_yurn("y1", "Study", "u1");
    const std::string bearer = service.sign_in("u1").token;
    const nlohmann::json sharer = post_json(service, "/v1/yurns/y1/screen/intents", bearer, R"({"request_id":"r1","role":"sharer"})");
    const std::string share = sharer.value("share_id", "");
    struct Case {
        nlohmann::json intent;
        std::string room_prefix;  // then the id below
        std::string identity_prefix;
        std::string id_key;
        bool can_publish;
    } cases[] = {
        {post_json(service, "/v1/yurns/y1/voice/intents", bearer, R"({"request_id":"r2"})"), "yurn.voice.", "voice.", "intent_id", true},
        {sharer, "yurn.screen.", "screen.", "share_id", true},
        {post_json(service, "/v1/yurns/y1/voice-tests", bearer, R"({"request_id":"r3"})"), "yurn.echo.", "echo.client.", "intent_id", true},
        {post_json(service, "/v1/yurns/y1/screen/intents", bearer,
                   R"({"request_id":"r4","role":"viewer","share_id":")" + share + R"("})"),
         "yurn.screen.", "viewer.", "intent_id", false},
    };
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const Case& c : cases) {
        ASSERT_TRUE(c.intent.is_object() && c.intent.contains("grant")) << c.intent.dump();
        auto verdict = verify_room_token(c.intent["grant"]["token"].get<std::string>(), service.room_key(), now);
        ASSERT_TRUE(std::holds_alternative<RoomGrant>(verdict)) << std::get<std::string>(verdict);
        const RoomGrant& grant = std::get<RoomGrant>(verdict);
        const std::string id = c.intent[c.id_key];
        EXPECT_EQ(grant.room, c.room_prefix + (c.room_prefix == "yurn.voice." ? "y1" : c.room_prefix == "yurn.screen." ? share : id));
        EXPECT_EQ(grant.identity, c.identity_prefix + id);
        EXPECT_TRUE(grant.room_join);
        EXPECT_EQ(grant.can_publish, c.can_publish) << grant.identity;
        if (c.room_prefix == "yurn.echo.") {
            EXPECT_EQ(c.intent["echo_peer"], "echo.worker." + id);
            EXPECT_EQ(c.intent["echo_track_id"], echo_track_id(id));
        }
        // The token is good for as long as the intent first was.
        EXPECT_GE(grant.expires * 1000, c.intent["expiresAt"].get<std::int64_t>());
    }
}

TEST_F(SfuSignal, JoinAnswerComesFirstWithTheRoomTheOthersAndTheirTracks) {
    sfu.add_tone_participant("yurn.voice.y1", "voice.tone", "TR_tone1", 440);
    SignalClient client(service, token_for(service, "voice.p1"));
    auto first = client.next();
    ASSERT_TRUE(first && first->has_join());
    const signal::JoinResponse& join = first->join();
    EXPECT_TRUE(join.participant().sid().starts_with("PA_"));
    EXPECT_EQ(join.participant().identity(), "voice.p1");
    EXPECT_TRUE(join.room().sid().starts_with("RM_"));
    EXPECT_EQ(join.room().name(), "yurn.voice.y1");
    EXPECT_EQ(join.ping_interval(), 5);
    EXPECT_EQ(join.ping_timeout(), 15);
    EXPECT_FALSE(join.server_info().version().empty());
    ASSERT_EQ(join.other_participants_size(), 1);
    const signal::ParticipantInfo& tone = join.other_participants(0);
    EXPECT_EQ(tone.identity(), "voice.tone");
    ASSERT_EQ(tone.tracks_size(), 1);
    EXPECT_EQ(tone.tracks(0).sid(), "TR_tone1");
    EXPECT_EQ(tone.tracks(0).type(), signal::AUDIO);
    EXPECT_EQ(tone.tracks(0).source(), signal::MICROPHONE);

    // With auto-subscribe on, the SFU offers the subscriber connection with the tone in it, under
    // the LiveKit stream id of participant and track.
    auto offer = client.next(signal::SignalResponse::kOffer);
    ASSERT_TRUE(offer);
    EXPECT_NE(offer->offer().sdp().find("a=msid:" + tone.sid() + "|TR_tone1 TR_tone1"), std::string::npos) << offer->offer().sdp();
    // Its candidates are on loopback only: nothing else of this machine is offered.
    auto trickle = client.next(signal::SignalResponse::kTrickle);
    ASSERT_TRUE(trickle);
    EXPECT_EQ(trickle->trickle().target(), signal::SUBSCRIBER);
    const nlohmann::json init = nlohmann::json::parse(trickle->trickle().candidateinit());
    const std::string candidate = init["candidate"];
    EXPECT_NE(candidate.find(" 127.0.0.1 "), std::string::npos) << candidate;
    EXPECT_NE(candidate.find(" typ host"), std::string::npos) << candidate;
}

TEST_F(SfuSignal, AutoSubscribeOffWaitsForAnExplicitSubscription) {
    sfu.add_tone_participant("yurn.voice.y1", "voice.tone", "TR_tone1", 440);
    SignalClient client(service, token_for(service, "voice.p1"), "auto_subscribe=0");
    ASSERT_TRUE(client.next(signal::SignalResponse::kJoin));
    client.ping(7);
    // The pong comes before any offer: nothing was subscribed.
    auto reply = client.next();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->has_pong_resp()) << reply->ShortDebugString();

    signal::SignalRequest subscribe;
    subscribe.mutable_subscription()->add_track_sids("TR_tone1");
    subscribe.mutable_subscription()->add_track_sids("TR_missing");
    subscribe.mutable_subscription()->set_subscribe(true);
    client.send(subscribe);
    auto missing = client.next(signal::SignalResponse::kSubscriptionResponse);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->subscription_response().track_sid(), "TR_missing");
    EXPECT_EQ(missing->subscription_response().err(), signal::SE_TRACK_NOTFOUND);
    ASSERT_TRUE(client.next(signal::SignalResponse::kOffer));
    ASSERT_TRUE(sfu.wait_for_request("voice.p1", SfuRequestKind::Subscription, 5s));
}

TEST_F(SfuSignal, ScriptedSubscriptionFailuresAreToldOnceAndNothingIsSent) {
    sfu.add_tone_participant("yurn.voice.y1", "voice.tone", "TR_tone1", 440);
    sfu.fail_subscription("TR_tone1", signal::SE_CODEC_UNSUPPORTED);
    SignalClient client(service, token_for(service, "voice.p1"));
    ASSERT_TRUE(client.next(signal::SignalResponse::kJoin));
    auto failure = client.next();
    ASSERT_TRUE(failure && failure->has_subscription_response()) << (failure ? failure->ShortDebugString() : "nothing");
    EXPECT_EQ(failure->subscription_response().track_sid(), "TR_tone1");
    EXPECT_EQ(failure->subscription_response().err(), signal::SE_CODEC_UNSUPPORTED);
    // Asking again is not told again, and no offer carries the track.
    signal::SignalRequest subscribe;
    subscribe.mutable_subscription()->add_track_sids("TR_tone1");
    subscribe.mutable_subscription()->set_subscribe(true);
    client.send(subscribe);
    client.ping(3);
    auto next = client.next();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->has_pong_resp()) << next->ShortDebugString();
    EXPECT_TRUE(sfu.participants("yurn.voice.y1")[1].subscribed.empty());
}

TEST_F(SfuSignal, AddTrackIsAnsweredWithheldOrRefusedAsScripted) {
    SignalClient client(service, token_for(service, "voice.p1"), "auto_subscribe=1", /*in_query=*/true);
    ASSERT_TRUE(client.next(signal::SignalResponse::kJoin));
    auto add = [&](const std::string& cid) {
        signal::SignalRequest request;
        request.mutable_add_track()->set_cid(cid);
        request.mutable_add_track()->set_name("microphone");
        request.mutable_add_track()->set_type(signal::AUDIO);
        request.mutable_add_track()->set_source(signal::MICROPHONE);
        client.send(request);
    };

    add("cid-1");
    auto published = client.next();
    ASSERT_TRUE(published && published->has_track_published());
    EXPECT_EQ(published->track_published().cid(), "cid-1");
    EXPECT_TRUE(published->track_published().track().sid().starts_with("TR_"));
    EXPECT_EQ(published->track_published().track().source(), signal::MICROPHONE);

    sfu.set_publish_answer(TestSfu::PublishAnswer::Withhold);
    add("cid-2");
    client.ping(42);
    auto after_withheld = client.next();
    ASSERT_TRUE(after_withheld);
    ASSERT_TRUE(after_withheld->has_pong_resp()) << after_withheld->ShortDebugString();
    EXPECT_EQ(after_withheld->pong_resp().last_ping_timestamp(), 42);

    sfu.set_publish_answer(TestSfu::PublishAnswer::Refuse);
    add("cid-3");
    auto refused = client.next();
    ASSERT_TRUE(refused && refused->has_request_response());
    EXPECT_EQ(refused->request_response().reason(), signal::RequestResponse::NOT_ALLOWED);
    EXPECT_EQ(refused->request_response().add_track().cid(), "cid-3");

    ASSERT_TRUE(sfu.wait_for_request("voice.p1", SfuRequestKind::AddTrack, 5s, 3));
    EXPECT_NE(sfu.requests("voice.p1", SfuRequestKind::AddTrack)[1].text.find("cid-2"), std::string::npos);
}

TEST_F(SfuSignal, OthersSeeParticipantsComeAndGo) {
    SignalClient first(service, token_for(service, "voice.p1"));
    ASSERT_TRUE(first.next(signal::SignalResponse::kJoin));
    {
        SignalClient second(service, token_for(service, "voice.p2"));
        ASSERT_TRUE(second.next(signal::SignalResponse::kJoin));
        auto arrived = first.next(signal::SignalResponse::kUpdate);
        ASSERT_TRUE(arrived);
        ASSERT_EQ(arrived->update().participants_size(), 1);
        EXPECT_EQ(arrived->update().participants(0).identity(), "voice.p2");
        EXPECT_NE(arrived->update().participants(0).state(), signal::ParticipantInfo::DISCONNECTED);

        signal::SignalRequest leave;
        leave.mutable_leave()->set_reason(signal::CLIENT_INITIATED);
        second.send(leave);
        auto gone = first.next(signal::SignalResponse::kUpdate);
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->update().participants(0).identity(), "voice.p2");
        EXPECT_EQ(gone->update().participants(0).state(), signal::ParticipantInfo::DISCONNECTED);
    }
    // A participant of the SFU's own leaving is seen the same way.
    sfu.add_tone_participant("yurn.voice.y1", "voice.tone", "TR_tone1", 440);
    auto tone = first.next(signal::SignalResponse::kUpdate);
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->update().participants(0).identity(), "voice.tone");
    sfu.remove_participant("yurn.voice.y1", "voice.tone");
    std::optional<signal::SignalResponse> gone;
    do {
        gone = first.next(signal::SignalResponse::kUpdate);
    } while (gone && gone->update().participants(0).state() != signal::ParticipantInfo::DISCONNECTED);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->update().participants(0).identity(), "voice.tone");
    EXPECT_TRUE(sfu.wait_for_participant("yurn.voice.y1", "voice.tone", false, 5s));
}

TEST_F(SfuSignal, ASecondConnectionOfOneIdentityReplacesTheFirst) {
    SignalClient first(service, token_for(service, "voice.p1"));
    ASSERT_TRUE(first.next(signal::SignalResponse::kJoin));
    SignalClient second(service, token_for(service, "voice.p1"));
    ASSERT_TRUE(second.next(signal::SignalResponse::kJoin));
    auto kicked = first.next(signal::SignalResponse::kLeave);
    ASSERT_TRUE(kicked);
    EXPECT_EQ(kicked->leave().reason(), signal::DUPLICATE_IDENTITY);
    EXPECT_FALSE(first.next());
    second.ping(1);
    ASSERT_TRUE(second.next(signal::SignalResponse::kPongResp));
    const auto people = sfu.participants("yurn.voice.y1");
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].identity, "voice.p1");
}

TEST(SfuPings, ASilentParticipantIsDroppedAfterThePingTimeout) {
    FakeService service{FakeService::Tls::Off};
    ManualClock clock{std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count()};
    TestSfu sfu{service, SfuOptions{.ping_interval = 2, .ping_timeout = 6, .clock = &clock}};
    SignalClient talking(service, token_for(service, "voice.talking"));
    SignalClient silent(service, token_for(service, "voice.silent"));
    auto join = silent.next(signal::SignalResponse::kJoin);
    ASSERT_TRUE(join);
    EXPECT_EQ(join->join().ping_interval(), 2);
    EXPECT_EQ(join->join().ping_timeout(), 6);
    ASSERT_TRUE(talking.next(signal::SignalResponse::kJoin));

    clock.advance(std::chrono::seconds(5));
    talking.ping(1);
    ASSERT_TRUE(talking.next(signal::SignalResponse::kPongResp));
    clock.advance(std::chrono::seconds(2));  // 7 s of silence for one, 2 s for the other
    EXPECT_TRUE(sfu.wait_for_participant("yurn.voice.y1", "voice.silent", false, 10s));
    EXPECT_FALSE(silent.next());
    const auto people = sfu.participants("yurn.voice.y1");
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].identity, "voice.talking");
}

TEST(SfuTls, ServesRoomsOverTlsForAGivenHostName) {
    FakeServiceOptions options;
    options.server_names = {"DNS:media.yurn.test"};
    FakeService service{FakeService::Tls::On, options};
    TestSfu sfu{service};
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file(service.ca_file().string());
    tls.set_verify_mode(asio::ssl::verify_peer);
    websocket::stream<asio::ssl::stream<tcp::socket>> ws(io, tls);
    ws.next_layer().next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), service.port()));
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "media.yurn.test");
    ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("media.yurn.test"));
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    const std::string token = token_for(service, "voice.p1");
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) { r.set(http::field::authorization, "Bearer " + token); }));
    ws.handshake("media.yurn.test", "/rtc?protocol=16");
    beast::flat_buffer buffer;
    ws.read(buffer);
    signal::SignalResponse response;
    ASSERT_TRUE(response.ParseFromString(beast::buffers_to_string(buffer.data())));
    EXPECT_EQ(response.join().participant().identity(), "voice.p1");
}

TEST_F(SfuSignal, ScriptedLeaveAndDropEndTheConnection) {
    SignalClient client(service, token_for(service, "voice.p1"));
    ASSERT_TRUE(client.next(signal::SignalResponse::kJoin));
    sfu.send_leave("voice.p1", 2);
    auto leave = client.next(signal::SignalResponse::kLeave);
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->leave().action(), signal::LeaveRequest::RECONNECT);
    EXPECT_FALSE(client.next());  // closed after the leave

    SignalClient again(service, token_for(service, "voice.p1"));
    ASSERT_TRUE(again.next(signal::SignalResponse::kJoin));
    sfu.drop("voice.p1");
    EXPECT_FALSE(again.next(signal::SignalResponse::kLeave));
    EXPECT_TRUE(sfu.wait_for_participant("yurn.voice.y1", "voice.p1", false, 5s));
}

}  // namespace
// The tracks the SFU sends to `identity`'s subscriber connection and, of those, the ones whose
// media it forwards; waits until the forwarded list is `wanted` (a bound only).
std::vector<std::string> forwarded_to(const TestSfu& sfu, const std::string& identity, const std::vector<std::string>& wanted) {
    std::vector<std::string> forwarded;
    for (int i = 0; i < 500; ++i) {
        for (const SfuParticipant& p : sfu.participants("yurn.voice.y1"))
            if (p.identity == identity) forwarded = p.forwarded;
        if (forwarded == wanted) break;
        std::this_thread::sleep_for(10ms);
    }
    return forwarded;
}

TEST_F(SfuSignal, AMutedOrTurnedOffTrackIsNotForwarded) {
    sfu.add_tone_participant("yurn.voice.y1", "voice.tone", "TR_tone1", 440);
    SignalClient client(service, token_for(service, "voice.p1"));
    ASSERT_TRUE(client.next(signal::SignalResponse::kJoin));
    ASSERT_EQ(forwarded_to(sfu, "voice.p1", {"TR_tone1"}), std::vector<std::string>{"TR_tone1"});

    // The publisher mutes: the subscriber is told, and the media stops while it stays subscribed.
    sfu.set_own_track_muted("yurn.voice.y1", "TR_tone1", true);
    std::optional<signal::SignalResponse> update;
    do {
        update = client.next(signal::SignalResponse::kUpdate);
    } while (update && !(update->update().participants(0).tracks_size() == 1 && update->update().participants(0).tracks(0).muted()));
    ASSERT_TRUE(update) << "no update told the mute";
    EXPECT_EQ(forwarded_to(sfu, "voice.p1", {}), std::vector<std::string>{});
    sfu.set_own_track_muted("yurn.voice.y1", "TR_tone1", false);
    EXPECT_EQ(forwarded_to(sfu, "voice.p1", {"TR_tone1"}), std::vector<std::string>{"TR_tone1"});

    // The subscriber turns the track off in its settings, and on again.
    for (const bool disabled : {true, false}) {
        signal::SignalRequest settings;
        settings.mutable_track_setting()->add_track_sids("TR_tone1");
        settings.mutable_track_setting()->set_disabled(disabled);
        client.send(settings);
        const std::vector<std::string> wanted = disabled ? std::vector<std::string>{} : std::vector<std::string>{"TR_tone1"};
        EXPECT_EQ(forwarded_to(sfu, "voice.p1", wanted), wanted) << disabled;
    }
    for (const SfuParticipant& p : sfu.participants("yurn.voice.y1")) {
        if (p.identity == "voice.p1") {
            EXPECT_EQ(p.subscribed, std::vector<std::string>{"TR_tone1"});
        }
    }
}

}  // namespace yurn::test
