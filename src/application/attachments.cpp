#include "application/attachments.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "application/domains.hpp"
#include "application/interaction_domain.hpp"
#include "application/router.hpp"
#include "media/links.hpp"
#include "media/media_worker.hpp"
#include "records/picker_preferences.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

void restart_search(AppState& state, Instant now) {
    state.media_page = 1;
    ++state.media_search_generation;
    state.media_loading = false;
    state.media_results.clear();
    state.media_preview_urls.clear();
    state.media_has_more = false;
    state.media_message.clear();
    state.media_search_due = now + media_search_delay;
}

std::size_t favorites_of_kind(const AppState& state) {
    return static_cast<std::size_t>(std::count_if(state.media_favorites.begin(), state.media_favorites.end(),
                                                  [&](const Reference& r) { return r.kind == state.media_kind; }));
}

void toggle_favorite(AppState& state) {
    if (!state.media_selected) return;
    const Reference picked{state.media_selected->slug, state.media_selected->kind};
    auto& favorites = state.media_favorites;
    if (std::find(favorites.begin(), favorites.end(), picked) != favorites.end()) {
        favorites.erase(std::remove(favorites.begin(), favorites.end(), picked), favorites.end());
    } else {
        favorites.insert(favorites.begin(), picked);
        if (favorites.size() > max_media_favorites) favorites.resize(max_media_favorites);
    }
    save_media_preferences(state);
}

void load_more(AppState& state, Instant now) {
    if (!state.media_picker_open || !state.media_has_more || state.media_loading || state.media_request_in_flight ||
        state.media_search_due) {
        return;
    }
    if (state.media_results.size() >= max_listed_media) {
        state.media_message = std::string(refine_search_text);
        return;
    }
    ++state.media_page;
    state.media_loading = true;
    state.media_has_more = false;
    state.media_search_due = now;
}

void submit_key(AppState& state) {
    const std::string key = trim_unicode_whitespace(state.media_key_input);
    state.media_key_input.clear();
    if (!is_valid_klipy_token(key)) {
        state.media_message = std::string(invalid_klipy_key_text);
        return;
    }
    if (state.media_requests.try_send(media_worker_request::SaveKey{key}) != TrySend::Sent) {
        state.media_message = std::string(media_worker_busy_text);
    }
}

void apply_key(AppState& state, media_worker_event::KeyResult result, Instant now) {
    if (!result.ok()) {
        state.media_message = std::get<1>(std::move(result.result));
        return;
    }
    if (state.media_key_from_service) return;
    state.klipy_key = std::get<0>(std::move(result.result));
    if (!state.media_picker_open) return;
    state.media_key_missing = state.klipy_key.empty();
    ++state.media_search_generation;
    state.media_loading = false;
    state.media_has_more = false;
    state.media_results.clear();
    state.media_preview_urls.clear();
    state.media_message.clear();
    state.media_search_due = now + media_search_delay;
}

void apply_preview(AppState& state, media_worker_event::PreviewResult result, Instant now) {
    // A stale answer stays in flight: the generation change that made it stale reset that set.
    if (result.preview_generation != state.media_preview_generation) return;
    state.media_previews_in_flight.erase(result.media_url);
    state.media_preview_touched_at[result.media_url] = now;
    MediaPreviewEntry entry;
    if (auto* preview = std::get_if<MediaPreview>(&result.result)) {
        preview->loaded_at = now;
        for (MediaPreview::Frame& frame : preview->frames) {
            Result<ui::ImageHandle> image = ui::ImageHandle::from_rgba(frame.width, frame.height, std::move(frame.rgba));
            frame.rgba.clear();
            if (image) frame.image = std::move(*image);
        }
        entry = std::move(*preview);
    } else {
        entry = std::get<std::string>(std::move(result.result));
    }
    state.media_previews.insert_or_assign(std::move(result.media_url), std::move(entry));
}

