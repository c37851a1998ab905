#pragma once
// Yurns and their people as the service gives them: the Yurn list, join and rename answers, join
// codes, the share code, bans and members. Every record here skips keys it does not declare.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.hpp"

namespace yurn {

// One Yurn as the signed-in account sees it.
struct Yurn {
    std::string id;
    std::string name;
    bool owner = false;  // the signed-in account owns it

    bool operator==(const Yurn&) const = default;
};
const json::RecordSchema& json_record(const Yurn*);

// The answer of the Yurn list.
struct Yurns {
    std::vector<Yurn> yurns;

    bool operator==(const Yurns&) const = default;
};
const json::RecordSchema& json_record(const Yurns*);

// The answer of joining by code and of renaming: the Yurn as it stands afterwards.
struct Joined {
    Yurn yurn;

    bool operator==(const Joined&) const = default;
};
const json::RecordSchema& json_record(const Joined*);

// One join code made for a Yurn.
struct Invitation {
    std::string id;  // replacing or revoking the code names it
    std::string code;
    std::optional<std::int64_t> expires_at;  // Unix time in milliseconds; absent when none is given
    std::string yurn_id;

    bool operator==(const Invitation&) const = default;
};
const json::RecordSchema& json_record(const Invitation*);

// One join code as listed to the Yurn's owner.
struct CodeMetadata {
    std::string id;
    std::optional<std::int64_t> expires_at;  // Unix time in milliseconds
    bool active = false;

    bool operator==(const CodeMetadata&) const = default;
};
const json::RecordSchema& json_record(const CodeMetadata*);

// The answer of listing a Yurn's join codes.
struct Codes {
    std::vector<CodeMetadata> invitations;

    bool operator==(const Codes&) const = default;
};
const json::RecordSchema& json_record(const Codes*);

// A Yurn's share code; both absent when the Yurn has none.
struct ShareCode {
    std::optional<std::string> current_id;
    std::optional<Invitation> invitation;

    bool operator==(const ShareCode&) const = default;
};
const json::RecordSchema& json_record(const ShareCode*);

// One banned person; lifting the ban names the id.
struct Banned {
    std::string id;
    std::string name;

    bool operator==(const Banned&) const = default;
};
const json::RecordSchema& json_record(const Banned*);

struct Bans {
    std::vector<Banned> bans;

    bool operator==(const Bans&) const = default;
};
const json::RecordSchema& json_record(const Bans*);

// One member of a Yurn; also stored with a room by the chat storage.
struct Member {
    std::string id;
    std::string name;
    bool owner = false;

    bool operator==(const Member&) const = default;
};
const json::RecordSchema& json_record(const Member*);

struct Members {
    std::vector<Member> members;

    bool operator==(const Members&) const = default;
};
const json::RecordSchema& json_record(const Members*);

// The first Yurn of the list whose id equals `id` byte for byte, or nullptr. The pointer is into
// `yurns` and lives as long as the list is left unchanged.
const Yurn* find_yurn(const std::vector<Yurn>& yurns, std::string_view id);
const Yurn* find_yurn(const std::vector<Yurn>&& yurns, std::string_view id) = delete;

// Whether the list holds a Yurn with this id.
bool has_yurn(const std::vector<Yurn>& yurns, std::string_view id);

}  // namespace yurn
