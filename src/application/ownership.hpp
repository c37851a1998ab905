#pragma once
// Whether the signed-in account owns the selected Yurn, and the helpers that put one command on
// the API worker's channel.

#include <cstdint>
#include <string>

#include "application/payloads.hpp"
#include "service/api_messages.hpp"
#include "util/channel.hpp"

namespace yurn {

struct AppState;

// The open chat's roster decides when it belongs to the selected Yurn and is not empty (the
// account must be listed there as an owner); otherwise the Yurn list's owner flag does.
bool owns_selected_yurn(const AppState& state);

// Each sends one command without waiting; once the API worker has ended the command is dropped.
void send_join_by_code(Sender<ApiCommand>& commands, std::string code, std::uint64_t generation);
void send_manage_yurn(Sender<ApiCommand>& commands, YurnAction action, std::string yurn_id, std::uint64_t generation);
void send_open_chat(Sender<ApiCommand>& commands, std::string yurn_id);
void send_typing_stopped(Sender<ApiCommand>& commands, std::string yurn_id);
void send_chat_message(Sender<ApiCommand>& commands, std::string yurn_id, std::string body,
                       std::string client_message_id);

// Forwards every media request waiting in the voice, screen and server-test queues to the API
// worker as a `Media` command answered under the request's own id. Run on every poll tick, at
// set-up and when the close begins, so a session's request never waits for a tick that never comes.
void flush_queued_api_commands(AppState& state);

}  // namespace yurn
