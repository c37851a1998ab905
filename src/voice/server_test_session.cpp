#include "voice/server_test_session.hpp"

#include <utility>

#include "service/media_api.hpp"
#include "util/fatal.hpp"
#include "util/thread.hpp"
#include "util/uuid.hpp"
#include "voice/server_test_texts.hpp"

namespace yurn::voice {
namespace {

constexpr std::size_t server_test_thread_stack = 2 * 1024 * 1024;

// The run's last clean-up step, also when the run is abandoned: the audio silenced, the run
// retired, the audio slot emptied; after an unexpected failure the status reset.
struct ServerTestGuard {
    ServerTestGuard(std::shared_ptr<ServerTestAudio> audio, std::shared_ptr<ServerTestShared> shared, std::uint64_t run_id)
        : audio(std::move(audio)), shared(std::move(shared)), run_id(run_id) {}
    ServerTestGuard(const ServerTestGuard&) = delete;
    ServerTestGuard& operator=(const ServerTestGuard&) = delete;
    ~ServerTestGuard() {
        audio->stop_test_audio();
        std::uint64_t expected = run_id;
        shared->run_counter->compare_exchange_strong(expected, run_id + 1);
        {
            std::lock_guard lock(shared->audio_mutex);
            if (shared->running_audio == audio) shared->running_audio.reset();
        }
        if (unexpected) set_server_test_unexpected_stop(*shared);
    }

