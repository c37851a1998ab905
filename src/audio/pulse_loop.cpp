#include "audio/pulse_loop.hpp"

#include "audio/audio_device.hpp"

namespace yurn {

namespace {
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kCancelCheck = std::chrono::milliseconds(20);
constexpr auto kAnswerTimeout = std::chrono::seconds(5);
}

PulseLoop::~PulseLoop() {
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
}

Status PulseLoop::open(const char* client_name, const std::function<bool()>& cancelled) {
    loop_ = pa_mainloop_new();
    if (!loop_) return fail(std::string(kNoAudioHostText));
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Yurn");
    context_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), client_name, props);
    pa_proplist_free(props);
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(std::string(kNoAudioHostText));
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) return {};
        if (!PA_CONTEXT_IS_GOOD(state)) return fail(std::string(kNoAudioHostText));
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero() || (cancelled && cancelled()))
            return fail(std::string(kNoAudioHostText));
        run_for(std::chrono::duration_cast<std::chrono::microseconds>(std::min<std::chrono::steady_clock::duration>(left, kCancelCheck)));
    }
}

bool PulseLoop::good() const { return context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

std::string PulseLoop::error_text() const {
    return context_ ? pa_strerror(pa_context_errno(context_)) : std::string(kNoAudioHostText);
}

bool PulseLoop::wait(pa_operation* operation) {
    if (!operation) return false;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && good()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            pa_operation_cancel(operation);
            break;
        }
        if (!run_for(std::chrono::duration_cast<std::chrono::microseconds>(left))) break;
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done && good();
}

bool PulseLoop::run_for(std::chrono::microseconds timeout) {
    if (pa_mainloop_prepare(loop_, static_cast<int>(timeout.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
        pa_mainloop_dispatch(loop_) < 0)
        return false;
    // What the first pass made due (a reply that follows a reply) runs now, not a wait later.
    while (good()) {
        const int dispatched = pa_mainloop_iterate(loop_, 0, nullptr);
        if (dispatched < 0) return false;
        if (dispatched == 0) break;
    }
    return good();
}

}  // namespace yurn
