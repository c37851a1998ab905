#pragma once
// The voice events stream of the selected Yurn: who is in its voice room, who joined or left with
// the last roster, who is speaking now and whether the room is ready, folded into one VoiceRoster
// that the worker sends whenever it changes.
//
// Same pattern as the presence stream (bearer-token socket, 5 ms reads, 35 s silence limit, 5 s
// retry), on the API worker thread. A speaking list is never shown for longer than 2 s without a
// fresher update.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/presence_records.hpp"
#include "service/api_messages.hpp"
#include "service/event_socket.hpp"
#include "service/presence_stream.hpp"
#include "util/clock.hpp"

namespace yurn {

inline constexpr std::string_view kVoiceInterruptedStatus = "Voice participant connection interrupted; retrying";
inline constexpr std::string_view kVoiceCouldNotOpenStatus = "Voice participant connection could not open; retrying";
inline constexpr std::chrono::milliseconds kSpeakersHoldLimit{2000};

// The user ids of `now_list`'s connected participants that were not connected in `before`, in
// `now_list`'s order.
std::vector<std::string> participants_joined(const std::vector<Participant>& now_list,
                                             const std::vector<Participant>& before);
// The user ids of `before`'s connected participants that `now_list` no longer shows in any state
// other than "eviction_pending", in `before`'s order.
std::vector<std::string> participants_left(const std::vector<Participant>& before,
                                           const std::vector<Participant>& now_list);

// "Voice roster received · {count} participants · speaker status {status}".
std::string voice_roster_status(std::size_t participants, std::string_view status);

struct VoiceEventsConnection {
    std::unique_ptr<EventSocket> socket;
    VoiceRoster roster;
    std::optional<std::uint64_t> token_generation;
    std::optional<std::string> epoch;
    std::uint64_t revision = 0;
    std::uint64_t participants_revision = 0;
    std::chrono::steady_clock::time_point last_received{};
    std::chrono::steady_clock::time_point speaking_fresh_until{};
    std::chrono::steady_clock::time_point reconnect_due{};
    std::uint64_t control_frames = 0;  // the socket's ping and pong count at the last look
    bool changed = false;
};

class VoiceEvents {
public:
    explicit VoiceEvents(const Clock& clock);

    // A fresh roster for `yurn_id` (empty: none), with a close frame for an open socket and an
    // immediate reconnect. The id already held restarts too.
    void restart(std::string_view yurn_id);
    // Drops the socket without a close frame and retries in 5 s; the participants stay.
    void retry();
    // A speakers object (anything else counts as empty): who may be shown speaking, for at most
    // 2 s. The caller sets `changed`.
    void apply_speakers(const nlohmann::json& speakers);

    // One pass. `links` is null while no session is held; `paused`: sign-out requested or a
    // browser sign-in pending. Both make the pass do nothing at all.
    StreamPassOutcome pass(const StreamLinks* links, bool paused);

    const VoiceEventsConnection& state() const { return state_; }

private:
    enum class Handled { Accepted, Rejected };
    Handled handle_text(std::string_view text);
    Handled apply_roster(const nlohmann::json& message, bool snapshot, std::uint64_t revision);
    void lost_access(StreamPassOutcome& outcome);

    const Clock& clock_;
    VoiceEventsConnection state_;
};

}  // namespace yurn
