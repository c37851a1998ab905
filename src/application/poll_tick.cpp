#include "application/poll_tick.hpp"

#include <malloc.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "application/attachments.hpp"
#include "application/audio_settings.hpp"
#include "application/chat_domain.hpp"
#include "application/communication_domain.hpp"
#include "application/domains.hpp"
#include "application/notices.hpp"
#include "application/ownership.hpp"
#include "application/service_events.hpp"
#include "application/voice_controller.hpp"
#include "application/yurns_domain.hpp"
#include "audio/device_status.hpp"
#include "util/resident_pages.hpp"

namespace yurn {
namespace {

bool connected_with_playback(const VoiceStatus& status) { return status.connected && status.playback; }

// Takes every waiting event first: events that arrive while these are applied wait for the
// next tick. Every event is applied, in arrival order, and every task it asks for is kept.
bool apply_waiting_events(AppState& state, Instant now, std::vector<ui::Task>& tasks, bool& any) {
    std::vector<ApiEvent> waiting;
    while (auto event = state.api_events.try_recv()) waiting.push_back(std::move(*event.value));
    any = !waiting.empty();
    bool follow_chat = false;
    for (ApiEvent& event : waiting) {
        if (auto task = apply_api_event(state, std::move(event), follow_chat, now)) tasks.push_back(std::move(*task));
    }
    return follow_chat;
}

// What the views show of the state a tick may write without an event, taken before the tick and
// compared after it: a tick that leaves all of it as it was leaves every window as it was.
struct ShownByTick {
    VoiceStatus voice;
    ServerAudioTestStatus server_test;
    ScreenStatus screen;
    AudioDeviceStatus audio_device;
    Snapshot audio_checks;
    std::vector<Notice> notices;
    std::uint64_t gif_config_requests = 0;
    std::optional<Instant> media_search_due;
    bool media_request_in_flight = false;
    bool media_loading = false;
    std::size_t media_previews_in_flight = 0;
    std::size_t link_previews = 0;
    std::size_t link_previews_in_flight = 0;

