#include "voice/program_voice.hpp"

#include <boost/asio/ip/address.hpp>

#include "rtc/livekit_client.hpp"
#include "service/connect_to.hpp"
#include "voice/engine_voice_audio.hpp"
#include "voice/server_test_session.hpp"
#include "voice/voice_runtime.hpp"

namespace yurn::voice {
namespace {

bool is_loopback(const std::string& host) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

rtc::ClientOptions room_client_options() {
    rtc::ClientOptions options;
    // A media server that YURN_CONNECT_TO places on this machine (development, tests) can only
    // offer loopback candidates; anywhere else they are refused.
    for (const ConnectTo& entry : connect_to_overrides()) {
        if (is_loopback(entry.connect_host)) options.allow_loopback_candidates = true;
    }
    return options;
}

}  // namespace

ServerTestThreads program_server_test_threads() {
    auto environment = std::make_shared<ServerTestEnvironment>();
    environment->rooms = rtc::livekit_connector(room_client_options());
    environment->audio = engine_server_test_audio();
    return server_test_threads(std::move(environment));
}

void start_program_voice(VoiceSessionSeed seed) {
    const rtc::ClientOptions options = room_client_options();
    VoiceRuntimeInputs inputs;
    inputs.shared = std::move(seed.shared);
    inputs.commands = std::move(seed.commands);
    inputs.self = std::move(seed.self);
    inputs.media = std::move(seed.media);
    inputs.rooms = rtc::livekit_connector(options);
    auto parts = std::make_shared<EngineAudioParts>(EngineAudioParts{std::move(seed.audio_worker), std::move(seed.capture_queue),
                                                                     std::move(seed.playback_set),
                                                                     std::move(seed.owner_generation),
                                                                     std::move(seed.setup_generation),
                                                                     std::move(seed.microphone_audience)});
    inputs.audio = [parts](boost::asio::any_io_executor executor) {
        return engine_voice_audio(std::move(executor), std::move(*parts));
    };
    start_voice_runtime(std::move(inputs));
}

}  // namespace yurn::voice