void apply_page(AppState& state, media_worker_event::PageResult result) {
    state.media_request_in_flight = false;
    if (result.search_generation != state.media_search_generation || !state.media_picker_open) return;
    state.media_loading = false;
    if (auto* failure = std::get_if<std::string>(&result.result)) {
        state.media_message = std::move(*failure);
        if (state.media_page >= 2) {
            --state.media_page;
            state.media_has_more = true;
        }
        return;
    }
    MediaPage& page = std::get<MediaPage>(result.result);
    if (state.media_page <= 1) {
        state.media_results = std::move(page.items);
    } else {
        for (MediaItem& item : page.items) {
            const bool shown = std::any_of(state.media_results.begin(), state.media_results.end(), [&](const MediaItem& m) {
                return m.slug == item.slug && m.kind == item.kind;
            });
            if (!shown) state.media_results.push_back(std::move(item));
        }
    }
    if (state.media_tab == favorites_tab) {
        state.media_has_more = std::size_t{state.media_page} * favorites_page_size < favorites_of_kind(state);
    } else {
        state.media_has_more = page.has_next;
    }
    if (state.media_results.empty()) state.media_message = std::string(no_media_results_text);
}

}  // namespace

void save_media_preferences(const AppState& state) {
    if (state.media_preferences_path.empty()) return;
    (void)save_picker_preferences(state.media_preferences_path, Preferences{state.customer_id, state.media_favorites,
                                                                            state.media_recent, state.media_animate});
}

void open_media_picker(AppState& state, Instant now) {
    if (state.klipy_key.empty()) (void)state.media_requests.try_send(media_worker_request::LoadKey{});
    state.media_picker_open = true;
    ++state.media_search_generation;
    state.media_results.clear();
    state.media_preview_urls.clear();
    state.media_previews.clear();
    state.media_previews_in_flight.clear();
    state.media_preview_touched_at.clear();
    ++state.media_preview_generation;
    state.media_page = 1;
    state.media_loading = false;
    state.media_has_more = false;
    state.media_message.clear();
    state.media_search_due = now + media_search_delay;
}

void request_media_preview(AppState& state, const std::string& key, const std::string& url, bool visible, Instant now) {
    if (!is_klipy_media_url(url)) return;
    if (!visible) {
        state.media_preview_urls.erase(key);
        return;
    }
    state.media_preview_urls[key] = url;
    state.media_preview_touched_at[url] = now;
    if (state.media_previews.contains(url) || state.media_previews_in_flight.contains(url) ||
        state.media_previews_in_flight.size() >= max_preview_downloads) {
        return;
    }
    if (state.media_requests.try_send(media_worker_request::DownloadPreview{url, state.media_preview_generation}) ==
        TrySend::Sent) {
        state.media_previews_in_flight.insert(url);
    }
}

bool apply_media_events(AppState& state, Instant now) {
    bool applied = false;
    while (auto event = state.media_events.try_recv()) {
        applied = true;
        std::visit(
            [&](auto&& answer) {
                using T = std::decay_t<decltype(answer)>;
                if constexpr (std::is_same_v<T, media_worker_event::KeyResult>) {
                    apply_key(state, std::move(answer), now);
                } else if constexpr (std::is_same_v<T, media_worker_event::PreviewResult>) {
                    apply_preview(state, std::move(answer), now);
                } else {
                    apply_page(state, std::move(answer));
                }
            },
            std::move(*event.value));
    }
    return applied;
}

bool send_due_media_fetch(AppState& state, Instant now) {
    if (!state.media_picker_open || state.klipy_key.empty() || state.media_request_in_flight || !state.media_search_due ||
        now < *state.media_search_due) {
        return true;
    }
    media_worker_request::FetchPage request;
    if (state.media_tab == favorites_tab) {
        const std::size_t skip = std::size_t{state.media_page - 1} * favorites_page_size;
        std::size_t seen = 0;
        for (const Reference& favorite : state.media_favorites) {
            if (favorite.kind != state.media_kind) continue;
            if (seen++ < skip) continue;
            if (request.favorite_slugs.size() == favorites_page_size) break;
            request.favorite_slugs.push_back(favorite.slug);
        }
        if (request.favorite_slugs.empty()) {
            state.media_search_due.reset();
            state.media_message = std::string(no_media_favorites_text);
            state.media_loading = false;
            return false;
        }
    }
    request.klipy_key = state.klipy_key;
    request.customer_id = state.customer_id;
    request.query = state.media_query;
    request.page = state.media_page;
    request.kind = state.media_kind;
    request.tab = state.media_tab;
    request.search_generation = state.media_search_generation;
    if (state.media_requests.try_send(std::move(request)) == TrySend::Sent) {
        state.media_request_in_flight = true;
        state.media_search_due.reset();
        state.media_loading = true;
    }
    return true;
}

