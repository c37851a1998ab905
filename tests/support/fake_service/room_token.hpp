#pragma once
// Access tokens of media rooms as LiveKit servers take them: a JWT signed with HMAC-SHA256 by an
// API key's secret, its issuer the key, its subject the participant's identity, and a "video" grant
// naming the room and what the holder may do there. The fake service mints them; the test SFU
// checks them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace yurn::test {

// The key pair a room server knows its tokens by.
struct RoomKey {
    std::string api_key;
    std::string secret;
};

// A fresh key with a random secret, for a server of its own.
RoomKey random_room_key();

struct RoomGrant {
    std::string identity;
    std::string name;      // display name; may be empty
    std::string metadata;  // may be empty
    std::string room;
    bool room_join = false;
    bool can_publish = false;
    bool can_subscribe = false;
    bool can_publish_data = false;
    std::int64_t not_before = 0;  // Unix seconds
    std::int64_t expires = 0;     // Unix seconds
};

// How far a server's clock may be off the minter's, either way, as LiveKit allows.
inline constexpr std::int64_t kRoomTokenLeewaySeconds = 10;
// Longer tokens are refused before any decoding.
inline constexpr std::size_t kRoomTokenLimit = 8192;

std::string mint_room_token(const RoomKey& key, const RoomGrant& grant);
// A token of any claims (a JSON text, taken as it stands) signed with `key`, for tokens that a test
// shapes by hand.
std::string sign_room_claims(const RoomKey& key, std::string_view claims_json);

// The grant of a token that `key` signed and that is valid at `now` (Unix seconds), or one
// sentence saying why not (the token itself never appears in it).
std::variant<RoomGrant, std::string> verify_room_token(std::string_view token, const RoomKey& key, std::int64_t now);

}  // namespace yurn::test
