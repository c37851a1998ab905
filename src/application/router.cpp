#include "application/router.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "application/close_sequence.hpp"
#include "application/notices.hpp"
#include "records/picker_preferences.hpp"
#include "util/fatal.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

constexpr std::string_view updater_routed_above_text =
    "internal error: entered unreachable code: updater messages routed above";
constexpr std::string_view update_error_detail = "The previous update could not finish. Your settings were preserved.";
constexpr std::size_t update_error_max_chars = 1024;

// At least `whole` whole seconds from `since` to `now`; a clock that went backwards never qualifies.
bool whole_seconds_passed(Instant since, Instant now, std::chrono::seconds whole) {
    return now >= since && now - since >= whole;
}

// A side the window system reports as not a number or infinite is no size at all.
bool positive_size(ui::Size size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0;
}

bool undersized(ui::Size size) {
    return size.width < min_good_window_width || size.height < min_good_window_height;
}

bool counts_as_activity(const AppMessage& message) {
    if (message.is<msg::UserActivity>() || message.is<msg::PointerMoved>() || message.is<msg::KeyPressed>()) {
        return true;
    }
    const auto* focus = message.get_if<msg::WindowFocusChanged>();
    return focus != nullptr && focus->focused;
}

void note_activity(AppState& state, Instant now) {
    if (!whole_seconds_passed(state.activity_refreshed_at, now, std::chrono::seconds{1})) return;
    state.activity_refreshed_at = now;
    // A worker that is gone cannot record it; nothing to tell the user.
    (void)state.api_commands.try_send(ReportActivity{});
}

ui::Message wrap(AppMessage message) { return ui::Message::of(std::move(message)); }

// The length of `bytes` without a last UTF-8 sequence that the end cuts short.
std::size_t complete_utf8_prefix(std::string_view bytes) {
    std::size_t start = bytes.size();
    for (int back = 0; back < 4 && start > 0; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[start - 1]);
        --start;
        if ((byte & 0xC0) != 0x80) {
            const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return bytes.size() - start < length ? start : bytes.size();
        }
    }
    return bytes.size();  // not UTF-8 at all: the validity check refuses it
}

// At most the bytes of update_error_max_chars characters of four bytes each. A regular file only,
// opened without blocking: a FIFO in its place must not freeze the window. Nothing when the file
// is missing or cannot be read.
std::optional<std::string> read_update_failure(const std::filesystem::path& file) {
    constexpr std::size_t max_bytes = update_error_max_chars * 4;
    int fd = -1;
    do fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        text.emplace(max_bytes, '\0');
        std::size_t filled = 0;
        while (filled < max_bytes) {
            const ssize_t n = ::read(fd, text->data() + filled, max_bytes - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                text.reset();
                break;
            }
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        if (text) {
            text->resize(filled);
            // A character cut by the limit lies past the characters shown.
            if (filled == max_bytes) text->resize(complete_utf8_prefix(*text));
        }
    }
    ::close(fd);
    return text;
}

