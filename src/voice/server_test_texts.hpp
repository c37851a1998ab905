#pragma once
// The small pieces the server audio test shares: whether a test answer is ready, the sentence for
// a refused or failed test request, an absolute Unix-millisecond instant of an answer turned into
// a bounded time from now, and the writers of the test's status text.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "application/server_audio_test.hpp"
#include "service/api_messages.hpp"
#include "util/clock.hpp"

namespace yurn::voice {

inline constexpr std::string_view server_test_room_prefix = "yurn.echo.";
inline constexpr std::string_view server_test_client_prefix = "echo.client.";
inline constexpr std::string_view server_test_echo_prefix = "echo.worker.";
inline constexpr std::string_view server_test_track_name = "yurn-test-microphone";

inline constexpr std::string_view server_test_connecting_text = "Connecting to private server test\u2026";
inline constexpr std::string_view server_test_live_text = "Microphone live \u00b7 waiting for returned server audio\u2026";
inline constexpr std::string_view server_test_receiving_text =
    "Receiving your microphone through the server \u00b7 headphones recommended";
inline constexpr std::string_view server_test_unexpected_stop_text =
    "Audio test stopped unexpectedly. Server test will expire; no automatic restart.";

// The answer names this test, its echo peer and echo track, the echo is ready and the test is in
// one of its live states.
bool is_server_test_ready(const nlohmann::json& answer, std::string_view intent_id, std::string_view echo_peer,
                          std::string_view echo_track_id);

// The answer's refusal code first, then its HTTP status (0: no answer).
std::string server_test_error_text(const MediaReply& reply);

// The integer instant under `key`, as time left from the clock's wall time: at most the cap,
// always 250 ms less than what remains; nothing when it is missing, not an integer or 250 ms or
// less away.
std::optional<std::chrono::milliseconds> json_time_millis(const nlohmann::json& value, std::string_view key,
                                                          std::uint16_t cap_ms, const Clock& clock);

void set_server_test_connecting(ServerTestShared& shared);
void set_server_test_microphone_live(ServerTestShared& shared);
// After a run failed unexpectedly: everything released as far as the client knows, the server's
// test left to expire.
void set_server_test_unexpected_stop(ServerTestShared& shared);

}  // namespace yurn::voice
