#include "views/presence_summary.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "theme/elements.hpp"
#include "theme/theme.hpp"
#include "toolkit/widgets.hpp"
#include "views/view_rules.hpp"

namespace yurn {

namespace {

ui::Text caption(std::string content) {
    return ui::text(std::move(content)).size(10).line_height(1.3F).color(theme_colour("text.muted"));
}

ui::Element caption_box(std::string content) {
    return ui::container(caption(std::move(content))).height(20);
}

}  // namespace

bool speaking_list_counts(const YurnPresence& presence, std::int64_t now_ms) {
    if (presence.speaking_fresh_until <= now_ms) return false;
    // The gap taken unsigned: it is positive here and may exceed the signed range.
    const std::uint64_t ahead =
        static_cast<std::uint64_t>(presence.speaking_fresh_until) - static_cast<std::uint64_t>(now_ms);
    return ahead <= static_cast<std::uint64_t>(speaking_trust_ms);
}

ui::Element yurn_presence_row(const AppState& state, const Yurn& yurn, std::int64_t now_ms) {
    const YurnPresence* record = presence_of(state, yurn.id);
    if (record == nullptr) return caption_box("Connecting\u2026");
    if (record->count == 0) return caption_box("No one here");

    const bool speaking_counts = speaking_list_counts(*record, now_ms);
    const std::size_t shown = std::min(record->people.size(), presence_avatars_shown);
    std::vector<ui::Element> items;
    items.reserve(shown + 1);
    for (std::size_t i = 0; i < shown; ++i) {
        const Person& person = record->people[i];
        const bool speaking =
            speaking_counts && std::find(record->speaking_user_ids.begin(), record->speaking_user_ids.end(),
                                         person.id) != record->speaking_user_ids.end();
        items.push_back(presence_label(avatar(person.name, 20, speaking, false), person));
    }
    if (record->count > shown) {
        std::string overflow = "+";
        overflow += std::to_string(record->count - shown);
        items.emplace_back(caption(std::move(overflow)));
    }

    return ui::container(ui::row(std::move(items)).spacing(5).align_y(ui::Alignment::Center))
        .height(26)
        .padding(ui::Padding{0, 6, 6, 0});
}

}  // namespace yurn
