// The whole program on the fake platform: boot opens the main window, and pressing its close
// button ends the program at the next poll tick, since nothing was ever joined.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application/boot.hpp"
#include "platform/credential_store.hpp"
#include "support/temp_dir.hpp"
#include "toolkit/fake_platform.hpp"
#include "toolkit/testing.hpp"
#include "views/main_view.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using ui::testing::FakePlatform;

struct ProgramFixture : ::testing::Test {
    test::TempDir home;
    FakePlatform platform;
    std::unique_ptr<ui::Runtime> runtime;
    ui::WindowId main_window;
    std::weak_ptr<std::atomic<bool>> worker;  // expires when the API worker has ended

    void SetUp() override {
        BootEnvironment env;
        env.data_folder = DataFolder{home.path(), ""};
        // A refused origin: the worker answers once and makes no traffic.
        env.origin_text = "ftp://api.example.test";
        auto credentials = std::make_shared<MemoryCredentialStore>();
        credentials->set_locked(true);
        env.api_worker.credentials = credentials;
        env.now = platform.now();

        BootedApp booted = app_boot(std::move(env));
        main_window = booted.state.main_window;
        worker = booted.state.sign_out_flag;
        ui::Booted program = app_program(std::move(booted), main_view, view_moved);
        runtime = std::make_unique<ui::Runtime>(platform, std::move(program.program));
        runtime->start(std::move(program.task));
        // The start-up update check fails at once with the refused origin, on a job thread; its
        // answer ends the busy state that polls faster.
        for (int i = 0; i < 2000 && poll_period() != 500ms; ++i) {
            platform.run_posted();
            std::this_thread::sleep_for(5ms);
        }
    }

    // The worker ends with the state; none may outlive the test.
    void TearDown() override {
        runtime.reset();
        for (int i = 0; i < 2000 && !worker.expired(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(worker.expired()) << "the API worker did not end";
    }

    std::vector<std::string> shown_texts() {
        ui::UserInterface* ui = runtime->interface(main_window);
        if (ui == nullptr || ui->root() == nullptr) return {};
        return ui::testing::texts_in(*ui->root());
    }

    std::chrono::nanoseconds poll_period() {
        for (const auto& timer : platform.running_timers())
            if (timer->period < 1s) return timer->period;
        return 0ns;
    }
};

TEST_F(ProgramFixture, OpensTheMainWindowAndKeepsRunning) {
    ASSERT_FALSE(runtime->failure()) << *runtime->failure();
    const auto windows = platform.open_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->id, main_window);
    EXPECT_EQ(windows[0]->settings.title, "Yurn");
    EXPECT_EQ(windows[0]->settings.size, (ui::Size{1120, 780}));

    EXPECT_EQ(poll_period(), 500ms);
    platform.fire(500ms);
    platform.run_posted();
    EXPECT_FALSE(runtime->exited());
    EXPECT_FALSE(platform.exit_status);
}

TEST_F(ProgramFixture, TheCloseButtonEndsTheProgramAtTheNextPollTick) {
    FakePlatform::FakeWindow* window = platform.window(main_window);
    ASSERT_NE(window, nullptr);
    window->host->window_event(main_window, ui::WindowCloseRequested{});

    // The window stays open on the closing screen, and the poll tick speeds up.
    EXPECT_FALSE(runtime->exited());
    EXPECT_TRUE(window->open);
    const auto texts = shown_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Closing Yurn\u2026"), texts.end());
    EXPECT_EQ(poll_period(), 100ms);

    EXPECT_EQ(platform.fire(100ms), 1);
    EXPECT_TRUE(runtime->exited());
    ASSERT_TRUE(platform.exit_status);
    EXPECT_EQ(*platform.exit_status, 0);
}

}  // namespace
}  // namespace yurn