void request_wanted_previews(AppState& state, Instant now) {
    std::vector<std::pair<std::string, std::string>> missing;
    for (const auto& [key, url] : state.media_preview_urls) {
        if (missing.size() == wanted_previews_per_tick) break;
        if (!state.media_previews.contains(url) && !state.media_previews_in_flight.contains(url)) missing.emplace_back(key, url);
    }
    for (const auto& [key, url] : missing) request_media_preview(state, key, url, true, now);
}

ui::Task update_attachments(AppState& state, AppMessage message, const UpdateContext& context) {
    const Instant now = context.now();
    std::visit(
        [&](auto&& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, msg::OpenMediaPicker>) {
                if (state.pasted_images.sending || !state.user || !state.selected_yurn) return;
                state.settings_open = false;
                state.open_dialog.reset();
                open_media_picker(state, now);
            } else if constexpr (std::is_same_v<T, msg::CloseMediaPicker>) {
                close_media_picker(state);
            } else if constexpr (std::is_same_v<T, msg::MediaKindSelected>) {
                state.media_kind = m.kind;
                restart_search(state, now);
            } else if constexpr (std::is_same_v<T, msg::MediaTabSelected>) {
                state.media_tab = m.tab;
                state.media_query.clear();
                restart_search(state, now);
            } else if constexpr (std::is_same_v<T, msg::MediaQueryChanged>) {
                state.media_query = truncate_chars(m.text, max_media_query_chars);
                state.media_tab = 0;
                restart_search(state, now);
            } else if constexpr (std::is_same_v<T, msg::MediaSearchSubmitted>) {
                state.media_tab = 0;
                restart_search(state, now);
            } else if constexpr (std::is_same_v<T, msg::MediaLoadMore>) {
                load_more(state, now);
            } else if constexpr (std::is_same_v<T, msg::MediaItemPicked>) {
                if (m.index >= state.media_results.size()) return;
                state.media_selected = state.media_results[static_cast<std::size_t>(m.index)];
                // A message carries a GIF or a pasted image, not both.
                state.pasted_images.attached.reset();
                close_media_picker(state);
            } else if constexpr (std::is_same_v<T, msg::MediaSelectionCleared>) {
                state.media_selected.reset();
            } else if constexpr (std::is_same_v<T, msg::MediaFavoriteToggled>) {
                toggle_favorite(state);
            } else if constexpr (std::is_same_v<T, msg::MediaAnimationToggled>) {
                state.media_animate = !state.media_animate;
                save_media_preferences(state);
            } else if constexpr (std::is_same_v<T, msg::MediaPreviewWanted>) {
                // The views stamp previews with the preview generation: a sign-out or a new
                // picker makes older reports harmless.
                if (m.search_generation != state.media_preview_generation) return;
                request_media_preview(state, m.key, m.media_url, m.flag != 0, now);
            } else if constexpr (std::is_same_v<T, msg::MediaKeyInputChanged>) {
                state.media_key_input = std::move(m.text);
            } else if constexpr (std::is_same_v<T, msg::MediaKeySubmitted>) {
                submit_key(state);
            } else if constexpr (std::is_same_v<T, msg::WindowFocusChanged>) {
                state.window_focused = m.focused;
            }
        },
        take_domain_message<AppDomain::Attachments>(std::move(message)));
    return ui::Task::none();
}

}  // namespace yurn