    std::shared_ptr<ServerTestAudio> audio;
    std::shared_ptr<ServerTestShared> shared;
    std::uint64_t run_id;
    bool unexpected = false;
};

// "", "." and ".." name no test: a delete for them would reach the collection or above it.
bool usable_intent_id(const std::string& id) { return !id.empty() && id != "." && id != ".."; }

bool may_hold_unnamed_test(std::uint16_t status) {
    return status == 0 || status == 200 || status == 201 || status == 502 || status == 504;
}

// Closes the room within the limit; false when it failed or did not finish in time.
bool close_test_room(const Clock& clock, rtc::Room& room) {
    struct Closing {
        std::mutex mutex;
        std::optional<bool> closed;
    };
    auto closing = std::make_shared<Closing>();
    room.close([closing](Result<void, rtc::CloseError> result) {
        std::lock_guard lock(closing->mutex);
        // A room the server already closed is released all the same.
        closing->closed = result.ok() || result.error().already_closed;
    });
    const bool finished = wait_on_clock(clock, server_test_close_limit, [&] {
        std::lock_guard lock(closing->mutex);
        return closing->closed.has_value();
    });
    std::lock_guard lock(closing->mutex);
    return finished && closing->closed.value_or(false);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

void finish_server_test(const ServerTestEnvironment& environment, const MediaRequestRegistry& requests,
                        ServerTestShared& shared, const std::string& intent_id) {
    const Clock& clock = *environment.clock;
    const auto deadline = clock.now() + server_test_cleanup_limit;
    shared.write([](ServerAudioTestStatus& s) {
        s.receiving = false;
        s.level = 0.0f;
        s.text += server_test_cleanup_piece;
    });
    for (;;) {
        if (clock.now() >= deadline) {
            shared.write([](ServerAudioTestStatus& s) { s.text = std::string(server_test_unconfirmed_text); });
            return;
        }
        std::optional<MediaReply> answer = media_request(requests, delete_server_test(0, intent_id), clock);
        const std::uint16_t status = answer ? answer->status : 0;
        if (status == 204) {
            shared.write([](ServerAudioTestStatus& s) {
                s.active = false;
                s.intent_id.reset();
                replace_all(s.text, server_test_cleanup_piece, server_test_confirmed_piece);
            });
            return;
        }
        if (status == 404) {
            shared.write([](ServerAudioTestStatus& s) {
                s.active = false;
                s.intent_id.reset();
                s.cleanup_unconfirmed = true;
                s.text = "Local audio off. Test no longer accessible; remote cleanup could not be confirmed.";
            });
            return;
        }
        wait_on_clock(clock, server_test_delete_pause, [] { return false; });
    }
}

void server_test_session(const ServerTestEnvironment& environment, const ServerTestRunInputs& inputs) {
    ServerTestShared& shared = *inputs.shared;
    ServerTestRun run;
    run.environment = &environment;
    run.requests = inputs.requests;
    run.shared = inputs.shared;
    run.run_id = inputs.run_id;
    run.yurn_id = inputs.yurn_id;

    if (!run.current()) {
        shared.write([](ServerAudioTestStatus& s) {
            s.active = false;
            s.text = "Test cancelled before starting.";
        });
        return;
    }
    const std::string request_id = uuid_v4();
    MediaReply created = server_test_request(run, create_server_test(0, inputs.yurn_id, request_id));
    if (created.status == 0 && run.current()) {
        created = server_test_request(run, create_server_test(0, inputs.yurn_id, request_id));
    }

    std::optional<std::string> intent_id;
    bool unusable_id = false;
    if (created.body.is_object()) {
        const auto found = created.body.find("intent_id");
        if (found != created.body.end() && found->is_string()) {
            std::string id = found->get<std::string>();
            if (usable_intent_id(id)) {
                intent_id = std::move(id);
            } else {
                unusable_id = true;
            }
        }
    }
    if (!intent_id) {
        const bool unconfirmed = unusable_id || may_hold_unnamed_test(created.status);
        std::string text = run.current() ? server_test_error_text(created)
                                         : "Test cancelled; any pending server test will expire automatically.";
        shared.write([&](ServerAudioTestStatus& s) {
            s.active = false;
            if (unconfirmed) s.cleanup_unconfirmed = true;
            s.text = std::move(text);
        });
        return;
    }
    shared.write([&](ServerAudioTestStatus& s) { s.intent_id = *intent_id; });
    run.intent_id = *intent_id;

    std::shared_ptr<ServerTestAudio> audio = environment.audio(shared.run_counter);
    if (!audio) fatal("the server audio test has no audio worker");
    run.audio = audio;
    audio->select_devices(inputs.input_key, inputs.output_key);
    {
        std::lock_guard lock(shared.audio_mutex);
        shared.running_audio = audio;
    }

    ServerTestGuard guard(audio, inputs.shared, inputs.run_id);
    try {
        ServerTestSlots slots;
        const std::string reason = server_test_task(run, created, slots);

        audio->stop_test_audio();
        if (slots.source) {
            slots.source->clear_buffer();
            slots.source.reset();
        }
        run.end();
        for (std::unique_ptr<BackgroundTask>* task : {&slots.watchdog, &slots.renewal, &slots.playback}) {
            if (*task) (*task)->abort();
        }
        const Status off = audio->switch_streams(false, false, shared.run_counter->load());
        if (!off) shared.write([](ServerAudioTestStatus& s) { s.cleanup_unconfirmed = true; });
        {
            std::lock_guard lock(shared.audio_mutex);
            shared.running_audio.reset();
        }
        if (slots.room) {
            if (!close_test_room(*environment.clock, *slots.room)) {
                shared.write([](ServerAudioTestStatus& s) { s.cleanup_unconfirmed = true; });
            }
            slots.room.reset();
        }
        shared.write([&](ServerAudioTestStatus& s) {
            s.receiving = false;
            s.level = 0.0f;
            s.text = reason;
        });
        finish_server_test(environment, inputs.requests, shared, *intent_id);
    } catch (...) {
        guard.unexpected = true;
    }
}

void run_server_test_runtime(const ServerTestEnvironment& environment, ServerTestRunInputs inputs) {
    const std::shared_ptr<ServerTestShared> shared = inputs.shared;
    try {
        server_test_session(environment, inputs);
    } catch (...) {
        // Before the run's guard exists a failure changes nothing in the status.
    }
    shared->busy.store(false);
}

void run_server_test_stop_runtime(const ServerTestEnvironment& environment, ServerTestStopInputs inputs) {
    const std::shared_ptr<ServerTestShared> shared = inputs.shared;
    try {
        finish_server_test(environment, inputs.requests, *shared, inputs.intent_id);
    } catch (...) {
    }
    shared->busy.store(false);
}

ServerTestThreads server_test_threads(std::shared_ptr<const ServerTestEnvironment> environment) {
    ServerTestThreads threads;
    threads.start_run = [environment](ServerTestRunInputs inputs) {
        const Status started = start_detached_thread(server_test_thread_stack, [environment, inputs = std::move(inputs)] {
            run_server_test_runtime(*environment, inputs);
        });
        if (!started) fatal("failed to spawn thread: " + started.error());
    };
    threads.start_stop = [environment](ServerTestStopInputs inputs) {
        const Status started = start_detached_thread(server_test_thread_stack, [environment, inputs = std::move(inputs)] {
            run_server_test_stop_runtime(*environment, inputs);
        });
        if (!started) fatal("failed to spawn thread: " + started.error());
    };
    return threads;
}

}  // namespace yurn::voice
