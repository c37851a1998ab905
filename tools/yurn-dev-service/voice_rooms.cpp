#include "voice_rooms.hpp"

#include <algorithm>

namespace yurn::dev {

VoiceRoomsReport voice_rooms_report(const std::vector<test::FakeMediaIntent>& intents,
                                    const std::function<bool(const std::string&, const std::string&)>& in_room,
                                    const std::map<std::string, std::string>& names, const Rosters& scripted,
                                    const std::set<std::string>& reported) {
    VoiceRoomsReport report;
    report.rosters = scripted;
    for (const std::string& yurn_id : reported) report.rosters.try_emplace(yurn_id);
    for (const test::FakeMediaIntent& intent : intents) {
        if (intent.family != test::FakeMediaIntent::Family::Voice || intent.room.empty()) continue;
        // An intent that ended or was refused stays so, whoever is still in the room.
        if (intent.state != "pending" && intent.state != "connected") continue;
        if (!in_room(intent.room, intent.identity)) continue;
        if (intent.state == "pending") report.newly_connected.push_back(intent.id);
        std::vector<test::FakeParticipant>& roster = report.rosters[intent.yurn_id];
        std::erase_if(roster, [&](const test::FakeParticipant& p) {
            return p.user_id == intent.user_id && std::none_of(intents.begin(), intents.end(), [&](const test::FakeMediaIntent& i) {
                       return i.id == p.participant_id;
                   });
        });
        const auto name = names.find(intent.user_id);
        roster.push_back({intent.user_id, intent.id, name != names.end() ? name->second : intent.user_id, "connected",
                          intent.publish_allowed ? "unmuted" : "muted"});
    }
    for (const auto& [yurn_id, roster] : report.rosters) {
        std::vector<std::string>& speaking = report.speakers[yurn_id];
        for (const test::FakeParticipant& p : roster) {
            if (p.microphone != "unmuted") continue;
            const auto joined = std::find_if(intents.begin(), intents.end(),
                                             [&](const test::FakeMediaIntent& i) { return i.id == p.participant_id; });
            if (joined == intents.end() || joined->speaking) speaking.push_back(p.user_id);
        }
    }
    return report;
}

std::string roster_signature(const std::vector<test::FakeParticipant>& roster) {
    std::string out;
    for (const test::FakeParticipant& p : roster) {
        for (const std::string* field : {&p.user_id, &p.participant_id, &p.name, &p.state, &p.microphone}) {
            out += *field;
            out += '\x1f';
        }
        out += '\x1e';
    }
    return out;
}

}  // namespace yurn::dev
