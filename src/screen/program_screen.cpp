#include "screen/program_screen.hpp"

#include <utility>

#include <boost/asio/ip/address.hpp>

#include "rtc/livekit_client.hpp"
#include "screen/capture_sources.hpp"
#include "screen/capture_thread.hpp"
#include "screen/screen_audio_link.hpp"
#include "screen/desktop_capture.hpp"
#include "screen/screen_session.hpp"
#include "screen/watch_steps.hpp"
#include "service/connect_to.hpp"
#include "shell/trace.hpp"

namespace yurn::screen {
namespace {

bool is_loopback(std::string_view host) {
    // An IPv6 host comes in brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

rtc::ClientOptions room_client_options(const std::optional<Url>& origin) {
    rtc::ClientOptions options;
    // A media server on this machine, where YURN_CONNECT_TO places it or where the service itself
    // is, can only offer loopback candidates; anywhere else they are refused.
    for (const ConnectTo& entry : connect_to_overrides()) {
        if (is_loopback(entry.connect_host)) options.allow_loopback_candidates = true;
    }
    if (origin && origin->host() && is_loopback(*origin->host())) options.allow_loopback_candidates = true;
    return options;
}

}  // namespace

std::shared_ptr<const ScreenActions> program_screen_actions(ProgramScreenParts parts) {
    auto actions = std::make_shared<ScreenActions>();
    auto shared_parts = std::make_shared<ProgramScreenParts>(std::move(parts));
    auto rooms = rtc::livekit_connector(room_client_options(shared_parts->origin));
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
        params.shared_audio = shared_audio_starter(trace);
        if (params.watched_share && !params.capture_source) params.viewer = watch_viewer_steps();
        params.trace = trace;
        return start_screen_share(std::move(params));
    };
    actions->stop = [shared_parts, trace] { request_screen_stop(shared_parts->shared, shared_parts->requests, trace); };
    return actions;
}

void install_program_screen(BootedApp& booted) {
    ProgramScreenParts screen;
    screen.shared = booted.state.screen.shared;
    screen.requests = booted.state.screen.requests;
    screen.origin = booted.screen_origin;
    screen.capturer = x11_screen_capturer();
    screen.list_sources = [capture = x11_desktop_capture(), shared = screen.shared] {
        list_capture_sources(capture, system_audio_applications(), shared);
    };
    booted.state.screen.actions = program_screen_actions(std::move(screen));
}

}  // namespace yurn::screen
