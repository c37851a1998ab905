// The screen road: two whole clients in processes of their own, each with its own speakers on the
// audio server, and an X server of the test's own with a window that draws the test pattern. Ann
// shares that window and one application's tone (another application plays a second tone on the
// same speakers) from the share dialog; Bo watches: his stage paints the pattern's preview layer,
// his speakers carry Ann's application tone once he plays the audio and not the other one, the
// stage detaches into its own window at the window's full size and comes back when that window
// closes, and Ann's stop ends his stage.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "audio/sound_apps.hpp"
#include "support/child_process.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/private_x_server.hpp"
#include "support/screen_road.hpp"
#include "support/sfu/test_sfu.hpp"
#include "support/temp_dir.hpp"
#include "support/voice_road.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ClientProcess;
using test::eventually;
using test::SourceRecorder;

// What the application tone leaves after the Opus round trip and the playback of a 0.3 amplitude
// sine stands well above this; muted or stopped, it stays well below the second.
constexpr double kHeard = 0.05;
constexpr double kAbsent = 0.005;
// How far under the shared tone the other application's stays at Bo's speakers (it is never sent;
// what the measure finds there is the noise of the round trip, some 100 dB down).
constexpr double kIsolationDb = 40;

struct ScreenRoad : ::testing::Test {
    void SetUp() override {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_yurn("y1", "Game room", "u1", {"u2"});
        ASSERT_TRUE(host);
        ASSERT_TRUE(x.running()) << "Xvfb could not be started";
    }

    std::unique_ptr<ClientProcess> client(const std::string& user, const std::string& devices, const fs::path& data) {
        return std::make_unique<ClientProcess>(YURN_VOICE_CLIENT_PROBE, service, user, devices, data,
                                               test::builtin_host_env(service));
    }

    std::optional<test::FakeMediaIntent> intent(const std::string& role) { return test::screen_intent(service, role); }
    std::optional<test::FakeMediaIntent> confirm(const std::string& role) {
        return test::confirm_screen_intent(service, sfu, role);
    }

    test::PrivateXServer x;
    test::FakeService service{test::FakeService::Tls::On, test::builtin_host_service()};
    test::TestSfu sfu{service};
    std::shared_ptr<AudioHost> host = test::real_host();
};

