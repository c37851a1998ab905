#include "records/yurn_records.hpp"

namespace yurn {

const json::RecordSchema& json_record(const Yurn*) {
    static const json::RecordSchema schema{"Yurn", {
        json::required<&Yurn::id>("id"),
        json::required<&Yurn::name>("name"),
        json::defaulted<&Yurn::owner>("owner"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Yurns*) {
    static const json::RecordSchema schema{"Yurns", {
        json::required<&Yurns::yurns>("yurns"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Joined*) {
    static const json::RecordSchema schema{"Joined", {
        json::required<&Joined::yurn>("yurn"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Invitation*) {
    static const json::RecordSchema schema{"Invitation", {
        json::required<&Invitation::id>("id"),
        json::required<&Invitation::code>("code"),
        json::optional<&Invitation::expires_at>("expiresAt"),
        json::required<&Invitation::yurn_id>("yurn_id"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const CodeMetadata*) {
    static const json::RecordSchema schema{"CodeMetadata", {
        json::required<&CodeMetadata::id>("id"),
        json::optional<&CodeMetadata::expires_at>("expiresAt"),
        json::required<&CodeMetadata::active>("active"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Codes*) {
    static const json::RecordSchema schema{"Codes", {
        json::required<&Codes::invitations>("invitations"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const ShareCode*) {
    static const json::RecordSchema schema{"ShareCode", {
        json::optional<&ShareCode::current_id>("current_id"),
        json::optional<&ShareCode::invitation>("invitation"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Banned*) {
    static const json::RecordSchema schema{"Banned", {
        json::required<&Banned::id>("id"),
        json::required<&Banned::name>("name"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Bans*) {
    static const json::RecordSchema schema{"Bans", {
        json::required<&Bans::bans>("bans"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Member*) {
    static const json::RecordSchema schema{"Member", {
        json::required<&Member::id>("id"),
        json::required<&Member::name>("name"),
        json::defaulted<&Member::owner>("owner"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Members*) {
    static const json::RecordSchema schema{"Members", {
        json::required<&Members::members>("members"),
    }};
    return schema;
}

const Yurn* find_yurn(const std::vector<Yurn>& yurns, std::string_view id) {
    for (const Yurn& yurn : yurns)
        if (yurn.id == id) return &yurn;
    return nullptr;
}

bool has_yurn(const std::vector<Yurn>& yurns, std::string_view id) { return find_yurn(yurns, id) != nullptr; }

}  // namespace yurn
