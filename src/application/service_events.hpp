#pragma once
// Applies one event of the API worker to the state. The account and Yurn events go to their
// domains; media answers, the voice roster, presence, chat snapshots, message confirmations,
// general failures and image results are applied here.

#include <cstdint>
#include <optional>

#include "application/app_state.hpp"
#include "service/api_messages.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

// Every event first ends a waiting session check. `follow_chat` is only ever set: the caller
// scrolls the chat to its end when it is. A task comes back only for events that need one.
std::optional<ui::Task> apply_api_event(AppState& state, ApiEvent event, bool& follow_chat, Instant now);

// Hands a media API answer to whoever asked, by the owner marks in its id.
void on_media_api_response(AppState& state, std::uint64_t id, MediaReply reply);

}  // namespace yurn
