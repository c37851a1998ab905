// Room access tokens: HS256 JWTs with LiveKit's claims.

#include "support/fake_service/room_token.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "util/base64.hpp"

namespace yurn::test {
namespace {

using json = nlohmann::json;

std::string hmac_sha256(std::string_view secret, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out.data(), &size))
        throw std::runtime_error("HMAC-SHA256 failed");
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string random_text(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
        throw std::runtime_error("no random bytes");
    return base64url_encode(raw);
}

// A JSON object from base64url text, or nullopt.
std::optional<json> decode_object(std::string_view part) {
    auto bytes = base64url_decode(part);
    if (!bytes) return std::nullopt;
    json value = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    return value;
}

// A boolean grant: absent counts as `absent`, anything but a boolean as nullopt.
std::optional<bool> flag(const json& video, const char* name, bool absent) {
    auto it = video.find(name);
    if (it == video.end() || it->is_null()) return absent;
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::string> text(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> seconds(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
    return std::nullopt;
}

}  // namespace

RoomKey random_room_key() { return RoomKey{"API" + random_text(9), random_text(32)}; }

std::string mint_room_token(const RoomKey& key, const RoomGrant& grant) {
    json claims;
    claims["iss"] = key.api_key;
    claims["sub"] = grant.identity;
    claims["nbf"] = grant.not_before;
    claims["exp"] = grant.expires;
    if (!grant.name.empty()) claims["name"] = grant.name;
    if (!grant.metadata.empty()) claims["metadata"] = grant.metadata;
    claims["video"] = {{"room", grant.room},
                       {"roomJoin", grant.room_join},
                       {"canPublish", grant.can_publish},
                       {"canSubscribe", grant.can_subscribe},
                       {"canPublishData", grant.can_publish_data}};
    return sign_room_claims(key, claims.dump());
}

std::string sign_room_claims(const RoomKey& key, std::string_view claims_json) {
    const std::string signed_part = base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(claims_json);
    return signed_part + "." + base64url_encode(hmac_sha256(key.secret, signed_part));
}

std::variant<RoomGrant, std::string> verify_room_token(std::string_view token, const RoomKey& key, std::int64_t now) {
    if (token.empty()) return std::string("The access token is missing.");
    if (token.size() > kRoomTokenLimit) return std::string("The access token is too long.");
    const std::size_t first = token.find('.');
    const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return std::string("The access token is not a JWT.");

    auto header = decode_object(token.substr(0, first));
    if (!header || header->value("alg", json()) != "HS256") return std::string("The access token is not signed with HS256.");
    auto signature = base64url_decode(token.substr(second + 1));
    const std::string expected = hmac_sha256(key.secret, token.substr(0, second));
    if (!signature || signature->size() != expected.size() || CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
        return std::string("The access token's signature is wrong.");

    auto claims = decode_object(token.substr(first + 1, second - first - 1));
    if (!claims) return std::string("The access token's claims are unreadable.");
    if (claims->value("iss", json()) != key.api_key) return std::string("The access token names another API key.");
    auto expires = seconds(*claims, "exp");
    if (!expires) return std::string("The access token has no expiry.");
    if (now > *expires + kRoomTokenLeewaySeconds) return std::string("The access token has expired.");
    std::int64_t not_before = 0;
    if (claims->contains("nbf")) {
        auto nbf = seconds(*claims, "nbf");
        if (!nbf) return std::string("The access token's claims are unreadable.");
        not_before = *nbf;
    }
    if (now + kRoomTokenLeewaySeconds < not_before) return std::string("The access token is not valid yet.");

    RoomGrant grant;
    grant.not_before = not_before;
    grant.expires = *expires;
    auto identity = text(*claims, "sub");
    auto name = text(*claims, "name");
    auto metadata = text(*claims, "metadata");
    if (!identity || !name || !metadata) return std::string("The access token's claims are unreadable.");
    grant.identity = std::move(*identity);
    grant.name = std::move(*name);
    grant.metadata = std::move(*metadata);

    auto video = claims->find("video");
    if (video == claims->end() || !video->is_object()) return std::string("The access token has no video grant.");
    auto room = text(*video, "room");
    // Publish, subscribe and data default to allowed, as LiveKit's grants do.
    auto join = flag(*video, "roomJoin", false);
    auto publish = flag(*video, "canPublish", true);
    auto subscribe = flag(*video, "canSubscribe", true);
    auto data = flag(*video, "canPublishData", true);
    if (!room || !join || !publish || !subscribe || !data) return std::string("The access token's video grant is unreadable.");
    grant.room = std::move(*room);
    grant.room_join = *join;
    grant.can_publish = *publish;
    grant.can_subscribe = *subscribe;
    grant.can_publish_data = *data;
    return grant;
}

}  // namespace yurn::test
