#include "util/fatal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace yurn {
namespace {

class Fatal : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Fatal, DefaultHandlerReportsMessageAndPlaceThenAborts) {
    const unsigned line = __LINE__ + 1;
    const auto fail = [] { fatal("channel state broken"); };
    EXPECT_DEATH(fail(),
                 "^fatal error: channel state broken at [^\n]*fatal_test\\.cpp:" + std::to_string(line) + "\n$");
}

void report_to_stderr(const FatalInfo& info) {
    std::string text = "handled <" + std::string(info.message) + "> line " + std::to_string(info.line) + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

TEST_F(Fatal, InstalledHandlerRunsInsteadAndStillAborts) {
    const unsigned line = __LINE__ + 1;
    const auto fail = [] { fatal("bad index"); };
    EXPECT_EXIT(
        {
            set_fatal_handler(&report_to_stderr);
            fail();
        },
        ::testing::KilledBySignal(SIGABRT), "^handled <bad index> line " + std::to_string(line) + "\n$");
}

void other_handler(const FatalInfo&) {}

TEST_F(Fatal, SetHandlerReturnsThePreviousOne) {
    const FatalHandler original = set_fatal_handler(&report_to_stderr);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(set_fatal_handler(&other_handler), &report_to_stderr);
    // nullptr puts the default back.
    EXPECT_EQ(set_fatal_handler(nullptr), &other_handler);
    EXPECT_EQ(set_fatal_handler(original), original);
}

}  // namespace
}  // namespace yurn
