// One-shot jobs: the answer comes back from the job's own thread, and a job whose thread ends
// without answering (it gave nothing, or threw) is told apart from any answer.

#include "util/job_runner.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace yurn {
namespace {

TEST(OneShotJob, AnswersFromItsOwnThreadOrSaysItStopped) {
    const pthread_t caller = pthread_self();
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> body;
        std::optional<std::string> reply;
    };
    const Case cases[] = {
        {"answers",
         [caller] {
             return std::optional<std::string>(pthread_equal(pthread_self(), caller) ? "caller" : "own thread");
         },
         std::string("own thread")},
        {"gives nothing", [] { return std::optional<std::string>(); }, std::nullopt},
        {"throws", []() -> std::optional<std::string> { throw std::runtime_error("broken"); }, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(run_one_shot_job<std::string>(c.body), c.reply) << c.name;
}

TEST(OneShotJob, RunsOnAStackOfTwoMebibytes) {
    const auto stack = run_one_shot_job<std::size_t>([]() -> std::optional<std::size_t> {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::nullopt;
        std::size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
        return size;
    });
    ASSERT_TRUE(stack);
    EXPECT_EQ(*stack, kJobThreadStack);
}

}  // namespace
}  // namespace yurn
