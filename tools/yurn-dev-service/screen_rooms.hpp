#pragma once
// The development service's stand-in for the media server's reports on screen sharing: a screen
// intent whose participant has joined its room is connected, and a Yurn's share is announced once
// its sharer's video arrives at the SFU, with the sound's track when that arrives too.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/fake_service/fake_service.hpp"
#include "support/sfu/test_sfu.hpp"

namespace yurn::dev {

struct ScreenRoomsReport {
    std::vector<std::string> newly_connected;  // intent ids, pending until now
    std::map<std::string, test::FakeShare> shares;  // by Yurn id; only Yurns with a live share
};

// `participants(room)` gives who is in that media room now; `names` a user id's shown name.
ScreenRoomsReport screen_rooms_report(const std::vector<test::FakeMediaIntent>& intents,
                                      const std::function<std::vector<test::SfuParticipant>(const std::string&)>& participants,
                                      const std::map<std::string, std::string>& names);

// The share as one text, to tell whether it changed.
std::string share_signature(const test::FakeShare& share);

}  // namespace yurn::dev
