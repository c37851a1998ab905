#pragma once
// A signed update staged the way the updater stages one: a key pair made for the test, a release
// description signed with it, an installer script and a ticket in a staging folder.

#include <cstdint>
#include <filesystem>
#include <string>

#include "records/update_records.hpp"

namespace yurn::test {

class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string public_key_base64() const;
    std::string sign(const std::string& message) const;  // raw signature bytes

private:
    void* key_;  // EVP_PKEY
};

// An envelope for the release JSON, signed over the payload bytes.
Envelope signed_envelope(const SigningKey& key, const std::string& release_json);

std::string release_json(const std::string& version, std::uint64_t size, const std::string& sha256_hex);

struct StagedUpdate {
    std::filesystem::path updates;   // the update cache folder
    std::filesystem::path staging;   // updates/release-abcdef
    std::filesystem::path ticket;    // staging/ticket.json
    std::filesystem::path payload;   // staging/setup.exe
    std::filesystem::path install;   // the folder of the client
    std::filesystem::path executable;
};

// Stages a ticket under root for an installer with the given script body (a shell script that
// records its arguments) and a client script that records that it was started.
StagedUpdate stage_update(const SigningKey& key, const std::filesystem::path& root, std::uint32_t parent,
                          const std::string& installer_body, const std::string& version = "0.2.0");

// Writes the ticket record for an envelope and paths.
void write_ticket(const std::filesystem::path& path, const Envelope& envelope, const std::filesystem::path& payload,
                  const std::filesystem::path& executable, std::uint32_t parent);

void write_executable(const std::filesystem::path& path, const std::string& body);

}  // namespace yurn::test
