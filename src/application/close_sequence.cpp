#include "application/close_sequence.hpp"

#include "application/ownership.hpp"
#include "application/service_events.hpp"
#include "application/voice_controller.hpp"

#include <variant>

namespace yurn {
namespace {

// Sessions that never started have nothing to clean up remotely, so an idle close does not wait
// for threads that were never given any work.
bool voice_never_started(const AppState& state) {
    const VoiceStatus fresh = voice_status_snapshot(state.voice);
    return !state.voice_joined && !state.voice_status.in_voice && !state.voice_status.connected && !fresh.in_voice &&
           !fresh.connected;
}

bool device_checks_never_ran(const AppState& state) {
    return !state.mic_test_running && !state.audio_checks.testing_mic && !state.audio_checks.testing_output;
}

// Events that arrive while closing are dropped, except the media replies: the sessions' leave and
// stop requests wait for them.
void drain_api_events(AppState& state) {
    for (;;) {
        auto event = state.api_events.try_recv();
        if (!event.has_value()) return;
        if (auto* reply = std::get_if<MediaReplied>(&*event.value)) {
            on_media_api_response(state, reply->reply_id,
                                  MediaReply{reply->reply_id, reply->status, std::move(reply->body)});
        }
    }
}

}  // namespace

ui::Task begin_close(AppState& state, Instant now) {
    if (state.close_started_at) return ui::Task::none();
    state.close_started_at = now;

    // Nothing the user had in progress survives the close.
    state.pending_voice_move.reset();
    state.context_menu.reset();

    // Each stop is requested once, even when another path asked for it at the same moment.
    if (!state.audio_check_commands.stop->exchange(true)) state.audio_check_commands.stop_audio_tests();
    shutdown_voice(state.voice);
    if (!state.screen.shared->stop.exchange(true) && state.screen.actions && state.screen.actions->stop) {
        state.screen.actions->stop();
    }
    close_server_audio_test(state.server_test);
    // Requests the sessions queued before the stop still reach the service (leaves, deletions).
    flush_queued_api_commands(state);

    if (!state.detached_screen_window) return ui::Task::none();
    const ui::WindowId detached = *state.detached_screen_window;
    state.detached_screen_window.reset();
    state.screen.shared->detached.store(false);
    return ui::Task::close_window(detached);
}

bool voice_cleanup_done(const AppState& state) {
    return state.voice.shared->finished.load() || voice_never_started(state);
}

// The sessions' status is read fresh: the state's copy may be a tick old.
bool screen_cleanup_done(const AppState& state) {
    const auto& shared = *state.screen.shared;
    const ScreenStatus status = screen_status_snapshot(state.screen);
    return shared.stop.load() && !shared.share_thread_running.load() && !status.active && !status.sharing &&
           !status.busy && !status.share_id;
}

bool server_test_cleanup_done(const AppState& state) { return server_audio_test_settled(state.server_test); }

bool device_checks_cleanup_done(const AppState& state) {
    return state.audio_check_commands.finished->load() || device_checks_never_ran(state);
}

bool close_cleanup_done(const AppState& state) {
    return voice_cleanup_done(state) && screen_cleanup_done(state) && server_test_cleanup_done(state) &&
           device_checks_cleanup_done(state);
}

ui::Task closing_update(AppState& state, const AppMessage& message, Instant now, const ErrorWriter& write_error) {
    if (const auto* request = message.get_if<msg::WindowCloseRequested>()) {
        if (request->window == state.main_window) return ui::Task::none();
        return ui::Task::close_window(request->window);
    }
    if (!message.is<msg::PollTick>()) return ui::Task::none();

    // The sessions queue their leave and delete requests while they stop.
    flush_queued_api_commands(state);
    drain_api_events(state);
    if (close_cleanup_done(state)) return ui::Task::exit();

    // A clock that reads earlier than the start counts as no time passed.
    const Instant started = state.close_started_at.value_or(now);
    if (now < started || now - started < close_deadline) return ui::Task::none();
    write_error(close_deadline_line);
    return ui::Task::exit();
}

}  // namespace yurn
