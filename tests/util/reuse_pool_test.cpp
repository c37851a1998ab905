#include "util/reuse_pool.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using yurn::ReusePool;

TEST(ReusePool, HandsOutAgainOnlyWhatNobodyElseHolds) {
    ReusePool<std::string> pool(2);
    std::shared_ptr<std::string> a = pool.take();
    *a = "first";
    std::shared_ptr<std::string> held = a;  // another thread still reads it
    a.reset();
    std::shared_ptr<std::string> b = pool.take();
    EXPECT_NE(b, held);
    *b = "second";
    b.reset();
    // The second is free again and comes back as it was left; the first is still held.
    std::shared_ptr<std::string> c = pool.take();
    EXPECT_EQ(*c, "second");
    EXPECT_EQ(*held, "first");
    held.reset();
    std::shared_ptr<std::string> d = pool.take();
    EXPECT_EQ(*d, "first");
}

TEST(ReusePool, MakesMoreWhenAllAreHeldButKeepsOnlyItsNumber) {
    ReusePool<std::string> pool(2);
    std::vector<std::shared_ptr<std::string>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(pool.take());
        *held.back() = std::to_string(i);
    }
    EXPECT_NE(held[2], held[0]);
    EXPECT_NE(held[2], held[1]);
    const std::weak_ptr<std::string> third = held[2];
    held.clear();
    EXPECT_TRUE(third.expired()) << "the one made beyond the number is not kept";
    const std::string first = *pool.take();
    EXPECT_TRUE(first == "0" || first == "1") << first;
}

}  // namespace