// The previous update's failure, left for this run to show once.
void report_previous_update_failure(AppState& state, Instant now) {
    if (state.settings.settings_path.empty()) return;
    const std::filesystem::path file = state.settings.settings_path.parent_path() / "updates" / "last-error.txt";
    const std::optional<std::string> text = read_update_failure(file);
    if (!text || !is_valid_utf8(*text)) return;
    push_notice(state.notices, "Update", truncate_chars(*text, update_error_max_chars),
                std::string(update_error_detail), true, now);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

ui::Task handle_window_resized(AppState& state, const msg::WindowResized& resized, Instant now) {
    const ui::Size size = resized.size;
    if (positive_size(size) && resized.window == state.main_window) {
        if (undersized(size)) {
            // The window system is asked at most every two seconds; its answer decides.
            if (state.window_check_at && !whole_seconds_passed(*state.window_check_at, now, std::chrono::seconds{2})) {
                return ui::Task::none();
            }
            state.window_check_at = now;
            return ui::Task::query_window(state.main_window, [](ui::WindowInfo info) {
                return wrap(msg::MainWindowChecked{info.size, info.minimized});
            });
        }
        state.main_window_size = size;
    }
    compose_notice(state, now);
    return ui::Task::none();
}

ui::Task handle_main_window_checked(AppState& state, const msg::MainWindowChecked& checked,
                                    const UpdateContext& context, Instant now) {
    const ui::Size size = checked.size;
    if (checked.minimized || !positive_size(size) || !undersized(size)) {
        compose_notice(state, now);
        return ui::Task::none();
    }
    context.error_line(undersized_window_line(size));
    const ui::Size target{std::max(state.main_window_size.width, recovered_window_min_size.width),
                          std::max(state.main_window_size.height, recovered_window_min_size.height)};
    std::vector<ui::Task> steps;
    steps.push_back(ui::Task::set_min_size(state.main_window, recovered_window_min_size));
    steps.push_back(ui::Task::resize_window(state.main_window, target));
    return ui::Task::batch(std::move(steps));
}

ui::Task handle_window_closed(AppState& state, ui::WindowId window, Instant now) {
    if (state.detached_screen_window == window) {
        state.detached_screen_window.reset();
        state.screen.shared->detached.store(false);
    }
    if (window == state.main_window) return begin_close(state, now);
    compose_notice(state, now);
    return ui::Task::none();
}

ui::Task handle_started(AppState& state, const UpdateContext& context, Instant now) {
    report_previous_update_failure(state, now);
    apply_audio_setup(state);
    std::vector<ui::Task> steps;
    steps.push_back(ui::Task::focus("composer"));
    steps.push_back(update_updates(state, msg::CheckForUpdates{}, context));
    return ui::Task::batch(std::move(steps));
}

ui::Task update_router(AppState& state, AppMessage message, const UpdateContext& context, Instant now) {
    RouterMessage own = take_domain_message<AppDomain::Router>(std::move(message));
    return std::visit(
        [&](auto& m) -> ui::Task {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::VoiceControlHovered>) {
                state.voice_control_hover = m.hover;
            } else if constexpr (std::is_same_v<M, msg::WindowResized>) {
                return handle_window_resized(state, m, now);
            } else if constexpr (std::is_same_v<M, msg::MainWindowChecked>) {
                return handle_main_window_checked(state, m, context, now);
            } else if constexpr (std::is_same_v<M, msg::ScreenUpdated>) {
                // The latest frame is taken from the share session's snapshot once screen sharing
                // publishes one; the notices are not refreshed for frames.
                return ui::Task::none();
            } else if constexpr (std::is_same_v<M, msg::UserActivity>) {
                // The activity mark was handled before the dispatch.
            } else if constexpr (std::is_same_v<M, msg::PointerMoved>) {
                if (m.window == state.main_window) state.pointer_position = m.position;
            } else if constexpr (std::is_same_v<M, msg::ExitRequested>) {
                return begin_close(state, now);
            } else if constexpr (std::is_same_v<M, msg::Started>) {
                return handle_started(state, context, now);
            } else if constexpr (std::is_same_v<M, msg::WindowClosed>) {
                return handle_window_closed(state, m.window, now);
            } else if constexpr (std::is_same_v<M, msg::WindowCloseRequested>) {
                if (m.window == state.main_window) return begin_close(state, now);
                return ui::Task::close_window(m.window);
            } else {
                static_assert(!sizeof(M), "router variant without a handler");
            }
            compose_notice(state, now);
            return ui::Task::none();
        },
        own);
}

ui::Task dispatch(AppState& state, AppMessage message, const UpdateContext& context, Instant now) {
    switch (message.domain()) {
        case AppDomain::Updates:
            fatal(updater_routed_above_text);
        case AppDomain::PastedImages:
            return update_pasted_images(state, std::move(message), context);
        case AppDomain::AudioSettings:
            return update_audio_settings(state, std::move(message), context);
        case AppDomain::Yurns:
            return update_yurns(state, std::move(message), context);
        case AppDomain::Router:
            return update_router(state, std::move(message), context, now);
        case AppDomain::Attachments: {
            ui::Task task = update_attachments(state, std::move(message), context);
            compose_notice(state, now);
            return task;
        }
        case AppDomain::Spotify:
            return update_spotify(state, std::move(message), context);
        case AppDomain::Chat:
            return update_chat(state, std::move(message), context);
        case AppDomain::YurnDeletion:
            return guard_yurn_deletion(state, std::move(message), context);
        case AppDomain::Account:
            return update_account(state, std::move(message), context);
        case AppDomain::WorkerEvents:
            return update_worker_events(state, std::move(message), context);
        case AppDomain::Communication:
            return update_communication(state, std::move(message), context);
        case AppDomain::Interaction:
            return update_interaction(state, std::move(message), context);
    }
    fatal(wrong_domain_text);
}

}  // namespace

