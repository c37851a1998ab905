#include "application/ownership.hpp"

#include <algorithm>
#include <utility>

#include "application/app_state.hpp"

namespace yurn {

bool owns_selected_yurn(const AppState& state) {
    const std::string_view selected = state.selected_yurn ? std::string_view(*state.selected_yurn) : std::string_view();
    const ChatSnapshot& room = state.chat_room;
    if (room.yurn_id == selected && !room.members.empty()) {
        if (!state.user) return false;
        return std::any_of(room.members.begin(), room.members.end(),
                           [&](const Member& member) { return member.owner && member.id == state.user->id; });
    }
    if (!state.selected_yurn) return false;
    const Yurn* yurn = find_yurn(state.yurns, *state.selected_yurn);
    return yurn != nullptr && yurn->owner;
}

void send_join_by_code(Sender<ApiCommand>& commands, std::string code, std::uint64_t generation) {
    (void)commands.try_send(JoinByCode{std::move(code), generation});
}

void send_manage_yurn(Sender<ApiCommand>& commands, YurnAction action, std::string yurn_id, std::uint64_t generation) {
    (void)commands.try_send(ManageYurn{action.operation, std::move(action.argument), std::move(yurn_id), generation});
}

void send_open_chat(Sender<ApiCommand>& commands, std::string yurn_id) {
    (void)commands.try_send(OpenChat{std::move(yurn_id)});
}

void send_typing_stopped(Sender<ApiCommand>& commands, std::string yurn_id) {
    (void)commands.try_send(Typing{std::move(yurn_id), false});
}

void send_chat_message(Sender<ApiCommand>& commands, std::string yurn_id, std::string body,
                       std::string client_message_id) {
    (void)commands.try_send(SendChatMessage{std::move(yurn_id), std::move(body), std::move(client_message_id)});
}

void flush_queued_api_commands(AppState& state) {
    // Screen sharing's, then the server test's, then voice's: the worker runs them one at a time, so
    // a share's or a test's stop never waits behind voice requests that may each take 20 s.
    for (Receiver<MediaRequest>* queue : {&state.screen_media_queue, &state.test_media_queue, &state.voice_media_queue}) {
        while (auto request = queue->try_recv()) {
            const std::uint64_t id = request.value->id;
            (void)state.api_commands.try_send(Media{std::move(*request.value), id});
        }
    }
}

}  // namespace yurn
