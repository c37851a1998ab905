#pragma once
// The test SFU's scripts that end a server audio test, each with the sentence the test must end
// with: one table for the room test (the real room client) and the road test (the whole program's
// Test page).
//
//     for (const test::ServerTestScript& s : test::server_test_scripts()) {
//         if (s.before) s.before(sfu);
//         ... start; once the returned audio arrives: if (s.during) s.during(sfu, test id) ...
//         ... the test ends with s.reason ...
//         test::reset_server_test_scripts(sfu);
//     }

#include <functional>
#include <string>
#include <vector>

#include "support/fake_service/fake_service.hpp"
#include "support/sfu/test_sfu.hpp"

namespace yurn::test {

struct ServerTestScript {
    const char* name;
    std::function<void(TestSfu&)> before;                         // before the start
    std::function<void(TestSfu&, const std::string& id)> during;  // once the returned audio arrives
    std::string reason;
};

inline std::vector<ServerTestScript> server_test_scripts() {
    return {
        {"the publish answer is withheld",
         [](TestSfu& sfu) { sfu.set_publish_answer(TestSfu::PublishAnswer::Withhold); }, nullptr,
         "Test microphone publication timed out"},
        {"the join answer names another room", [](TestSfu& sfu) { sfu.misname_joins("yurn.echo.someone-else", ""); },
         nullptr, "Server test room/identity mismatch."},
        {"the join answer gives another identity",
         [](TestSfu& sfu) { sfu.misname_joins("", "echo.client.someone-else"); }, nullptr,
         "Server test room/identity mismatch."},
        {"the echo unpublishes its track", nullptr,
         [](TestSfu& sfu, const std::string& id) { sfu.unpublish_own_track("yurn.echo." + id, echo_track_id(id)); },
         "Server test connection ended. No automatic reconnect."},
        {"the echo leaves", nullptr,
         [](TestSfu& sfu, const std::string& id) { sfu.remove_participant("yurn.echo." + id, "echo.worker." + id); },
         "Server test connection ended. No automatic reconnect."},
        {"a stranger publishes", nullptr,
         [](TestSfu& sfu, const std::string& id) {
             sfu.add_tone_participant("yurn.echo." + id, "voice.stranger", "TR_stranger", 660);
         },
         "Unexpected server test track."},
        {"the echo peer publishes a video", nullptr,
         [](TestSfu& sfu, const std::string& id) {
             sfu.add_pattern_participant("yurn.echo." + id, "echo.worker." + id, "TR_echo_video", 64, 48);
         },
         "Unexpected server test track."},
    };
}

// The SFU as it was before any script.
inline void reset_server_test_scripts(TestSfu& sfu) {
    sfu.set_publish_answer(TestSfu::PublishAnswer::Answer);
    sfu.misname_joins("", "");
}

}  // namespace yurn::test
