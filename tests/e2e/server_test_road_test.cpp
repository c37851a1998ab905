// The server test road: the whole program in a process of its own, with its own speakers and
// microphone on the audio server, runs the Test page's server test. A tone played into its
// microphone comes back at its speakers through the test SFU's echo peer while the page says so,
// Stop server test ends it and deletes the test on the service; the SFU's scripts end later runs
// with the sentences the page then shows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/server_test_scripts.hpp"
#include "support/sfu/test_sfu.hpp"
#include "support/temp_dir.hpp"
#include "support/voice_road.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::ClientProcess;
using test::eventually;
using test::SourceRecorder;

constexpr double kHeard = 0.1;
constexpr double kSilent = 0.005;
constexpr char kReceiving[] = "Receiving your microphone through the server \u00b7 headphones recommended";
constexpr char kConfirmed[] = " \u00b7 Server cleanup confirmed.";

struct ServerTestRoad : ::testing::Test {
    void SetUp() override {
        service.add_user("u1", "Ann");
        service.add_yurn("y1", "Game room", "u1", {});
        ASSERT_TRUE(host);
    }

    // The live test's id on the service; empty when there is none.
    std::string test_id() const {
        for (const test::FakeMediaIntent& intent : service.media_intents())
            if (intent.family == test::FakeMediaIntent::Family::Test) return intent.id;
        return {};
    }

    test::FakeService service{test::FakeService::Tls::On, test::builtin_host_service()};
    test::TestSfu sfu{service};
    std::shared_ptr<AudioHost> host = test::real_host();
};

TEST_F(ServerTestRoad, TheToneReturnsAtTheSpeakersStopDeletesTheTestAndScriptsGiveTheirSentences) {
    test::Devices devices("yurn_road_echo");
    test::TonePlayer voice(*host, "yurn_road_echo_feed", 440, 0.3);
    SourceRecorder ears(*host, "yurn_road_echo_out.monitor");
    test::TempDir data;
    ClientProcess ann(YURN_VOICE_CLIENT_PROBE, service, "Ann", "yurn_road_echo", data.path(),
                      test::builtin_host_env(service));
    ASSERT_TRUE(ann.ok("click Continue with Google"));
    ASSERT_TRUE(ann.ok("wait It's just you here"));
    ASSERT_TRUE(ann.ok("tip Settings"));
    ASSERT_TRUE(ann.ok("click Test & diagnostics"));

    ASSERT_TRUE(ann.ok("click Start server test"));
    ASSERT_TRUE(ann.ok(std::string("wait ") + kReceiving)) << test::read_file(ann.stderr_path());
    EXPECT_TRUE(ann.ok("wait Local tests paused"));
    EXPECT_TRUE(eventually([&] { return ears.hears(440) > kHeard; })) << ears.hears(440);
    const std::string id = test_id();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(sfu.participants("yurn.echo." + id).size(), 2u);

    // Whichever of the test's ticks sees the stop first names the end.
    ASSERT_TRUE(ann.ok("click Stop server test"));
    ASSERT_TRUE(ann.ok(std::string("part ") + kConfirmed));
    EXPECT_TRUE(ann.run("shows Test stopped." + std::string(kConfirmed)).ends_with("ok") ||
                ann.run("shows Server test stopped or deadline reached." + std::string(kConfirmed)).ends_with("ok"));
    EXPECT_TRUE(ann.ok("wait Start server test"));
    EXPECT_TRUE(ann.ok("wait Stop test"));
    EXPECT_TRUE(test_id().empty()) << "the test is gone from the service";
    EXPECT_TRUE(sfu.wait_for_participant("yurn.echo." + id, "echo.client." + id, false, 30s)) << "the client left the room";
    EXPECT_TRUE(eventually([&] {
        const std::size_t now = ears.size();
        std::optional<double> level;
        return eventually([&] { return (level = ears.level_after(now)).has_value(); }, 5s) && *level < kSilent;
    })) << "the speakers go quiet";

    // Later runs on the same page, each ended by one of the SFU's scripts.
    for (const test::ServerTestScript& script : test::server_test_scripts()) {
        SCOPED_TRACE(script.name);
        if (script.before) script.before(sfu);
        ASSERT_TRUE(ann.ok("click Start server test"));
        if (script.during) {
            ASSERT_TRUE(ann.ok(std::string("wait ") + kReceiving));
            script.during(sfu, test_id());
        }
        EXPECT_TRUE(ann.ok("wait " + script.reason + kConfirmed));
        EXPECT_TRUE(ann.ok("wait Start server test"));
        EXPECT_TRUE(test_id().empty());
        test::reset_server_test_scripts(sfu);
    }
    ASSERT_TRUE(ann.ok("quit"));
}

}  // namespace
}  // namespace yurn
