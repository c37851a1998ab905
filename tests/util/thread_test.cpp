#include "util/thread.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>

namespace yurn {
namespace {

TEST(StartDetachedThread, RunsTheBodyOnAStackOfTheGivenSize) {
    std::promise<std::size_t> stack;
    ASSERT_TRUE(start_detached_thread(2 * 1024 * 1024, [&] {
        pthread_attr_t attributes;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        }
        stack.set_value(size);
    }));
    EXPECT_GE(stack.get_future().get(), 2u * 1024 * 1024);
}

// The reason a thread could not start is the system's, and it must survive into the report.
TEST(StartDetachedThread, AThreadThatCannotStartGivesTheSystemError) {
    auto witness = std::make_shared<int>(0);
    bool ran = false;
    const std::size_t impossible = std::size_t{1} << 62;
    Status started = start_detached_thread(impossible, [&ran, witness] { ran = true; });
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error() == std::strerror(EAGAIN) || started.error() == std::strerror(ENOMEM) ||
                started.error() == std::strerror(EINVAL))
        << started.error();
    EXPECT_FALSE(ran);
    EXPECT_EQ(witness.use_count(), 1) << "the body is destroyed, not leaked";
}

}  // namespace
}  // namespace yurn
