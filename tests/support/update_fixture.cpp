#include "support/update_fixture.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "records/json.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"

namespace yurn::test {

SigningKey::SigningKey() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
        throw std::runtime_error("Ed25519 key generation failed");
    EVP_PKEY_CTX_free(ctx);
    key_ = key;
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string SigningKey::public_key_base64() const {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), reinterpret_cast<unsigned char*>(raw.data()), &length);
    return base64_encode(raw);
}

std::string SigningKey::sign(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) != 1 ||
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("signing failed");
    EVP_MD_CTX_free(ctx);
    signature.resize(length);
    return signature;
}

Envelope signed_envelope(const SigningKey& key, const std::string& release) {
    return Envelope{base64_encode(release), base64_encode(key.sign(release))};
}

std::string release_json(const std::string& version, std::uint64_t size, const std::string& sha256_hex) {
    return write_json(Release{version, "https://updates.example.invalid/yurn-setup", size, sha256_hex}).value();
}

void write_ticket(const std::filesystem::path& path, const Envelope& envelope, const std::filesystem::path& payload,
                  const std::filesystem::path& executable, std::uint32_t parent) {
    auto bytes = write_json(Ticket{envelope, payload, executable, parent});
    write_file(path, bytes.value());
}

void write_executable(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

StagedUpdate stage_update(const SigningKey& key, const std::filesystem::path& root, std::uint32_t parent,
                          const std::string& installer_body, const std::string& version) {
    StagedUpdate staged;
    staged.updates = root / "updates";
    staged.staging = staged.updates / "release-abcdef";
    staged.install = root / "Program Files" / "Yurn";
    staged.executable = staged.install / "yurn";
    staged.payload = staged.staging / "setup.exe";
    staged.ticket = staged.staging / "ticket.json";
    std::filesystem::create_directories(staged.staging);
    std::filesystem::create_directories(staged.install);

    write_executable(staged.payload, installer_body);
    write_executable(staged.executable, "printf 'started %s\\n' \"$#\" >> \"$(dirname \"$0\")/restarted.txt\"");
    const std::string installer = read_file(staged.payload);
    const auto envelope = signed_envelope(key, release_json(version, installer.size(), sha256_hex(installer)));
    write_ticket(staged.ticket, envelope, staged.payload, staged.executable, parent);
    return staged;
}

}  // namespace yurn::test