std::string undersized_window_line(ui::Size size) {
    // Printed from the float itself: a side beyond the range of an integer has no integer cast.
    auto side = [](float value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", std::trunc(static_cast<double>(value)));
        return std::string(text);
    };
    return "Yurn window: recovering undersized main window (" + side(size.width) + "x" + side(size.height) + ")\n";
}

void refresh_pasted_images_scope(AppState& state) {
    const std::string_view owner = state.user ? std::string_view(state.user->id) : std::string_view();
    const std::string_view yurn = state.selected_yurn ? std::string_view(*state.selected_yurn) : std::string_view();
    PastedImages& images = state.pasted_images;
    if (images.owner == owner && images.yurn == yurn) return;
    PastedImages fresh;
    fresh.owner = std::string(owner);
    fresh.yurn = std::string(yurn);
    fresh.image_generation = images.image_generation + 1;
    images = std::move(fresh);
}

void refresh_picker_scope(AppState& state) {
    const std::string scope = state.user ? picker_scope_key(state.service_origin, state.user->id) : std::string();
    const std::string_view yurn = state.selected_yurn ? std::string_view(*state.selected_yurn) : std::string_view();
    if (scope == state.media_owner && yurn == state.media_yurn) return;

    bool may_save = !state.media_preferences_path.empty();
    if (scope != state.media_owner) {
        state.gif_config_request.reset();
        state.gif_config_owner.clear();
        if (state.media_key_from_service) {
            state.klipy_key.clear();
            state.media_key_from_service = false;
        }
        // Without a data folder (a state built without boot) the defaults stay in memory only.
        Preferences preferences = default_picker_preferences();
        state.media_preferences_path.clear();
        may_save = false;
        if (!state.media_data_dir.empty()) {
            PickerPreferencesLoad load = load_picker_preferences(state.media_data_dir, scope);
            // A file that is there but unreadable may still hold preferences: nothing saves over it.
            if (load.may_save()) state.media_preferences_path = load.path;
            preferences = std::move(load.preferences);
            may_save = load.may_save();
        }
        state.customer_id = std::move(preferences.customer);
        state.media_favorites = std::move(preferences.favorites);
        state.media_recent = std::move(preferences.recent);
        state.media_animate = preferences.animate;
    }
    state.media_owner = scope;
    state.media_yurn = std::string(yurn);
    if (may_save) {
        // Not reported: the defaults are written again by the next save.
        (void)save_picker_preferences(state.media_preferences_path,
                                      Preferences{state.customer_id, state.media_favorites, state.media_recent,
                                                  state.media_animate});
    }

    state.media_picker_open = false;
    state.media_key_missing = false;
    state.media_key_input.clear();
    state.media_results.clear();
    state.media_preview_urls.clear();
    ++state.media_search_generation;
    state.media_search_due.reset();
    state.media_loading = false;
    state.media_selected.reset();
    state.media_previews.clear();
    state.media_previews_in_flight.clear();
    state.media_preview_touched_at.clear();
    ++state.media_preview_generation;
}

ui::Task app_update(AppState& state, AppMessage message) {
    static const UpdateContext system_context;
    return app_update(state, std::move(message), system_context);
}

ui::Task app_update(AppState& state, AppMessage message, const UpdateContext& context) {
    const Instant now = context.now();
    // Only a poll tick that finds nothing new says otherwise.
    state.view_unchanged = false;
    if (!message.is<msg::PollTick>()) state.settled_ticks = 0;
    if (state.close_started_at) {
        return closing_update(state, message, now, [&](std::string_view text) { context.error_line(text); });
    }
    if (message.domain() == AppDomain::Updates) return update_updates(state, std::move(message), context);

    if (counts_as_activity(message)) note_activity(state, now);
    const auto scopes = std::pair(state.pasted_images.image_generation, state.media_preview_generation);
    refresh_pasted_images_scope(state);
    refresh_picker_scope(state);
    const bool scopes_kept = scopes == std::pair(state.pasted_images.image_generation, state.media_preview_generation);
    ui::Task task = dispatch(state, std::move(message), context, now);
    state.view_unchanged = state.view_unchanged && scopes_kept;
    return task;
}

}  // namespace yurn
