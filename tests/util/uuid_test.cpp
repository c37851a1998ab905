#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string_view>

namespace yurn {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(Uuid, HasVersion4LayoutAndVariant) {
    for (int round = 0; round < 200; ++round) {
        const std::string id = uuid_v4();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t i = 0; i < id.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) ASSERT_EQ(id[i], '-') << id;
            else ASSERT_TRUE(is_lower_hex(id[i])) << id;
        }
        ASSERT_EQ(id[14], '4') << id;
        ASSERT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    }
}

TEST(Uuid, DrawsDoNotRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(uuid_v4()).second);
}

TEST(RandomAlphanumeric, LengthAndAlphabet) {
    EXPECT_EQ(random_alphanumeric(0), "");
    const std::string s = random_alphanumeric(1000);
    ASSERT_EQ(s.size(), 1000u);
    for (char c : s) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << c;
}

// Taking a random byte modulo 62 would make the first 8 symbols 25% more likely than the rest.
// With 10,000 expected draws each, a 10% band is about ten standard deviations wide.
TEST(RandomAlphanumeric, EverySymbolEquallyLikely) {
    constexpr std::size_t kPerSymbol = 10000;
    const std::string s = random_alphanumeric(62 * kPerSymbol);
    std::array<std::size_t, 256> counts{};
    for (char c : s) ++counts[static_cast<unsigned char>(c)];
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (char c : alphabet) {
        const std::size_t n = counts[static_cast<unsigned char>(c)];
        EXPECT_GT(n, kPerSymbol * 9 / 10) << c;
        EXPECT_LT(n, kPerSymbol * 11 / 10) << c;
    }
}

}  // namespace
}  // namespace yurn
