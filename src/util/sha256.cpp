// SHA-256 through EVP. EVP failures only happen on allocation failure or a broken OpenSSL, so they
// are treated as broken invariants.

#include "util/sha256.hpp"

#include <openssl/evp.h>

#include <utility>

#include "util/fatal.hpp"

namespace yurn {
namespace {

EVP_MD_CTX* ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// Fetched once: with the legacy EVP_sha256() every init looks the algorithm up again, which costs
// more than hashing a token.
const EVP_MD* sha256_method() {
    static const EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!method) fatal("EVP_MD_fetch failed for SHA-256");
    return method;
}

void start(EVP_MD_CTX* context) {
    if (EVP_DigestInit_ex(context, sha256_method(), nullptr) != 1) fatal("EVP_DigestInit_ex failed for SHA-256");
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_) fatal("EVP_MD_CTX_new failed");
    start(ctx(context_));
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx(context_)); }

Sha256::Sha256(Sha256&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(ctx(context_));
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

void Sha256::update(std::string_view bytes) {
    if (!context_) fatal("Sha256 used after being moved from");
    if (EVP_DigestUpdate(ctx(context_), bytes.data(), bytes.size()) != 1) fatal("EVP_DigestUpdate failed");
}

Sha256Digest Sha256::finish() {
    if (!context_) fatal("Sha256 used after being moved from");
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx(context_), digest.data(), &length) != 1 || length != digest.size())
        fatal("EVP_DigestFinal_ex failed");
    start(ctx(context_));
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    // finish() starts the next digest, so one context per thread serves every call.
    thread_local Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace yurn
