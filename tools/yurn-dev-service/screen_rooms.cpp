#include "screen_rooms.hpp"

namespace yurn::dev {

ScreenRoomsReport screen_rooms_report(const std::vector<test::FakeMediaIntent>& intents,
                                      const std::function<std::vector<test::SfuParticipant>(const std::string&)>& participants,
                                      const std::map<std::string, std::string>& names) {
    ScreenRoomsReport report;
    for (const test::FakeMediaIntent& intent : intents) {
        if (intent.family != test::FakeMediaIntent::Family::Screen || intent.room.empty()) continue;
        // An intent that ended or was refused stays so, whoever is still in the room.
        if (intent.state != "pending" && intent.state != "connected") continue;
        const std::vector<test::SfuParticipant> present = participants(intent.room);
        const test::SfuParticipant* own = nullptr;
        for (const test::SfuParticipant& p : present)
            if (p.identity == intent.identity) own = &p;
        if (own == nullptr) continue;
        if (intent.state == "pending") report.newly_connected.push_back(intent.id);
        if (intent.role != "sharer") continue;

        test::FakeShare share;
        for (const test::SfuTrack& t : own->tracks) {
            if (!t.live) continue;
            if (!t.audio && t.source == "screen_share" && share.track_id.empty()) share.track_id = t.sid;
            if (t.audio && t.source == "screen_share_audio" && !share.audio_track_id) share.audio_track_id = t.sid;
        }
        if (share.track_id.empty()) continue;  // nothing to watch yet
        share.share_id = intent.share_id;
        share.user_id = intent.user_id;
        const auto name = names.find(intent.user_id);
        share.name = name != names.end() ? name->second : intent.user_id;
        // One share a Yurn: the first sharer keeps the stage.
        report.shares.try_emplace(intent.yurn_id, std::move(share));
    }
    return report;
}

std::string share_signature(const test::FakeShare& share) {
    std::string out;
    for (const std::string* field : {&share.share_id, &share.user_id, &share.name, &share.track_id, &share.state}) {
        out += *field;
        out += '\x1f';
    }
    out += share.audio_track_id.value_or("-");
    out += '\x1f';
    out += std::to_string(share.connection_generation);
    return out;
}

}  // namespace yurn::dev
