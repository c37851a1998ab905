#include "application/server_audio_test.hpp"

#include <utility>

namespace yurn {
namespace {

void stop_test(const MediaRequestRegistry& requests, const std::shared_ptr<ServerTestShared>& shared,
               const ServerTestThreads* threads) {
    ServerTestShared& s = *shared;
    s.run_counter->fetch_add(1);
    {
        std::lock_guard lock(s.audio_mutex);
        if (s.running_audio) s.running_audio->stop_test_audio();
    }
    const std::optional<std::string> intent = server_audio_test_status_of(s).intent_id;
    if (!intent) return;
    s.write([](ServerAudioTestStatus& status) {
        status.receiving = false;
        status.level = 0.0f;
    });
    if (threads == nullptr || !threads->start_stop) return;
    // A running test thread does the server clean-up itself.
    if (s.busy.exchange(true)) return;
    threads->start_stop(ServerTestStopInputs{requests, *intent, shared});
}

}  // namespace

ServerAudioTestStatus server_audio_test_status_of(const ServerTestShared& shared) {
    std::lock_guard lock(shared.status_mutex);
    return shared.status;
}

ServerAudioTest::ServerAudioTest()
    : requests(make_channel<MediaRequest>().sender, server_test_media_request_base) {}

ServerAudioTest::ServerAudioTest(MediaRequestRegistry r, ServerTestThreads threads)
    : requests(std::move(r)), threads_(std::make_shared<const ServerTestThreads>(std::move(threads))) {
    stop_on_drop_ = std::shared_ptr<void>(nullptr, [requests = requests, shared = shared, threads = threads_](void*) {
        stop_test(requests, shared, threads.get());
    });
}

void start_server_audio_test(ServerAudioTest& test, std::string yurn_id, std::string input_key,
                             std::string output_key) {
    ServerTestShared& s = *test.shared;
    if (test.closing_->load()) return;
    if (!test.threads_ || !test.threads_->start_run) return;
    if (server_audio_test_status_of(s).active) return;
    if (s.busy.exchange(true)) return;
    const std::uint64_t run_id = s.run_counter->fetch_add(1) + 1;
    s.write([](ServerAudioTestStatus& status) {
        status.text = std::string(server_test_starting_text);
        status.intent_id.reset();
        status.level = 0.0f;
        status.active = true;
        status.receiving = false;
    });
    test.threads_->start_run(ServerTestRunInputs{test.requests, std::move(yurn_id), std::move(input_key),
                                                 std::move(output_key), run_id, test.shared});
}

void stop_server_audio_test(ServerAudioTest& test) { stop_test(test.requests, test.shared, test.threads_.get()); }

ServerAudioTestStatus server_audio_test_status(const ServerAudioTest& test) {
    return server_audio_test_status_of(*test.shared);
}

void close_server_audio_test(ServerAudioTest& test) {
    if (test.closing_->exchange(true)) return;
    stop_server_audio_test(test);
}

bool server_audio_test_settled(const ServerAudioTest& test) {
    const ServerTestShared& s = *test.shared;
    if (!test.closing_->load() || s.busy.load()) return false;
    {
        std::lock_guard lock(test.shared->audio_mutex);
        if (s.running_audio) return false;
    }
    const ServerAudioTestStatus status = server_audio_test_status_of(s);
    return !status.active && !status.intent_id && !status.cleanup_unconfirmed;
}

}  // namespace yurn
