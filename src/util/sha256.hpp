#pragma once
// SHA-256 over OpenSSL EVP, one-shot and incremental, and lower-case hex.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace yurn {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Hashes data given in pieces. After finish() the object starts over on empty input.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    Sha256Digest finish();

private:
    void* context_;  // EVP_MD_CTX, kept out of this header
};

}  // namespace yurn
