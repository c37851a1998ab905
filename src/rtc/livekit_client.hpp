#pragma once
// The real room client: LiveKit signalling over our WebSocket layer and two peer connections of
// the WebRTC library. Nothing of either library shows here.

#include <cstddef>
#include <memory>

#include "rtc/room.hpp"

namespace yurn::rtc {

std::shared_ptr<RoomConnector> livekit_connector(ClientOptions options = {});

// Room threads still running in this process (each connect starts one; it ends after its room's
// connection is released). Tests check that none is left behind.
std::size_t live_room_threads();

// Gives the WebRTC library the process-wide settings that rooms run with. Once is enough; the
// first room does it, and a test of the library's parts under those settings calls it first.
void use_room_field_trials();

}  // namespace yurn::rtc
