#include "records/presence_records.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace yurn {

const json::RecordSchema& json_record(const Person*) {
    static const json::RecordSchema schema{"Person", {
        json::required<&Person::name>("name"),
        json::required<&Person::id>("id"),
        json::required<&Person::status>("status"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const YurnPresence*) {
    static const json::RecordSchema schema{"YurnPresence", {
        json::required<&YurnPresence::count>("count"),
        json::required<&YurnPresence::yurn_id>("yurn_id"),
        json::required<&YurnPresence::people>("people"),
        json::defaulted<&YurnPresence::speaking_user_ids>("speaking_user_ids"),
        json::defaulted<&YurnPresence::speaking_fresh_until>("speaking_fresh_until"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Participant*) {
    static const json::RecordSchema schema{"Participant", {
        json::required<&Participant::user_id>("user_id"),
        json::defaulted<&Participant::participant_id>("participant_id"),
        json::required<&Participant::name>("name"),
        json::required<&Participant::state>("state"),
        json::required<&Participant::microphone>("microphone"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Share*) {
    static const json::RecordSchema schema{"Share", {
        json::required<&Share::share_id>("share_id"),
        json::required<&Share::user_id>("user_id"),
        json::required<&Share::name>("name"),
        json::required<&Share::state>("state"),
        json::optional<&Share::track_id>("track_id"),
        json::optional<&Share::audio_track_id>("audio_track_id"),
        json::required<&Share::connection_generation>("connection_generation"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Metadata*) {
    static const json::RecordSchema schema{"Metadata", {
        json::required<&Metadata::epoch>("epoch"),
        json::required<&Metadata::revision>("revision"),
        json::required<&Metadata::yurn_id>("yurn_id"),
        json::required<&Metadata::status>("status"),
        json::optional<&Metadata::share>("share"),
    }};
    return schema;
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 8-4-4-4-12 hexadecimal digits separated by hyphens.
bool is_hyphenated_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), text) != words.end();
}

bool person_invalid(const Person& person) {
    return person.name.size() > max_stream_name_bytes || person.id.size() > max_stream_id_bytes ||
           (person.status != "active" && person.status != "away");
}

bool presence_invalid(const YurnPresence& presence) {
    if (presence.yurn_id.size() > max_stream_id_bytes || presence.people.size() > max_presence_people ||
        presence.speaking_user_ids.size() > max_speaking_user_ids)
        return true;
    for (const std::string& id : presence.speaking_user_ids)
        if (id.size() > max_stream_id_bytes) return true;
    return std::any_of(presence.people.begin(), presence.people.end(), person_invalid);
}

bool participant_invalid(const Participant& p) {
    return p.user_id.size() > max_stream_id_bytes || p.name.size() > max_stream_name_bytes || p.state.size() > max_voice_state_bytes ||
           p.microphone.size() > max_voice_state_bytes;
}

constexpr std::array<std::string_view, 5> share_states{"active", "unknown", "starting", "stopping", "reconnecting"};
constexpr std::array<std::string_view, 3> room_statuses{"ready", "reconciling", "unavailable"};

}  // namespace

bool is_uuid_text(std::string_view text) {
    static constexpr std::string_view urn = "urn:uuid:";
    switch (text.size()) {
    case 32: return std::all_of(text.begin(), text.end(), is_hex);
    case 36: return is_hyphenated_uuid(text);
    case 38: return text.front() == '{' && text.back() == '}' && is_hyphenated_uuid(text.substr(1, 36));
    case 45: return text.starts_with(urn) && is_hyphenated_uuid(text.substr(urn.size()));
    default: return false;
    }
}

Result<std::vector<Person>, JsonError> read_people(const nlohmann::json& value) { return read_json_list<Person>(value); }

Result<std::optional<Share>, JsonError> read_share(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<Share>{};
    auto share = read_json_value<Share>(value);
    if (!share) return Failure<JsonError>{share.error()};
    return std::optional<Share>{std::move(share).value()};
}

std::optional<Metadata> read_live_metadata(const nlohmann::json& value, std::string_view expected_yurn_id) {
    auto read = read_json_value<Metadata>(value);
    if (!read) return std::nullopt;
    Metadata& metadata = *read;
    if (metadata.yurn_id != expected_yurn_id || metadata.epoch.size() > max_stream_id_bytes ||
        !is_one_of(metadata.status, room_statuses) || (metadata.share && share_invalid(*metadata.share)))
        return std::nullopt;
    return std::move(metadata);
}

bool presence_list_invalid(const std::vector<YurnPresence>& list) {
    return list.size() > max_presence_yurns || std::any_of(list.begin(), list.end(), presence_invalid);
}

bool share_invalid(const Share& share) {
    const auto track_too_long = [](const std::optional<std::string>& id) { return id && id->size() > max_stream_id_bytes; };
    return !is_uuid_text(share.share_id) || share.user_id.size() > max_stream_id_bytes || share.name.size() > max_stream_name_bytes ||
           track_too_long(share.track_id) || track_too_long(share.audio_track_id) || !is_one_of(share.state, share_states);
}

bool roster_invalid(const std::vector<Participant>& participants) {
    return participants.size() > max_roster_participants ||
           std::any_of(participants.begin(), participants.end(), participant_invalid);
}

}  // namespace yurn
