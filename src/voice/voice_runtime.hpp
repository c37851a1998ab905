#pragma once
// The voice runtime thread: started once at start-up, never joined. It builds a runtime of two
// worker threads for the tasks the session starts (microphone capture, remote playback), runs the
// session on itself until the session has finished, then takes the runtime down.

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "application/voice_controller.hpp"
#include "rtc/room.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"
#include "voice/voice_audio.hpp"

namespace yurn::voice {

inline constexpr std::size_t voice_runtime_workers = 2;

struct VoiceRuntimeInputs {
    std::shared_ptr<VoiceController::Shared> shared;
    Receiver<VoiceCommand> commands = make_channel<VoiceCommand>().receiver;
    // The sending end of the same channel, for the session's own reports.
    Sender<VoiceCommand> self = make_channel<VoiceCommand>().sender;
    Sender<MediaRequest> media = make_channel<MediaRequest>().sender;
    std::shared_ptr<rtc::RoomConnector> rooms;
    // The audio side, made on the runtime's executor.
    std::function<std::unique_ptr<VoiceAudio>(boost::asio::any_io_executor)> audio;
};

using VoiceRuntimeBuilder = std::function<Result<std::unique_ptr<boost::asio::thread_pool>>()>;
// Two worker threads.
Result<std::unique_ptr<boost::asio::thread_pool>> build_voice_runtime();

// The thread's body. When the runtime cannot be built the status reads "Voice runtime
// unavailable." and everything handed in is dropped, which closes the command channel. Sets the
// shared finished flag as it ends.
void run_voice_runtime(VoiceRuntimeInputs inputs, const VoiceRuntimeBuilder& build = build_voice_runtime);

// Starts run_voice_runtime on a detached thread with a 2 MiB stack; failing to is fatal.
void start_voice_runtime(VoiceRuntimeInputs inputs);

}  // namespace yurn::voice
