#pragma once
// The line under a Yurn's name in the sidebar: who is present, who speaks, and how many more.

#include <cstdint>

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// At most this many avatars; the rest are counted.
inline constexpr std::size_t presence_avatars_shown = 4;
// A speaking list further ahead of the local clock than this is not trusted.
inline constexpr std::int64_t speaking_trust_ms = 2000;

// Whether the record's speaking list may be believed at `now_ms` (milliseconds since the Unix
// epoch): its freshness instant lies after now and at most two seconds ahead.
bool speaking_list_counts(const YurnPresence& presence, std::int64_t now_ms);

// "Connecting…" before the first report for the Yurn, "No one here" when nobody is counted,
// else up to four avatars with their presence and "+n" for the others.
ui::Element yurn_presence_row(const AppState& state, const Yurn& yurn, std::int64_t now_ms);

}  // namespace yurn
