#pragma once
// Waiting for something that other threads or processes bring about, with a bound only.

#include <chrono>
#include <thread>

namespace yurn::test {

// Polls every 10 ms until the condition holds; false once `limit` has passed.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace yurn::test
