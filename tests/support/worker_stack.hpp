#pragma once
// Runs a piece of a test on a thread with a worker's stack size, so that unbounded recursion over
// hostile input overflows there as it would in the program, not on the larger main stack.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace yurn::test {

inline void run_on_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) throw std::runtime_error("pthread_attr_init failed");
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    auto entry = [](void* raw) -> void* {
        (*static_cast<const std::function<void()>*>(raw))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (created != 0) throw std::runtime_error("pthread_create failed");
    pthread_join(thread, nullptr);
}

}  // namespace yurn::test
