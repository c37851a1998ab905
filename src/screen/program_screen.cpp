#include "screen/program_screen.hpp"

#include <utility>

#include <boost/asio/ip/address.hpp>

#include "rtc/livekit_client.hpp"
#include "screen/screen_session.hpp"
#include "screen/watch_steps.hpp"
#include "service/connect_to.hpp"
#include "shell/trace.hpp"

namespace yurn::screen {
namespace {

rtc::ClientOptions room_client_options() {
    rtc::ClientOptions options;
    // A media server that YURN_CONNECT_TO places on this machine can only offer loopback
    // candidates; anywhere else they are refused.
    for (const ConnectTo& entry : connect_to_overrides()) {
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address(entry.connect_host, error);
        if (!error && address.is_loopback()) options.allow_loopback_candidates = true;
    }
    return options;
}

}  // namespace

std::shared_ptr<const ScreenActions> program_screen_actions(ProgramScreenParts parts) {
    auto actions = std::make_shared<ScreenActions>();
    auto shared_parts = std::make_shared<ProgramScreenParts>(std::move(parts));
    auto rooms = rtc::livekit_connector(room_client_options());
    const auto trace = [](std::string_view label) { trace_event(label); };
    actions->list_sources = shared_parts->list_sources;
    actions->start = [shared_parts, rooms, trace](ScreenStart start) {
        ScreenSessionParams params;
        params.audio_application = std::move(start.application);
        params.capture_source = std::move(start.source);
        params.watched_share = std::move(start.watch);
        params.requests = shared_parts->requests;
        params.origin = shared_parts->origin;
        params.shared = shared_parts->shared;
        params.yurn_id = std::move(start.yurn_id);
        params.codec = start.codec;
        params.hint = start.hint;
        params.rooms = rooms;
        params.capturer = shared_parts->capturer;
        if (params.watched_share && !params.capture_source) params.viewer = watch_viewer_steps();
        params.trace = trace;
        return start_screen_share(std::move(params));
    };
    actions->stop = [shared_parts, trace] { request_screen_stop(shared_parts->shared, shared_parts->requests, trace); };
    return actions;
}

}  // namespace yurn::screen
