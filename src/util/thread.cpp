#include "util/thread.hpp"

#include <pthread.h>

#include <memory>
#include <system_error>
#include <utility>

namespace yurn {
namespace {

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

void* thread_entry(void* raw) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    (*body)();
    return nullptr;
}

}  // namespace

Status start_detached_thread(std::size_t stack_size, std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) return fail(system_error_text(error));
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    if (error == 0) error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (error == 0) error = pthread_create(&thread, &attributes, thread_entry, owned.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) return fail(system_error_text(error));
    (void)owned.release();  // the thread owns it now
    return {};
}

}  // namespace yurn
