#include "views/chat_states.hpp"

#include <string>

#include "application/ownership.hpp"
#include "theme/theme.hpp"
#include "toolkit/widgets.hpp"

namespace yurn {

EmptyChatTexts empty_chat_texts(const AppState& state) {
    const std::string& status = state.chat_room.status;
    if (!state.selected_yurn) {
        return {"No Yurns yet",
                "A Yurn is a private group with shared chat. Use + New on the left to create one, or Join Yurn to "
                "enter a private code."};
    }
    if (status.starts_with("Disconnected")) {
        return {"Chat is offline",
                "Messages aren't available yet. Yurn will retry automatically; use Reconnect below to try now. "
                "Messages you send stay queued until connected."};
    }
    if (status == "Live chat connected") {
        if (owns_selected_yurn(state) && state.chat_room.members.size() == 1) {
            return {"It's just you here",
                    "Send the first message below, or click your selected Yurn to copy its join code. Everyone who "
                    "joins this Yurn can read its chat."};
        }
        return {"No messages yet",
                "Send a message or paste a link below. Everyone in this Yurn can read the conversation."};
    }
    if (status == "Yurn access was removed.") {
        return {"You no longer have access",
                "Your other Yurns and account are still available. Ask this Yurn's owner about rejoining."};
    }
    return {"Connecting to your Yurn\u2026",
            "Fetching shared chat. Your saved messages and queued sends stay on this device while we connect."};
}

ui::Element chat_empty_state(const AppState& state) {
    const EmptyChatTexts texts = empty_chat_texts(state);
    auto pair = ui::column({ui::text(std::string(texts.title)).size(26).line_height(1.3F),
                            ui::text(std::string(texts.body))
                                .size(14)
                                .line_height(1.3F)
                                .color(theme_colour("text.muted"))})
                    .spacing(16);
    return ui::container(ui::container(std::move(pair)).max_width(420))
        .width(ui::Length::fill())
        .height(ui::Length::fill())
        .center();
}

}  // namespace yurn
