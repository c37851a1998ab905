#include "support/fake_service/room_token.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/base64.hpp"

namespace yurn::test {
namespace {

const RoomKey kKey{"APIkey", "a-secret-of-at-least-thirty-two-bytes"};
constexpr std::int64_t kNow = 1'800'000'000;

RoomGrant voice_grant() {
    RoomGrant g;
    g.identity = "voice.p1";
    g.name = "Ann";
    g.room = "yurn.voice.y1";
    g.room_join = true;
    g.can_publish = true;
    g.can_subscribe = false;
    g.not_before = kNow - 5;
    g.expires = kNow + 60;
    return g;
}

std::string error_of(const std::variant<RoomGrant, std::string>& result) {
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : std::string("accepted");
}

TEST(RoomToken, MintedTokenVerifiesWithItsGrant) {
    auto result = verify_room_token(mint_room_token(kKey, voice_grant()), kKey, kNow);
    ASSERT_TRUE(std::holds_alternative<RoomGrant>(result)) << error_of(result);
    const RoomGrant& g = std::get<RoomGrant>(result);
    EXPECT_EQ(g.identity, "voice.p1");
    EXPECT_EQ(g.name, "Ann");
    EXPECT_EQ(g.room, "yurn.voice.y1");
    EXPECT_TRUE(g.room_join);
    EXPECT_TRUE(g.can_publish);
    EXPECT_FALSE(g.can_subscribe);
    EXPECT_EQ(g.expires, kNow + 60);
}

TEST(RoomToken, TimeLimitsAllowTenSecondsOfSkewAndNoMore) {
    const std::string token = mint_room_token(kKey, voice_grant());
    struct Case {
        std::int64_t now;
        const char* expected;
    } cases[] = {
        {kNow + 60 + 10, "accepted"},
        {kNow + 60 + 11, "The access token has expired."},
        {kNow - 5 - 10, "accepted"},
        {kNow - 5 - 11, "The access token is not valid yet."},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(verify_room_token(token, kKey, c.now)), c.expected) << c.now;
}

TEST(RoomToken, ForgedOrMalformedTokensAreRefused) {
    const std::string token = mint_room_token(kKey, voice_grant());
    const std::size_t dot = token.find('.');
    const std::size_t last = token.rfind('.');
    // Claims of another identity under the original signature.
    nlohmann::json claims = nlohmann::json::parse(*base64url_decode(token.substr(dot + 1, last - dot - 1)));
    claims["sub"] = "voice.someone-else";
    const std::string swapped = token.substr(0, dot + 1) + base64url_encode(claims.dump()) + token.substr(last);
    const std::string unsigned_token = base64url_encode(R"({"alg":"none"})") + token.substr(dot, last - dot) + ".";

    struct Case {
        std::string token;
        RoomKey key;
        const char* expected;
    } cases[] = {
        {swapped, kKey, "The access token's signature is wrong."},
        {token, RoomKey{kKey.api_key, "another-secret"}, "The access token's signature is wrong."},
        {token, RoomKey{"APIother", kKey.secret}, "The access token names another API key."},
        {unsigned_token, kKey, "The access token is not signed with HS256."},
        {"", kKey, "The access token is missing."},
        {"abc.def", kKey, "The access token is not a JWT."},
        {token + ".x", kKey, "The access token is not a JWT."},
        {"!!!" + token.substr(dot), kKey, "The access token is not signed with HS256."},
        {std::string(kRoomTokenLimit + 1, 'a'), kKey, "The access token is too long."},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(verify_room_token(c.token, c.key, kNow)), c.expected) << c.token.substr(0, 40);
}

TEST(RoomToken, ClaimsAreReadAsLiveKitReadsThem) {
    using nlohmann::json;
    const json base = {{"iss", kKey.api_key}, {"sub", "echo.client.t1"}, {"exp", kNow + 60}, {"video", {{"room", "yurn.echo.t1"}}}};
    struct Case {
        const char* what;
        json claims;
        const char* expected;
    } cases[] = {
        {"only room", base, "accepted"},
        {"no expiry", base, ""},
        {"no video grant", base, "The access token has no video grant."},
        {"grant of the wrong type", base, "The access token's video grant is unreadable."},
    };
    cases[1].claims.erase("exp");
    cases[1].expected = "The access token has no expiry.";
    cases[2].claims.erase("video");
    cases[3].claims["video"]["canPublish"] = "yes";
    for (const Case& c : cases)
        EXPECT_EQ(error_of(verify_room_token(sign_room_claims(kKey, c.claims.dump()), kKey, kNow)), c.expected) << c.what;

    // Publishing and subscribing default to allowed, joining does not.
    auto result = verify_room_token(sign_room_claims(kKey, base.dump()), kKey, kNow);
    ASSERT_TRUE(std::holds_alternative<RoomGrant>(result));
    EXPECT_FALSE(std::get<RoomGrant>(result).room_join);
    EXPECT_TRUE(std::get<RoomGrant>(result).can_publish);
    EXPECT_TRUE(std::get<RoomGrant>(result).can_subscribe);
}

}  // namespace
}  // namespace yurn::test
