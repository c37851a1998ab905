#pragma once
// Who is where, as the service pushes it over its streams: the presence list of the user's Yurns,
// the voice room roster and the screen-share state of a Yurn's room. These records are only read,
// from an already parsed JSON value; the limits below are checked after reading, and a stream that
// meets a record breaking them drops the whole message and reconnects. Lengths count UTF-8 bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.hpp"

namespace yurn {

inline constexpr std::size_t max_stream_id_bytes = 128;    // user ids, Yurn ids, track ids, epochs
inline constexpr std::size_t max_stream_name_bytes = 256;  // display names
inline constexpr std::size_t max_presence_yurns = 200;
inline constexpr std::size_t max_presence_people = 100;
inline constexpr std::size_t max_speaking_user_ids = 16;
inline constexpr std::size_t max_roster_participants = 16;
inline constexpr std::size_t max_voice_state_bytes = 32;  // a participant's "state" and "microphone"

// One person in a Yurn's presence list.
struct Person {
    std::string name;
    std::string id;
    std::string status;  // "active" or "away"

    bool operator==(const Person&) const = default;
};
const json::RecordSchema& json_record(const Person*);

// The presence summary of one of the user's Yurns.
struct YurnPresence {
    std::uint64_t count = 0;  // as the service gives it; not tied to the length of `people`
    std::string yurn_id;
    std::vector<Person> people;
    std::vector<std::string> speaking_user_ids;
    std::int64_t speaking_fresh_until = 0;  // passed on unchanged

    bool operator==(const YurnPresence&) const = default;
};
const json::RecordSchema& json_record(const YurnPresence*);

// One member of a Yurn's voice room.
struct Participant {
    std::string user_id;
    std::string participant_id;
    std::string name;
    std::string state;       // "connected" is present, "eviction_pending" is leaving
    std::string microphone;  // "unmuted" may be listed as speaking

    bool operator==(const Participant&) const = default;
};
const json::RecordSchema& json_record(const Participant*);

// One screen share in a Yurn's room.
struct Share {
    std::string share_id;  // a UUID text
    std::string user_id;
    std::string name;
    std::string state;  // "active", "unknown", "starting", "stopping" or "reconnecting"
    std::optional<std::string> track_id;
    std::optional<std::string> audio_track_id;
    std::uint64_t connection_generation = 0;

    bool operator==(const Share&) const = default;
};
const json::RecordSchema& json_record(const Share*);

// The screen-share state of one Yurn's room.
struct Metadata {
    std::string epoch;
    std::uint64_t revision = 0;
    std::string yurn_id;
    std::string status;  // "ready", "reconciling" or "unavailable"
    std::optional<Share> share;

    bool operator==(const Metadata&) const = default;
};
const json::RecordSchema& json_record(const Metadata*);

// The people of an array value; any other value, or an element that does not read, fails.
Result<std::vector<Person>, JsonError> read_people(const nlohmann::json& value);

// null gives no share; an object (or the array form) gives a Share; anything else fails.
// The share's limits are not checked here (see share_invalid).
Result<std::optional<Share>, JsonError> read_share(const nlohmann::json& value);

// The room state for the Yurn `expected_yurn_id`, or nothing when the value does not read, names
// another Yurn, has an epoch over 128 bytes, an unknown status or an invalid share.
std::optional<Metadata> read_live_metadata(const nlohmann::json& value, std::string_view expected_yurn_id);

// True when the list holds more than 200 Yurns, or one of them has a Yurn id over 128 bytes, more
// than 100 people, more than 16 speaking ids or one over 128 bytes, or a person whose name is over
// 256 bytes, whose id is over 128 bytes or whose status is neither "active" nor "away".
bool presence_list_invalid(const std::vector<YurnPresence>& list);

// True when the share id is not a UUID text, the user id is over 128 bytes, the name over 256, a
// present track id over 128, or the state is not one of the five known ones.
bool share_invalid(const Share& share);

// True when the roster holds more than 16 participants, or one has a user id over 128 bytes, a
// name over 256, or a state or microphone state over 32.
bool roster_invalid(const std::vector<Participant>& participants);

// Whether the text is a UUID in a standard form: 32 hexadecimal digits, the hyphenated 8-4-4-4-12
// form, that form in braces, or that form after "urn:uuid:". Hex digits in either case.
bool is_uuid_text(std::string_view text);

}  // namespace yurn
