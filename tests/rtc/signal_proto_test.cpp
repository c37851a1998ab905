// The signalling messages must be byte-compatible with any LiveKit peer: these check the wire
// bytes of the messages whose field numbers matter most, and that a full join answer survives a
// round trip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/livekit_signal.pb.h"

namespace {

using yurn::signal::SignalRequest;
using yurn::signal::SignalResponse;

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

struct WireCase {
    const char* name;
    std::string bytes;  // serialised message
    const char* expected_hex;
};

TEST(SignalProto, FieldNumbersMatchTheWireFormat) {
    std::vector<WireCase> cases;
    {
        SignalRequest r;
        r.mutable_offer()->set_type("offer");  // field 1, inner field 1
        cases.push_back({"request offer", r.SerializeAsString(), "0a070a056f66666572"});
    }
    {
        SignalRequest r;
        r.mutable_trickle()->set_target(yurn::signal::SUBSCRIBER);  // field 3, target field 2 = 1
        cases.push_back({"request trickle", r.SerializeAsString(), "1a021001"});
    }
    {
        SignalRequest r;
        r.mutable_add_track()->set_source(yurn::signal::SCREEN_SHARE_AUDIO);  // field 4, source 8 = 4
        cases.push_back({"request add_track", r.SerializeAsString(), "22024004"});
    }
    {
        SignalRequest r;
        r.mutable_track_setting()->set_width(640);  // field 7, width 5 = 640
        cases.push_back({"request track_setting", r.SerializeAsString(), "3a032880 05"});
    }
    {
        SignalRequest r;
        r.mutable_leave()->set_reason(yurn::signal::CLIENT_INITIATED);  // field 8, reason 2 = 1
        cases.push_back({"request leave", r.SerializeAsString(), "42021001"});
    }
    {
        SignalRequest r;
        r.mutable_ping_req()->set_timestamp(1);  // field 16 needs a two-byte tag
        cases.push_back({"request ping_req", r.SerializeAsString(), "820102 0801"});
    }
    {
        SignalResponse r;
        r.mutable_join()->set_ping_interval(5);  // field 1, ping_interval 11
        cases.push_back({"response join", r.SerializeAsString(), "0a025805"});
    }
    {
        SignalResponse r;
        r.mutable_leave()->set_action(yurn::signal::LeaveRequest::RESUME);  // field 8, action 3 = 1
        cases.push_back({"response leave", r.SerializeAsString(), "42021801"});
    }
    {
        SignalResponse r;
        r.mutable_track_unpublished()->set_track_sid("TR_a");  // field 17
        cases.push_back({"response track_unpublished", r.SerializeAsString(), "8a01060a0454525f61"});
    }
    {
        SignalResponse r;
        r.mutable_pong_resp()->set_last_ping_timestamp(1);  // field 20
        cases.push_back({"response pong_resp", r.SerializeAsString(), "a2010208 01"});
    }
    {
        SignalResponse r;
        r.mutable_subscription_response()->set_err(yurn::signal::SE_TRACK_NOTFOUND);  // field 21
        cases.push_back({"response subscription_response", r.SerializeAsString(), "aa01021002"});
    }
    for (const auto& c : cases) {
        std::string expected = c.expected_hex;
        std::erase(expected, ' ');
        EXPECT_EQ(hex(c.bytes), expected) << c.name;
    }
}

TEST(SignalProto, JoinAnswerRoundTrips) {
    SignalResponse sent;
    auto* join = sent.mutable_join();
    join->mutable_room()->set_sid("RM_1");
    join->mutable_room()->set_name("yurn.echo.7");
    join->mutable_participant()->set_sid("PA_me");
    join->mutable_participant()->set_identity("voice.42");
    auto* other = join->add_other_participants();
    other->set_sid("PA_other");
    other->set_state(yurn::signal::ParticipantInfo::ACTIVE);
    auto* track = other->add_tracks();
    track->set_sid("TR_x");
    track->set_type(yurn::signal::AUDIO);
    track->set_source(yurn::signal::MICROPHONE);
    track->set_mime_type("audio/opus");
    auto* ice = join->add_ice_servers();
    ice->add_urls("stun:127.0.0.1:3478");
    join->set_subscriber_primary(true);
    join->set_ping_interval(5);
    join->set_ping_timeout(15);
    join->mutable_server_info()->set_version("1.8.0");
    join->mutable_server_info()->set_protocol(16);

    SignalResponse got;
    ASSERT_TRUE(got.ParseFromString(sent.SerializeAsString()));
    ASSERT_EQ(got.message_case(), SignalResponse::kJoin);
    EXPECT_EQ(got.join().room().name(), "yurn.echo.7");
    EXPECT_EQ(got.join().participant().identity(), "voice.42");
    ASSERT_EQ(got.join().other_participants_size(), 1);
    EXPECT_EQ(got.join().other_participants(0).tracks(0).source(), yurn::signal::MICROPHONE);
    EXPECT_EQ(got.join().ice_servers(0).urls(0), "stun:127.0.0.1:3478");
    EXPECT_TRUE(got.join().subscriber_primary());
    EXPECT_EQ(got.join().ping_timeout(), 15);
    EXPECT_EQ(got.join().server_info().version(), "1.8.0");
}

TEST(SignalProto, UnknownKindsParseAsNoMessage) {
    // A newer server's message (here field 25, a kind we do not know) must parse, so that the
    // client can skip it, and a truncated frame must be refused.
    const std::string unknown("\xca\x01\x02\x08\x01", 5);
    SignalResponse r;
    ASSERT_TRUE(r.ParseFromString(unknown));
    EXPECT_EQ(r.message_case(), SignalResponse::MESSAGE_NOT_SET);

    const std::string truncated("\x0a\x05\x0a\x01", 4);
    EXPECT_FALSE(r.ParseFromString(truncated));
}

}  // namespace
