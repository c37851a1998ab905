#include "util/sha256.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace yurn {
namespace {

struct Vector {
    std::string input;
    std::string hex;
};

// The FIPS 180-2 examples and the empty message.
const std::vector<Vector>& vectors() {
    static const std::vector<Vector> v = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return v;
}

TEST(Sha256, KnownVectors) {
    for (const Vector& v : vectors()) {
        EXPECT_EQ(sha256_hex(v.input), v.hex) << v.input.substr(0, 16);
        EXPECT_EQ(hex_lower(sha256(v.input)), v.hex);
    }
}

TEST(Sha256, PiecesGiveTheSameDigest) {
    for (const Vector& v : vectors()) {
        Sha256 hash;
        std::string_view rest = v.input;
        // Uneven piece sizes cross the 64-byte block boundary in different places.
        for (std::size_t size = 1; !rest.empty(); size = size * 3 + 1) {
            const std::size_t take = std::min(size, rest.size());
            hash.update(rest.substr(0, take));
            rest.remove_prefix(take);
        }
        EXPECT_EQ(hex_lower(hash.finish()), v.hex);
    }
}

TEST(Sha256, FinishStartsOver) {
    Sha256 hash;
    hash.update("abc");
    (void)hash.finish();
    EXPECT_EQ(hex_lower(hash.finish()), vectors()[0].hex);
    hash.update("abc");
    EXPECT_EQ(hex_lower(hash.finish()), vectors()[1].hex);
}

TEST(Sha256, MovedHashCarriesItsState) {
    Sha256 first;
    first.update("ab");
    Sha256 second = std::move(first);
    second.update("c");
    EXPECT_EQ(hex_lower(second.finish()), vectors()[1].hex);
}

TEST(HexLower, FormatsEveryByte) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0a, 0x7f, 0x80, 0xff};
    EXPECT_EQ(hex_lower(bytes), "000a7f80ff");
    EXPECT_EQ(hex_lower({}), "");
}

}  // namespace
}  // namespace yurn
