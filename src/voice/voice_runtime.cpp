#include "voice/voice_runtime.hpp"

#include <exception>
#include <utility>

#include "util/fatal.hpp"
#include "util/thread.hpp"
#include "voice/voice_session.hpp"

namespace yurn::voice {

Result<std::unique_ptr<boost::asio::thread_pool>> build_voice_runtime() {
    try {
        return std::make_unique<boost::asio::thread_pool>(voice_runtime_workers);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

void run_voice_runtime(VoiceRuntimeInputs inputs, const VoiceRuntimeBuilder& build) {
    std::shared_ptr<VoiceController::Shared> shared = inputs.shared;
    Result<std::unique_ptr<boost::asio::thread_pool>> runtime = build();
    if (!runtime) {
        {
            std::lock_guard lock(shared->status_mutex);
            shared->status.status = "Voice runtime unavailable.";
        }
        inputs = VoiceRuntimeInputs{};  // closes the command channel from this side
        shared->finished.store(true);
        return;
    }
    {
        VoiceSessionInputs session_inputs;
        session_inputs.shared = shared;
        session_inputs.self = std::move(inputs.self);
        session_inputs.media = std::move(inputs.media);
        session_inputs.rooms = std::move(inputs.rooms);
        session_inputs.audio = inputs.audio((*runtime)->get_executor());
        VoiceSession session(std::move(session_inputs));
        Receiver<VoiceCommand> commands = std::move(inputs.commands);
        inputs = VoiceRuntimeInputs{};
        run_voice_session(session, commands);
    }
    // Tasks still spawned on the runtime are dropped with it; its workers have ended after join.
    (*runtime)->stop();
    (*runtime)->join();
    runtime.value().reset();
    shared->finished.store(true);
}

void start_voice_runtime(VoiceRuntimeInputs inputs) {
    auto moved = std::make_shared<VoiceRuntimeInputs>(std::move(inputs));
    Status started = start_detached_thread(2 * 1024 * 1024, [moved] { run_voice_runtime(std::move(*moved)); });
    if (!started) fatal("the voice runtime thread could not be started: " + started.error());
}

}  // namespace yurn::voice
