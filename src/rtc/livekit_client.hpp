#pragma once
// The real room client: LiveKit signalling over our WebSocket layer and two peer connections of
// the WebRTC library. Nothing of either library shows here.

#include <memory>

#include "rtc/room.hpp"

namespace yurn::rtc {

std::shared_ptr<RoomConnector> livekit_connector(ClientOptions options = {});

}  // namespace yurn::rtc
