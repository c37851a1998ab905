#pragma once
// What the screen road test and the screen figures do around client processes, as the service
// and the media server would: confirm a screen intent once its client is in the room, find the
// sharer's live tracks at the SFU, and push the room's screen state on the Yurn's event streams.
//
//     std::optional<FakeMediaIntent> sharer = confirm_screen_intent(service, sfu, "sharer");
//     announce_screen(service, "y1", 2, announced_share(*sharer, "u1", "Ann", video, audio));

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/sfu/test_sfu.hpp"

namespace yurn::test {

// The live screen intent of the role ("sharer" or "viewer"), the oldest first.
inline std::optional<FakeMediaIntent> screen_intent(const FakeService& service, const std::string& role) {
    for (const FakeMediaIntent& i : service.media_intents())
        if (i.family == FakeMediaIntent::Family::Screen && i.role == role) return i;
    return std::nullopt;
}

// Once the intent of the role is made and its client is in the room, the service confirms the
// connection; nothing when either does not happen within a bound.
inline std::optional<FakeMediaIntent> confirm_screen_intent(FakeService& service, const TestSfu& sfu,
                                                            const std::string& role) {
    std::optional<FakeMediaIntent> made;
    if (!eventually([&] { return (made = screen_intent(service, role)).has_value(); })) return std::nullopt;
    if (!sfu.wait_for_participant(made->room, made->identity, true, std::chrono::seconds(20))) return std::nullopt;
    service.set_media_intent_state(made->id, "connected");
    return made;
}

// The sid of the sharer's track of that name once its media arrives at the SFU.
inline std::optional<std::string> live_screen_track(const TestSfu& sfu, const FakeMediaIntent& sharer,
                                                    const std::string& name) {
    std::optional<std::string> sid;
    eventually([&] {
        for (const SfuParticipant& p : sfu.participants(sharer.room))
            for (const SfuTrack& t : p.tracks)
                if (p.identity == sharer.identity && t.name == name && t.live) sid = t.sid;
        return sid.has_value();
    });
    return sid;
}

// The share as the service announces it while it is active.
inline nlohmann::json announced_share(const FakeMediaIntent& sharer, const std::string& user_id, const std::string& name,
                                      const std::string& video_sid, const std::optional<std::string>& audio_sid) {
    nlohmann::json share = {{"share_id", sharer.share_id}, {"user_id", user_id},      {"name", name},
                            {"state", "active"},           {"track_id", video_sid}, {"connection_generation", 1}};
    if (audio_sid) share["audio_track_id"] = *audio_sid;
    return share;
}

// The Yurn's room state on its event streams: "ready", with the share or null.
inline void announce_screen(FakeService& service, const std::string& yurn_id, std::uint64_t revision,
                            const nlohmann::json& share) {
    const nlohmann::json event = {{"type", "screen.updated"}, {"yurn_id", yurn_id}, {"epoch", "road"},
                                  {"revision", revision},     {"status", "ready"},  {"share", share}};
    service.stream("/v1/yurns/" + yurn_id + "/events").send(event.dump());
}

}  // namespace yurn::test