TEST_F(ScreenRoad, BoWatchesAnnsWindowAndHearsOnlyHerSharedApplicationUntilSheStops) {
    test::ChildProcess pattern({YURN_PATTERN_WINDOW, "--width", "1920", "--height", "1080", "--title", "Road pattern",
                                "--register"});
    ASSERT_EQ(pattern.read_line().rfind("window ", 0), 0u);

    test::Devices ann_devices("yurn_screen_ann"), bo_devices("yurn_screen_bo");
    // The other application is the same player under another name, so that the share dialog
    // lists the two apart.
    test::TempDir programs;
    const fs::path other_program = programs.path() / "tone_player";
    fs::copy_file(test::sound_app_path(), other_program);
    test::SoundApp shared_app(440, "yurn_screen_ann_out");
    test::SoundApp other_app(1000, "yurn_screen_ann_out", other_program);
    ASSERT_TRUE(test::wait_until_playing({shared_app.pid, other_app.pid}));
    SourceRecorder bo_ears(*host, "yurn_screen_bo_out.monitor");

    test::TempDir ann_data, bo_data;
    auto ann = client("Ann", "yurn_screen_ann", ann_data.path());
    auto bo = client("Bo", "yurn_screen_bo", bo_data.path());
    for (ClientProcess* c : {ann.get(), bo.get()}) {
        ASSERT_TRUE(c->ok("click Continue with Google"));
        ASSERT_TRUE(c->ok("wait No messages yet"));
    }
    // The room's state as the service sends it to a chat that connects: nothing shared yet. (A
    // live share that sees no state at all is stopped.)
    test::announce_screen(service, "y1", 1, nullptr);

    // Ann chooses the window and the application in the share dialog.
    ASSERT_TRUE(ann->ok("click Share"));
    ASSERT_TRUE(ann->ok("click Choose screen or window\u2026"));
    ASSERT_TRUE(ann->ok("pick Window \u00b7 Road pattern"));
    ASSERT_TRUE(ann->ok("click No audio"));
    ASSERT_TRUE(ann->ok("pick sound_app"));
    ASSERT_TRUE(ann->ok("click Start sharing"));
    const std::optional<test::FakeMediaIntent> sharer = confirm("sharer");
    ASSERT_TRUE(sharer) << ann->run("wait Stop sharing") << test::client_outputs(ann_data.path());
    EXPECT_TRUE(sharer->audio);
    const std::optional<std::string> video = test::live_screen_track(sfu, *sharer, "Yurn screen");
    const std::optional<std::string> audio = test::live_screen_track(sfu, *sharer, "Shared application audio");
    ASSERT_TRUE(video && audio) << test::read_file(ann->stderr_path());
    ASSERT_TRUE(ann->ok("wait Stop sharing"));
    service.set_share_audio_track(sharer->share_id, *audio);

    test::announce_screen(service, "y1", 2, test::announced_share(*sharer, "u1", "Ann", *video, *audio));

    // Bo's client watches the announced share by itself; the stage asks for the preview, and the
    // SFU sends him the 1280 x 720 layer of the 1920 x 1080 window.
    ASSERT_TRUE(confirm("viewer")) << bo->run("wait Hide screen") << test::client_outputs(bo_data.path());
    ASSERT_TRUE(bo->ok("wait Hide screen"));
    EXPECT_EQ(bo->run("picture 0 1280x720"), "picture 0 1280x720 -> ok 1280x720");

    // A watch starts muted: the sound arrives, but nothing reaches his speakers until he plays it.
    ASSERT_TRUE(bo->ok("wait Play audio"));
    const std::size_t arrived = bo_ears.size();
    ASSERT_TRUE(eventually([&] { return bo_ears.level_after(arrived).has_value(); }));
    EXPECT_LT(bo_ears.hears(440), kAbsent);
    ASSERT_TRUE(bo->ok("click Play audio"));
    EXPECT_TRUE(eventually([&] { return bo_ears.hears(440) > kHeard; })) << bo_ears.hears(440);
    // The two tones are compared once a whole second of the shared one has come: a stretch that
    // holds its onset carries a little of every frequency.
    const std::size_t playing_from = bo_ears.size();
    ASSERT_TRUE(eventually([&] { return bo_ears.size() >= playing_from + 48000; }));
    const SourceRecorder::TwoTones heard = bo_ears.heard_beside(440, 1000);
    EXPECT_GT(heard.heard, kHeard);
    const double apart = 20 * std::log10(heard.heard / std::max(heard.other, 1e-9));
    EXPECT_GT(apart, kIsolationDb) << heard.heard << " beside " << heard.other;
    std::cout << "Bo hears the shared application at " << heard.heard << " and the other at " << heard.other << " ("
              << apart << " dB apart)\n";
    ASSERT_TRUE(bo->ok("wait Mute audio"));

    // Detached, the picture is in a window of its own at the full layer's 1920 x 1080; closing that
    // window brings it back to the preview.
    ASSERT_TRUE(bo->ok("tip Detach screen"));
    ASSERT_TRUE(bo->ok("windows 2"));
    EXPECT_EQ(bo->run("picture 1 1920x1080"), "picture 1 1920x1080 -> ok 1920x1080");
    ASSERT_TRUE(bo->ok("close 1"));
    ASSERT_TRUE(bo->ok("windows 1"));
    EXPECT_EQ(bo->run("picture 0 1280x720"), "picture 0 1280x720 -> ok 1280x720");
    EXPECT_TRUE(bo->ok("wait Detach screen"));

    // Ann stops: her share leaves the room and the service, and Bo's stage ends with it.
    ASSERT_TRUE(ann->ok("click Stop sharing"));
    EXPECT_TRUE(sfu.wait_for_participant(sharer->room, sharer->identity, false, 20s));
    EXPECT_TRUE(eventually([&] { return !intent("sharer"); }));
    test::announce_screen(service, "y1", 3, nullptr);
    EXPECT_TRUE(bo->ok("gone Hide screen"));
    EXPECT_TRUE(bo->ok("gone Play audio"));
    EXPECT_TRUE(bo->ok("gone Mute audio"));
    EXPECT_TRUE(eventually([&] { return bo_ears.hears(440) < kAbsent; })) << bo_ears.hears(440);
    EXPECT_TRUE(eventually([&] { return !intent("viewer"); }));

    ASSERT_TRUE(ann->ok("quit"));
    ASSERT_TRUE(bo->ok("quit"));
}

}  // namespace
}  // namespace yurn
