#include "application/watch_commands.hpp"

#include <algorithm>
#include <utility>

namespace yurn {

namespace {

const Share* announced_share(const AppState& state) {
    const std::optional<Metadata>& metadata = state.chat_room.screen;
    if (!metadata || !metadata->share) return nullptr;
    return &*metadata->share;
}

}  // namespace

bool watchable_share_present(const AppState& state) {
    const std::optional<Metadata>& metadata = state.chat_room.screen;
    if (!metadata || metadata->status != "ready" || !metadata->share) return false;
    const Share& share = *metadata->share;
    return share.state == "active" && share.track_id && state.user && state.user->id != share.user_id;
}

std::string screen_share_title(const AppState& state) {
    if (state.screen_status.sharing) return "Your screen";
    const Share* share = announced_share(state);
    if (!share) return "Shared screen";
    return share->name + "\u2019s screen";
}

ScreenWatchStep show_screen(AppState& state) {
    ScreenWatchStep step;
    if (!watchable_share_present(state) || server_audio_test_running(state.server_test)) return step;
    state.screen_hovered = false;
    state.screen_hidden = false;
    state.watched_share.reset();
    if (screen_status_snapshot(state.screen).active) return step;
    const Metadata& metadata = *state.chat_room.screen;
    const Share& share = *metadata.share;
    state.watched_share = WatchedShare{share.share_id, share.connection_generation};
    state.pending_screen_notice.clear();
    state.shared_audio_muted = true;
    set_shared_audio_volume(state.screen, state.shared_audio_volume, true);
    step.watch = share;
    step.yurn_id = metadata.yurn_id;
    return step;
}

ScreenWatchStep hide_screen(AppState& state) {
    ScreenWatchStep step;
    if (state.screen_status.sharing && state.screen_status.active) return step;
    state.screen_hovered = false;
    state.screen_hidden = true;
    state.pending_screen_notice.clear();
    step.stop = true;
    return step;
}

void change_shared_audio_volume(AppState& state, std::uint16_t volume) {
    state.shared_audio_volume = std::min(volume, shared_audio_volume_limit);
    set_shared_audio_volume(state.screen, state.shared_audio_volume, state.shared_audio_muted);
}

void toggle_shared_audio(AppState& state) {
    state.shared_audio_muted = !state.shared_audio_muted;
    set_shared_audio_volume(state.screen, state.shared_audio_volume, state.shared_audio_muted);
}

ui::Task detach_screen(AppState& state) {
    state.screen_hovered = false;
    if (!state.screen_status.active || state.screen_hidden || state.detached_screen_window) return ui::Task::none();
    ui::WindowSettings settings;
    settings.title = "Yurn";
    settings.size = {detached_screen_width, detached_screen_height};
    settings.min_size = ui::Size{detached_screen_min_width, detached_screen_min_height};
    settings.icon = state.window_icon;
    auto [window, open] = ui::Task::open_window(std::move(settings));
    state.detached_screen_window = window;
    state.screen.shared->detached.store(true);
    return std::move(open);
}

ui::Task reattach_screen(AppState& state) {
    state.screen_hovered = false;
    state.screen.shared->detached.store(false);
    if (!state.detached_screen_window) return ui::Task::none();
    const ui::WindowId window = *state.detached_screen_window;
    state.detached_screen_window.reset();
    return ui::Task::close_window(window);
}

}  // namespace yurn
