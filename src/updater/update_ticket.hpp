#pragma once
// Verification of signed releases and of the update ticket that the updater stages beside a
// downloaded package. Nothing in a release is believed before its signature checks out.

#include <filesystem>
#include <string>
#include <string_view>

#include "records/update_records.hpp"
#include "util/result.hpp"
#include "util/version.hpp"

namespace yurn {

// The version this client runs as; an update must be newer.
inline constexpr std::string_view kClientVersion = kVersion;

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const Version&) const = default;
};

// "a.b.c" with three decimal numbers, nothing else.
std::optional<Version> parse_version(std::string_view text);

// Decodes and verifies the envelope with the given public key (standard base64 of 32 bytes) and
// only then reads the payload as a release.
Result<Release> verify_release_envelope(const Envelope& envelope, std::string_view public_key_base64);

struct VerifiedTicket {
    Ticket ticket;
    Release release;
};

// Reads the ticket at the path, verifies its envelope, requires a newer release and a staged
// package beside the ticket.
Result<VerifiedTicket> load_update_ticket(const std::filesystem::path& ticket_path,
                                          std::string_view public_key_base64);

// The staged package exists and matches the release's size and SHA-256.
Status verify_update_package(const std::filesystem::path& package, const Release& release);

}  // namespace yurn
