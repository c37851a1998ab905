// Figures of whole clients sharing and watching a screen through the test SFU on this machine,
// printed, not asserted: the processor time of a client that shares a 1920 x 1080 window which
// changes every frame, at 30 frames a second with VP8, and of a client that watches it in the
// detached window (the full view), each beside its own idle time before the share. Both sharing
// styles: games and video sends both layers at 30 frames a second from one encoder, text and
// documents its preview at 24 from an encoder of its own. Each client is
// the client probe in a process of its own, under an X server of the run's own. Run by hand
// inside the test environment:
//     scripts/test-env build/bench/bench/screen/yurn_screen_road_run
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "support/child_process.hpp"
#include "support/private_x_server.hpp"
#include "support/screen_road.hpp"
#include "support/temp_dir.hpp"
#include "support/voice_road.hpp"

namespace {

using namespace yurn;
using namespace std::chrono_literals;
using test::ClientProcess;

constexpr auto kMeasured = 20s;

// The processor time of each thread over the span, by thread name, in percent of one core.
std::map<std::string, double> usage_over(pid_t pid, std::chrono::seconds span) {
    const std::map<std::string, double> before = test::thread_cpu_seconds(pid);
    std::this_thread::sleep_for(span);
    std::map<std::string, double> out = test::thread_cpu_seconds(pid);
    for (auto& [name, seconds] : out) {
        const auto was = before.find(name);
        seconds = 100 * (seconds - (was == before.end() ? 0.0 : was->second)) / static_cast<double>(span.count());
    }
    return out;
}

// The window's thread runs the test driver's pump on a clock that runs ahead of time, so it is
// shown apart from the rest, which runs as in the program.
void print_usage(const char* who, const std::map<std::string, double>& idle, const std::map<std::string, double>& busy) {
    double idle_rest = 0, busy_rest = 0;
    for (const auto& [name, percent] : idle)
        if (name != "main") idle_rest += percent;
    std::vector<std::pair<double, std::string>> threads;
    for (const auto& [name, percent] : busy) {
        if (name != "main") busy_rest += percent;
        threads.emplace_back(percent, name);
    }
    std::sort(threads.rbegin(), threads.rend());
    const auto main_of = [](const std::map<std::string, double>& m) {
        const auto it = m.find("main");
        return it == m.end() ? 0.0 : it->second;
    };
    std::printf("%s: every thread but the window's %.1f %% of one core (idle before: %.1f %%); the window's %.1f %% "
                "(idle %.1f %%)\n",
                who, busy_rest, idle_rest, main_of(busy), main_of(idle));
    for (std::size_t i = 0; i < threads.size() && i < 8; ++i)
        std::printf("    %-16s %5.1f %%\n", threads[i].second.c_str(), threads[i].first);
}

// `style`: the sharing style the share dialog picks, or none for its default (games and video).
void share_and_watch(const char* style) {
    test::PrivateXServer x;
    ASSERT_TRUE(x.running());
    test::ChildProcess pattern({YURN_PATTERN_WINDOW, "--width", "1920", "--height", "1080", "--title",
                                "Figures pattern", "--register"});
    ASSERT_EQ(pattern.read_line().rfind("window ", 0), 0u);

    test::FakeService service{test::FakeService::Tls::On, test::builtin_host_service()};
    test::TestSfu sfu{service};
    service.add_user("u1", "Ann");
    service.add_user("u2", "Bo");
    service.add_yurn("y1", "Game room", "u1", {"u2"});
    test::Devices ann_devices("yurn_sfig_ann"), bo_devices("yurn_sfig_bo");
    test::TempDir ann_data, bo_data;
    ClientProcess ann(YURN_VOICE_CLIENT_PROBE, service, "Ann", "yurn_sfig_ann", ann_data.path(),
                      test::builtin_host_env(service));
    ClientProcess bo(YURN_VOICE_CLIENT_PROBE, service, "Bo", "yurn_sfig_bo", bo_data.path(),
                     test::builtin_host_env(service));
    for (ClientProcess* c : {&ann, &bo}) {
        ASSERT_TRUE(c->ok("click Continue with Google"));
        ASSERT_TRUE(c->ok("wait No messages yet"));
    }
    test::announce_screen(service, "y1", 1, nullptr);
    std::map<std::string, double> ann_idle, bo_idle;
    std::thread idle_bo([&] { bo_idle = usage_over(bo.pid(), kMeasured / 2); });
    ann_idle = usage_over(ann.pid(), kMeasured / 2);
    idle_bo.join();

    ASSERT_TRUE(ann.ok("click Share"));
    ASSERT_TRUE(ann.ok("click Choose screen or window\u2026"));
    ASSERT_TRUE(ann.ok("pick Window \u00b7 Figures pattern"));
    if (style) {
        ASSERT_TRUE(ann.ok("click Games & video"));
        ASSERT_TRUE(ann.ok(std::string("pick ") + style));
    }
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(ann.ok("click Start sharing"));
    const std::optional<test::FakeMediaIntent> sharer = test::confirm_screen_intent(service, sfu, "sharer");
    ASSERT_TRUE(sharer);
    const std::optional<std::string> video = test::live_screen_track(sfu, *sharer, "Yurn screen");
    ASSERT_TRUE(video);
    test::announce_screen(service, "y1", 2, test::announced_share(*sharer, "u1", "Ann", *video, std::nullopt));
    ASSERT_TRUE(test::confirm_screen_intent(service, sfu, "viewer"));
    ASSERT_TRUE(bo.ok("tip Detach screen"));
    ASSERT_TRUE(bo.ok("windows 2"));
    // The full view shows the window's whole size once the full layer comes; the sharer sends both
    // layers (the statistics below say their sizes and rates).
    const std::string shown = bo.run("picture 1 1920x1080");
    ASSERT_EQ(shown, "picture 1 1920x1080 -> ok 1920x1080");
    // From Start to the full layer in the viewer's window: the sharer's estimate has risen far
    // enough for both layers by then.
    std::printf("the detached window shows 1920x1080 %.1f s after Start\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    std::map<std::string, double> ann_busy;
    std::thread busy_ann([&] { ann_busy = usage_over(ann.pid(), kMeasured); });
    const std::map<std::string, double> bo_busy = usage_over(bo.pid(), kMeasured);
    busy_ann.join();
    const std::string sharing = std::string("sharing 1920 x 1080 at 30 fps with VP8, ") + (style ? style : "Games & video");
    print_usage(sharing.c_str(), ann_idle, ann_busy);
    print_usage("watching it in the detached window", bo_idle, bo_busy);
    // What each side's media statistics say it sent and received (the layers, their sizes and rates).
    for (ClientProcess* c : {&ann, &bo}) {
        ASSERT_TRUE(c->ok("tip Settings"));
        ASSERT_TRUE(c->ok("click Test & diagnostics"));
        ASSERT_TRUE(c->ok("click Copy voice diagnostics"));
        ASSERT_TRUE(c->ok("clipboard " + c->clipboard_path().string()));
        ASSERT_TRUE(c->ok("tip Close settings"));
        const std::string text = test::read_file(c->clipboard_path());
        const std::size_t screen = text.find("\nScreen share\n");
        std::printf("%s's screen statistics:\n%s\n", c == &ann ? "Ann" : "Bo",
                    screen == std::string::npos ? "(none)" : text.substr(screen + 14).c_str());
    }
    EXPECT_EQ(bo.run("picture 1").rfind("picture 1 -> ok ", 0), 0u) << "still watching at the end";

    ASSERT_TRUE(ann.ok("click Stop sharing"));
    ASSERT_TRUE(ann.ok("quit"));
    ASSERT_TRUE(bo.ok("quit"));
}

TEST(ScreenFigures, SharingAndWatchingA1080pWindowAt30Fps) { share_and_watch(nullptr); }

TEST(ScreenFigures, SharingTextAndDocumentsAndWatchingIt) { share_and_watch("Text & documents"); }

}  // namespace
