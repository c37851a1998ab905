#pragma once
// The program's voice: the voice runtime thread over the real room client and the audio engine,
// started by boot with the session's ends of the voice controller's channels.

#include "application/boot.hpp"

namespace yurn::voice {

void start_program_voice(VoiceSessionSeed seed);

// The server audio test's threads over the real room client and the audio engine.
ServerTestThreads program_server_test_threads();

}  // namespace yurn::voice
