// The application list on the real audio server, with applications that the test starts itself.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "audio/audio_applications.hpp"
#include "pulse_fixture.hpp"
#include "sound_apps.hpp"
#include "support/temp_dir.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

bool listed(const std::vector<AudioApplication>& list, std::uint32_t pid) {
    return std::any_of(list.begin(), list.end(), [&](const AudioApplication& a) { return a.process_id == pid; });
}

TEST(PulseApplications, ListsEachPlayingProcessByItsExecutableAndDropsOnesThatEnded) {
    test::PulseModule sink("module-null-sink sink_name=yurn_apps_out rate=48000 channels=1");
    test::SoundApp first(440, "yurn_apps_out");
    test::SoundApp second(660, "yurn_apps_out");  // the same program a second time
    // A copy of the program under a name of ours is left out.
    test::TempDir dir;
    const auto ours = dir.path() / "YurnPlayer";
    std::filesystem::copy_file(test::sound_app_path(), ours);
    std::filesystem::permissions(ours, std::filesystem::perms::owner_all);
    test::SoundApp hidden(550, "yurn_apps_out", ours);

    ASSERT_TRUE(test::wait_until_playing({first.pid, second.pid, hidden.pid}));
    auto list = list_audio_applications();
    ASSERT_TRUE(list) << list.error();
    EXPECT_TRUE(listed(*list, first.pid));
    EXPECT_TRUE(listed(*list, second.pid));
    EXPECT_FALSE(listed(*list, hidden.pid));
    for (const auto& app : *list)
        if (app.process_id == first.pid || app.process_id == second.pid) {
            EXPECT_EQ(app.name, "sound_app");
        }
    EXPECT_FALSE(listed(*list, static_cast<std::uint32_t>(getpid())));

    first.stop();
    const auto give_up = std::chrono::steady_clock::now() + 20s;  // a bound only
    for (;;) {
        list = list_audio_applications();
        ASSERT_TRUE(list) << list.error();
        if (!listed(*list, first.pid) || std::chrono::steady_clock::now() > give_up) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(listed(*list, first.pid));
    EXPECT_TRUE(listed(*list, second.pid));
}

TEST(PulseApplications, NoServerIsAFailureNotAnEmptyList) {
    test::ScopedEnv no_server("PULSE_SERVER", "unix:/nonexistent/yurn-no-server");
    const auto list = list_audio_applications();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "No audio host is available");
}

}  // namespace
}  // namespace yurn
