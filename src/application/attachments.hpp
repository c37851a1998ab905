#pragma once
// The GIF and meme picker's side of the application: the attachments domain (opening, choosing
// what is searched, paging, picking, favourites, animation, previews and the app key) and the
// poll tick's media steps (the worker's answers, the due fetch, the wanted previews).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "application/app_state.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

inline constexpr std::chrono::milliseconds media_search_delay{450};
inline constexpr std::size_t max_media_query_chars = 120;
inline constexpr std::size_t max_listed_media = 120;
inline constexpr std::size_t max_media_favorites = 48;
inline constexpr std::size_t favorites_page_size = 8;
inline constexpr std::size_t max_preview_downloads = 2;
inline constexpr std::size_t wanted_previews_per_tick = 2;
inline constexpr std::uint8_t favorites_tab = 2;

inline constexpr std::string_view refine_search_text = "Refine your search to see more results.";
inline constexpr std::string_view no_media_results_text = "No results yet. Try another search.";
inline constexpr std::string_view no_media_favorites_text =
    "No favorites here yet. Pick an item and save it from the composer.";
inline constexpr std::string_view media_worker_busy_text = "Media worker is busy. Try again.";

// Writes {customer, favorites, recent, animate}; a failed write is tried again with the next change.
void save_media_preferences(const AppState& state);

// Asks for the key when none is known, opens the picker and schedules its first search.
void open_media_picker(AppState& state, Instant now);

// Records (or, without `visible`, forgets) the preview wanted under `key` and asks the media worker
// for it when it is a KLIPY media URL that is neither cached nor on its way, two at most at once.
void request_media_preview(AppState& state, const std::string& key, const std::string& url, bool visible, Instant now);

// Poll tick step 1: the media worker's waiting answers, in arrival order; false when none waited.
bool apply_media_events(AppState& state, Instant now);
// Poll tick step 3: the picker's fetch once its deadline has passed; false when the favourites
// tab had nothing to ask for (step 4 then waits for the next tick).
bool send_due_media_fetch(AppState& state, Instant now);
// Poll tick step 4: wanted previews that are neither cached nor on their way are asked for again.
void request_wanted_previews(AppState& state, Instant now);

}  // namespace yurn
