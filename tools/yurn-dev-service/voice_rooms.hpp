#pragma once
// The development service's stand-in for the media server's reports to the service: a voice
// intent whose participant has joined its media room is connected, each Yurn's voice room lists
// its scripted people and whoever joined through an intent, and who of them speaks.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fake_service/fake_service.hpp"

namespace yurn::dev {

using Rosters = std::map<std::string, std::vector<test::FakeParticipant>>;  // by Yurn id

struct VoiceRoomsReport {
    std::vector<std::string> newly_connected;  // intent ids, pending until now
    Rosters rosters;                           // every Yurn of `scripted` and of `reported`, and those joined
    // By Yurn, as `rosters`: the user ids of the unmuted people who speak, in roster order. A
    // scripted unmuted person always does (the SFU plays their tone); one who joined does while
    // their latest activity report says so.
    std::map<std::string, std::vector<std::string>> speakers;
};

// `in_room(room, identity)` tells whether that participant is in that media room now; `names`
// gives a user id's shown name. A user who joins takes the place of a scripted person of theirs.
// `reported` names the Yurns whose rooms were reported before: one that nobody is in any more
// (its intents are gone) is reported empty, so its last leaver is taken off its roster.
VoiceRoomsReport voice_rooms_report(const std::vector<test::FakeMediaIntent>& intents,
                                    const std::function<bool(const std::string&, const std::string&)>& in_room,
                                    const std::map<std::string, std::string>& names, const Rosters& scripted,
                                    const std::set<std::string>& reported = {});

// The people of a roster as one text, to tell whether it changed.
std::string roster_signature(const std::vector<test::FakeParticipant>& roster);

}  // namespace yurn::dev
