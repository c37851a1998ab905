#include "voice/server_test_texts.hpp"

#include <limits>

namespace yurn::voice {
namespace {

bool string_equals(const nlohmann::json& object, const char* key, std::string_view expected) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

}  // namespace

bool is_server_test_ready(const nlohmann::json& answer, std::string_view intent_id, std::string_view echo_peer,
                          std::string_view echo_track_id) {
    if (!answer.is_object()) return false;
    if (!string_equals(answer, "intent_id", intent_id)) return false;
    const auto ready = answer.find("echo_ready");
    if (ready == answer.end() || !ready->is_boolean() || !ready->get<bool>()) return false;
    if (!string_equals(answer, "echo_peer", echo_peer)) return false;
    if (!string_equals(answer, "echo_track_id", echo_track_id)) return false;
    return string_equals(answer, "state", "starting") || string_equals(answer, "state", "connected") ||
           string_equals(answer, "state", "connecting");
}

std::string server_test_error_text(const MediaReply& reply) {
    if (reply.body.is_object()) {
        const auto error = reply.body.find("error");
        if (error != reply.body.end() && error->is_string()) {
            const std::string& code = error->get_ref<const std::string&>();
            if (code == "media_active") {
                return "Leave ordinary calls first; server audio tests require all calls/shares to be idle.";
            }
            if (code == "echo_capacity") return "Another server audio test is active. Try again shortly.";
            if (code == "echo_unavailable") {
                return "Server audio test is temporarily unavailable or could not start. Wait briefly and try again.";
            }
            if (code == "echo_not_resumable") return "Test connection ended. Stop, then explicitly start a fresh test.";
        }
    }
    switch (reply.status) {
        case 0: return "Server test request timed out. Audio stopped.";
        case 401: return "Sign-in expired. Stop the test and sign in again.";
        case 403:
        case 404: return "Server test access was denied or expired.";
        case 429: return "Too many test requests. Wait a minute before trying again.";
        default: return "Server audio test failed. Audio stopped.";
    }
}

std::optional<std::chrono::milliseconds> json_time_millis(const nlohmann::json& value, std::string_view key,
                                                          std::uint16_t cap_ms, const Clock& clock) {
    if (!value.is_object()) return std::nullopt;
    const auto found = value.find(key);
    if (found == value.end()) return std::nullopt;
    std::int64_t instant = 0;
    if (found->is_number_unsigned()) {
        const auto raw = found->get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        instant = static_cast<std::int64_t>(raw);
    } else if (found->is_number_integer()) {
        instant = found->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    std::int64_t remaining = 0;
    if (__builtin_sub_overflow(instant, clock.unix_ms(), &remaining)) return std::nullopt;
    if (remaining < 251) return std::nullopt;
    const std::int64_t capped = remaining < cap_ms ? remaining : static_cast<std::int64_t>(cap_ms);
    return std::chrono::milliseconds(capped - 250);
}

void set_server_test_connecting(ServerTestShared& shared) {
    shared.write([](ServerAudioTestStatus& s) { s.text = std::string(server_test_connecting_text); });
}

void set_server_test_microphone_live(ServerTestShared& shared) {
    shared.write([](ServerAudioTestStatus& s) { s.text = std::string(server_test_live_text); });
}

void set_server_test_unexpected_stop(ServerTestShared& shared) {
    shared.write([](ServerAudioTestStatus& s) {
        s.level = 0.0f;
        s.cleanup_unconfirmed = true;
        s.active = false;
        s.receiving = false;
        s.intent_id.reset();
        s.text = std::string(server_test_unexpected_stop_text);
    });
}

}  // namespace yurn::voice
