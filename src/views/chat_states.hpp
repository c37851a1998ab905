#pragma once
// What the chat history shows while the selected Yurn's chat has neither messages nor outbox
// entries: a title and a sentence that say why, chosen from the live chat's status text.

#include <string_view>

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

struct EmptyChatTexts {
    std::string_view title;
    std::string_view body;
    bool operator==(const EmptyChatTexts&) const = default;
};

// The first rule that applies: no Yurn selected; offline (a status starting with
// "Disconnected"); connected and alone in an owned Yurn; connected; access removed; else
// connecting. Status texts are compared byte for byte.
EmptyChatTexts empty_chat_texts(const AppState& state);

// The pair centred in the history's place, wrapping at 420 pixels at most.
ui::Element chat_empty_state(const AppState& state);

}  // namespace yurn
