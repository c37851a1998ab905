#pragma once
// The signed update metadata, the release it describes, and the ticket staged beside a download.

#include <cstdint>
#include <filesystem>
#include <string>

#include "records/json.hpp"

namespace yurn {

// Signed update metadata; the texts are kept exactly as read. Unknown keys are refused.
struct Envelope {
    std::string payload;    // the Release as JSON bytes, standard base64
    std::string signature;  // Ed25519 over the decoded payload bytes, standard base64

    bool operator==(const Envelope&) const = default;
};
const json::RecordSchema& json_record(const Envelope*);

// The release that a verified Envelope describes. Unknown keys are refused.
struct Release {
    std::string version;
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;  // hexadecimal

    bool operator==(const Release&) const = default;
};
const json::RecordSchema& json_record(const Release*);

// "ticket.json": what the updater staged and whom to start afterwards. Unknown keys are refused.
struct Ticket {
    Envelope envelope;
    std::filesystem::path payload;     // the staged installer
    std::filesystem::path executable;  // the client to start afterwards
    std::uint32_t parent = 0;          // process id of the client that staged the update

    bool operator==(const Ticket&) const = default;
};
const json::RecordSchema& json_record(const Ticket*);

}  // namespace yurn
