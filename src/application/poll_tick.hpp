#pragma once
// The poll tick: workers never call into the interface, so every tick collects their answers,
// copies their status, applies the API worker's events and carries on what the service drives
// (the GIF configuration request, watching the announced screen share, a voice move).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "application/app_state.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

// A move whose elapsed time is exactly this is still in time.
inline constexpr std::chrono::seconds voice_move_deadline{25};

inline constexpr std::string_view voice_move_deadline_text =
    "Could not finish moving voice. Audio is off; use Leave voice to retry cleanup, then Join voice.";
inline constexpr std::string_view voice_leave_unconfirmed_text =
    "Could not confirm leaving the previous voice conversation. Join voice manually after cleanup.";
inline constexpr std::string_view moving_voice_access_text = "Moving voice \u00b7 requesting access\u2026";

// The id of a GIF configuration request: its count with bit 62 set.
inline constexpr std::uint64_t gif_config_request_bit = std::uint64_t{1} << 62;

// After this many poll ticks in a row that found nothing new, the heap's freed pages go back.
inline constexpr std::uint32_t settled_ticks_before_trim = 10;

// One poll tick outside the close sequence; every step runs, and the one task batches what
// the steps and the events asked for.
ui::Task run_poll_tick(AppState& state, Instant now);

inline constexpr std::size_t max_cached_previews = 24;
inline constexpr std::uint64_t max_cached_preview_bytes = 48ull * 1024 * 1024;
inline constexpr std::uint64_t frozen_preview_bytes = 240 * 180 * 4;

// Keeps the GIF preview cache within its entry and byte limits: previews nobody wants go first,
// oldest first; wanted animated previews are frozen to their first frame before any wanted one
// is dropped.
void enforce_preview_cache_limits(AppState& state);

// Asks the service for its GIF configuration once per change of the picker's owner.
void request_gif_configuration(AppState& state);

// Copies the voice session's status; plays the join cue when the own connection comes up.
void copy_voice_status(AppState& state);

// What the screen-sharing handle is to do so that watching follows the selected Yurn's
// announced share.
struct ScreenWatchStep {
    bool stop = false;
    std::optional<Share> watch;  // start watching this share
    std::string yurn_id;         // of the watched share
};

// Applies the state side of watching (the watched share, the muted sound, the notice) and
// returns the handle's side.
ScreenWatchStep reconcile_screen_watching(AppState& state);

// Joins the move's target once the previous conversation has ended, or gives up after 25 s.
void advance_voice_move(AppState& state, Instant now);

}  // namespace yurn