    bool operator==(const ShownByTick&) const = default;
};

ShownByTick shown_by_tick(const AppState& state) {
    return ShownByTick{state.voice_status,
                       state.server_test_status,
                       state.screen_status,
                       state.audio_device,
                       state.audio_checks,
                       state.notices.list,
                       state.gif_config_requests,
                       state.media_search_due,
                       state.media_request_in_flight,
                       state.media_loading,
                       state.media_previews_in_flight.size(),
                       state.link_previews.size(),
                       state.link_previews_in_flight.size()};
}

std::optional<ui::Task> close_finished_screen_window(AppState& state) {
    if (state.screen_status.active || !state.detached_screen_window) return std::nullopt;
    const ui::WindowId window = *state.detached_screen_window;
    state.detached_screen_window.reset();
    state.screen.shared->detached.store(false);
    return ui::Task::close_window(window);
}

bool may_watch(const Metadata& metadata) {
    return metadata.status == "ready" && metadata.share && metadata.share->state == "active";
}

bool is_watched(const AppState& state, const Share& share) {
    return state.watched_share && state.watched_share->share_id == share.share_id &&
           state.watched_share->connection_generation == share.connection_generation;
}

const MediaPreview* preview_of(const MediaPreviewEntry& entry) { return std::get_if<MediaPreview>(&entry); }

bool animated(const MediaPreviewEntry& entry) {
    const MediaPreview* preview = preview_of(entry);
    return preview != nullptr && preview->frames.size() >= 2;
}

bool is_wanted(const AppState& state, const std::string& url) {
    return std::any_of(state.media_preview_urls.begin(), state.media_preview_urls.end(),
                       [&](const auto& wanted) { return wanted.second == url; });
}

// An entry never touched counts as older than every entry that was.
bool touched_before(const AppState& state, const std::string& a, const std::string& b) {
    const auto ta = state.media_preview_touched_at.find(a);
    const auto tb = state.media_preview_touched_at.find(b);
    const bool has_a = ta != state.media_preview_touched_at.end();
    const bool has_b = tb != state.media_preview_touched_at.end();
    if (!has_a || !has_b) return !has_a && has_b;
    return ta->second < tb->second;
}

bool within_preview_limits(const AppState& state) {
    if (state.media_previews.size() > max_cached_previews) return false;
    std::uint64_t bytes = 0;
    for (const auto& [url, entry] : state.media_previews) {
        if (const MediaPreview* preview = preview_of(entry)) bytes += preview->total_bytes;
    }
    return bytes <= max_cached_preview_bytes;
}

const std::string* preview_victim(const AppState& state) {
    const std::string* oldest_unwanted = nullptr;
    const std::string* largest_animated = nullptr;
    const std::string* oldest = nullptr;
    for (const auto& [url, entry] : state.media_previews) {
        if (!is_wanted(state, url) && (!oldest_unwanted || touched_before(state, url, *oldest_unwanted))) {
            oldest_unwanted = &url;
        }
        if (animated(entry) && (!largest_animated || preview_of(entry)->total_bytes >
                                                         preview_of(state.media_previews.at(*largest_animated))->total_bytes)) {
            largest_animated = &url;
        }
        if (!oldest || touched_before(state, url, *oldest)) oldest = &url;
    }
    if (oldest_unwanted) return oldest_unwanted;
    if (largest_animated) return largest_animated;
    return oldest;
}

}  // namespace

void enforce_preview_cache_limits(AppState& state) {
    while (!within_preview_limits(state)) {
        const std::string* victim = preview_victim(state);
        if (victim == nullptr) return;
        const std::string url = *victim;
        MediaPreviewEntry& entry = state.media_previews.at(url);
        if (is_wanted(state, url) && animated(entry)) {
            // Shown but too costly to animate: it stays, still.
            MediaPreview& preview = std::get<MediaPreview>(entry);
            preview.frames.resize(1);
            preview.total_bytes = frozen_preview_bytes;
            preview.total_time = preview.frames.front().display_time;
            continue;
        }
        state.media_previews.erase(url);
        state.media_preview_touched_at.erase(url);
    }
}

void request_gif_configuration(AppState& state) {
    if (state.media_owner.empty() || state.media_owner == state.gif_config_owner) return;
    state.gif_config_owner = state.media_owner;
    ++state.gif_config_requests;
    const std::uint64_t id = state.gif_config_requests | gif_config_request_bit;
    state.gif_config_request = id;
    MediaRequest request;
    request.id = id;
    request.kind = 0;
    (void)state.api_commands.try_send(Media{std::move(request), id});
}

void copy_voice_status(AppState& state) {
    const bool was_up = connected_with_playback(state.voice_status);
    state.voice_status = voice_status_snapshot(state.voice);
    state.voice_joined = state.voice_status.in_voice;
    if (connected_with_playback(state.voice_status) && !was_up) play_join_cue(state.voice);
}

ScreenWatchStep reconcile_screen_watching(AppState& state) {
    ScreenWatchStep step;
    const ScreenStatus& status = state.screen_status;
    const std::optional<Metadata>& metadata = state.chat_room.screen;
    if (!metadata) {
        // The service no longer announces anything: a live session ends, without a text.
        step.stop = status.live;
        return step;
    }
    if (status.active && !status.sharing) {
        const bool still_announced = may_watch(*metadata) && is_watched(state, *metadata->share);
        step.stop = !still_announced;
    }
    const bool startable = may_watch(*metadata) && !state.screen_hidden && !status.active &&
                           !state.server_test_status.active && metadata->share->track_id && state.user &&
                           state.user->id != metadata->share->user_id && !is_watched(state, *metadata->share);
    if (startable) {
        const Share& share = *metadata->share;
        state.watched_share = WatchedShare{share.share_id, share.connection_generation};
        state.pending_screen_notice.clear();
        state.shared_audio_muted = true;
        set_shared_audio_volume(state.screen, state.shared_audio_volume, true);
        step.watch = share;
        step.yurn_id = metadata->yurn_id;
    }
    return step;
}

void advance_voice_move(AppState& state, Instant now) {
    if (!state.pending_voice_move) return;
    const VoiceMove move = *state.pending_voice_move;
    if (!state.user || !state.selected_yurn || *state.selected_yurn != move.target_yurn ||
        find_yurn(state.yurns, move.target_yurn) == nullptr) {
        state.pending_voice_move.reset();
        return;
    }
    // A clock that reads earlier than the start counts as no time passed.
    if (now > move.started_at && now - move.started_at > voice_move_deadline) {
        state.pending_voice_move.reset();
        state.pending_notice = std::string(voice_move_deadline_text);
        return;
    }
    const VoiceStatus fresh = voice_status_snapshot(state.voice);
    if (fresh.in_voice) return;  // the previous conversation has not ended yet

    state.pending_voice_move.reset();
    if (!fresh.leave_completed) {
        state.pending_notice = std::string(voice_leave_unconfirmed_text);
        return;
    }
    if (state.server_test_status.active) return;
    join_voice(state.voice, move.target_yurn, move.muted, move.deafened);
    VoiceStatus joining = voice_trial_notice();
    joining.status = std::string(moving_voice_access_text);
    joining.in_voice = true;
    joining.microphone_muted = move.muted || move.deafened;
    joining.deafened = move.deafened;
    state.voice_status = std::move(joining);
    state.voice_joined = true;
}

ui::Task run_poll_tick(AppState& state, Instant now) {
    std::vector<ui::Task> tasks;
    const ShownByTick before = shown_by_tick(state);

    state.media_now = now;
    bool changed = apply_media_events(state, now);
    changed |= !within_preview_limits(state);
    enforce_preview_cache_limits(state);
    if (send_due_media_fetch(state, now)) request_wanted_previews(state, now);
    request_gif_configuration(state);
    copy_voice_status(state);
    // A watched share's sound plays on the active setup's output, silent while deafened.
    set_shared_audio_output(state.screen, active_device_keys(state).second, state.voice_status.deafened);
    state.server_test_status = server_audio_test_status(state.server_test);
    state.server_test_active = state.server_test_status.active;
    state.screen_status = screen_status_snapshot(state.screen);
    state.screen_active = state.screen_status.active;
    state.audio_device = audio_device_status();
    state.audio_checks = state.audio_check_commands.snapshot->copy();
    state.mic_test_running = state.audio_checks.testing_mic;
    flush_queued_api_commands(state);

    std::vector<ui::Task> event_tasks;
    bool events = false;
    const bool follow_chat = apply_waiting_events(state, now, event_tasks, events);
    changed |= events;

    // The screen-sharing handle acts on the step once its sessions exist.
    const ScreenWatchStep step = reconcile_screen_watching(state);
    changed |= step.stop || step.watch.has_value();
    apply_screen_watch_step(state, step);
    changed |= state.pending_voice_move.has_value();
    advance_voice_move(state, now);
    compose_notice(state, now);
    tasks.push_back(fetch_wanted_link_previews(state));
    if (auto close = close_finished_screen_window(state)) {
        tasks.push_back(std::move(*close));
        changed = true;
    }
    for (ui::Task& task : event_tasks) tasks.push_back(std::move(task));
    if (follow_chat) tasks.push_back(chat_history_to_end_task());
    state.view_unchanged = !changed && shown_by_tick(state) == before;
    state.settled_ticks = state.view_unchanged ? state.settled_ticks + 1 : 0;
    // Whatever ran before the client settled (signing in, a Yurn's chat, a dialog) left freed heap
    // that malloc keeps and code and read-only pages that only start-up touched: give both back
    // once, rather than holding them while idle. Dropping the pages of some 220 libraries takes
    // 5-15 ms, so it runs on the pool.
    if (state.settled_ticks == settled_ticks_before_trim) {
        tasks.push_back(ui::Task::perform_then([] {
            release_clean_file_pages();
            malloc_trim(0);
            return ui::Task::none();
        }));
    }
    return ui::Task::batch(std::move(tasks));
}

ui::Task update_worker_events(AppState& state, AppMessage message, const UpdateContext& context) {
    (void)take_domain_message<AppDomain::WorkerEvents>(std::move(message));
    // PollTick is the domain's only message.
    return run_poll_tick(state, context.now());
}

}  // namespace yurn
