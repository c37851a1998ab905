// Random identifiers. A failing generator is treated as a broken invariant: nothing sensible can
// continue without randomness.

#include "util/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstdint>

#include "util/fatal.hpp"

namespace yurn {
namespace {

void random_bytes(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        const int chunk = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        if (RAND_bytes(out, chunk) != 1) fatal("RAND_bytes failed");
        out += chunk;
        n -= static_cast<std::size_t>(chunk);
    }
}

}  // namespace

std::string uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    random_bytes(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

std::string random_alphanumeric(std::size_t n) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kSize = sizeof(kAlphabet) - 1;     // 62
    constexpr unsigned kLimit = 256 / kSize * kSize;      // 248: bytes at or above it would bias the draw
    std::string out;
    out.reserve(n);
    std::array<std::uint8_t, 64> pool{};
    std::size_t used = pool.size();
    while (out.size() < n) {
        if (used == pool.size()) {
            random_bytes(pool.data(), pool.size());
            used = 0;
        }
        const unsigned byte = pool[used++];
        if (byte < kLimit) out += kAlphabet[byte % kSize];
    }
    return out;
}

}  // namespace yurn
