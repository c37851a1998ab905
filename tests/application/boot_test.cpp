// Boot: the main window, the settings of the data folder, the two origin resolutions, the
// start-up values and the API worker answering on its channels.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "application/boot.hpp"
#include "application/subscription.hpp"
#include "platform/credential_store.hpp"
#include "shell/settings_file.hpp"
#include "support/temp_dir.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

// A data folder of its own and an empty login store: with no saved login the worker answers
// without any traffic.
struct BootFixture : ::testing::Test {
    test::TempDir home;
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();

    // The workers of every boot, told apart by the flag they share with the state.
    std::vector<std::weak_ptr<std::atomic<bool>>> workers;

    // Each worker ends once its state is gone; wait for that, so that none outlives the test.
    void TearDown() override {
        for (const auto& worker : workers) {
            for (int i = 0; i < 2000 && !worker.expired(); ++i) std::this_thread::sleep_for(10ms);
            EXPECT_TRUE(worker.expired()) << "an API worker did not end";
        }
    }

    BootedApp boot(std::string origin) {
        BootedApp booted = app_boot(environment(std::move(origin)));
        workers.push_back(booted.state.sign_out_flag);
        return booted;
    }

    BootEnvironment environment(std::string origin) {
        BootEnvironment env;
        env.data_folder = DataFolder{home.path(), ""};
        env.origin_text = std::move(origin);
        env.now = Instant{} + 1234s;
        env.api_worker.credentials = credentials;
        return env;
    }

    // The worker's first answer, within a generous bound.
    static std::optional<ApiEvent> first_event(AppState& state) {
        auto received = state.api_events.recv_for(20s);
        return received.value;
    }
};

TEST_F(BootFixture, OpensTheMainWindowThenDeliversStartedOnce) {
    BootedApp booted = boot("http://127.0.0.1:9");
    const auto& actions = booted.task.actions();
    ASSERT_EQ(actions.size(), 2u);
    const auto* open = std::get_if<ui::Task::OpenWindow>(&actions[0]);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->id, booted.state.main_window);
    EXPECT_EQ(open->settings.title, "Yurn");
    EXPECT_EQ(open->settings.size, (ui::Size{1120, 780}));
    ASSERT_TRUE(open->settings.min_size);
    EXPECT_EQ(*open->settings.min_size, (ui::Size{500, 480}));
    const auto* started = std::get_if<ui::Task::Done>(&actions[1]);
    ASSERT_NE(started, nullptr);
    const AppMessage* message = started->message.get<AppMessage>();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->is<msg::Started>());
}

TEST_F(BootFixture, LoadsTheSettingsOfTheDataFolder) {
    SettingsStore earlier;
    earlier.settings_path = settings_file_path(home.path());
    earlier.settings = default_settings();
    earlier.settings.last_yurns["https://api.example.test|u-1"] = "yurn-9";
    earlier.settings_writable = true;
    save_settings(earlier);
    ASSERT_EQ(earlier.status_text, "");

    BootedApp booted = boot("http://127.0.0.1:9");
    const AppState& state = booted.state;
    EXPECT_EQ(state.settings.settings_path, home.path() / "settings.json");
    EXPECT_TRUE(state.settings.settings_writable);
    EXPECT_EQ(state.settings.settings.last_yurns.at("https://api.example.test|u-1"), "yurn-9");
    EXPECT_EQ(state.settings.status_text, "");
    EXPECT_EQ(state.media_data_dir, home.path());
}

TEST_F(BootFixture, AnUnreadableSettingsFileLeavesANoticeAndRefusesSaves) {
    test::write_file(home / "settings.json", "{ not json");
    BootedApp booted = boot("http://127.0.0.1:9");
    EXPECT_FALSE(booted.state.settings.settings_writable);
    EXPECT_FALSE(booted.state.settings.status_text.empty());
    EXPECT_EQ(booted.state.settings.settings, default_settings());
}

TEST_F(BootFixture, SetsTheStartUpValues) {
    BootedApp booted = boot("http://127.0.0.1:9");
    const AppState& state = booted.state;
    EXPECT_EQ(state.main_window_size, (ui::Size{1120, 780}));
    EXPECT_EQ(state.activity_refreshed_at, Instant{} + 1234s);
    EXPECT_EQ(state.account_status, "Restoring your session\u2026");
    EXPECT_TRUE(state.checking_session);
    EXPECT_FALSE(state.close_started_at);
    EXPECT_FALSE(state.detached_screen_window);
    EXPECT_FALSE(state.pending_send);
    EXPECT_EQ(state.local_room, "Friday people");
    EXPECT_TRUE(state.composer.empty());
    EXPECT_TRUE(state.follow_latest);
    EXPECT_EQ(state.voice_volume, 100);
    EXPECT_TRUE(state.auto_level);
    EXPECT_EQ(state.shared_audio_volume, 100);
    EXPECT_TRUE(state.shared_audio_muted);
    EXPECT_EQ(state.screen_content_hint, ScreenContentHint::GamesAndVideo);
    EXPECT_EQ(state.screen_codec, ScreenCodec::Vp8);
    EXPECT_EQ(state.voice_status.status, "Voice trial is not enabled in this build.");
    EXPECT_TRUE(state.notices.list.empty());
    EXPECT_FALSE(state.sign_out_flag->load());
    // A fresh customer id for the picker, in its hyphenated form.
    EXPECT_EQ(state.customer_id.size(), 36u);
    EXPECT_TRUE(state.media_favorites.empty());
    EXPECT_TRUE(state.media_recent.empty());
    EXPECT_EQ(worker_poll_period(state, false), 500ms);
}

TEST_F(BootFixture, TwoBootsGiveTwoCustomerIdsAndTwoWindows) {
    BootedApp first = boot("http://127.0.0.1:9");
    BootedApp second = boot("http://127.0.0.1:9");
    EXPECT_NE(first.state.customer_id, second.state.customer_id);
    EXPECT_NE(first.state.main_window, second.state.main_window);
}

struct OriginCase {
    const char* text;
    const char* service_origin;
    const char* screen_origin;  // the lenient origin's href
};

TEST_F(BootFixture, ResolvesTheOriginStrictlyAndLeniently) {
    const std::string invalid(kInvalidServerConfigurationText);
    const std::string fallback = std::string(kDefaultServiceOrigin) + "/";
    const std::vector<OriginCase> cases = {
        {"https://api.example.test/", "https://api.example.test", "https://api.example.test/"},
        {"https://api.example.test:8443", "https://api.example.test:8443", "https://api.example.test:8443/"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"http://127.0.0.2", invalid.c_str(), "http://127.0.0.2/"},
        {"https://api.example.test/v1", invalid.c_str(), "https://api.example.test/v1"},
        {"not a url", invalid.c_str(), fallback.c_str()},
    };
    for (const OriginCase& c : cases) {
        BootedApp booted = boot(c.text);
        EXPECT_EQ(booted.state.service_origin, c.service_origin) << c.text;
        EXPECT_EQ(booted.screen_origin.href(), c.screen_origin) << c.text;
    }
}

TEST_F(BootFixture, TheWorkerGetsTheRefusalOfAnInvalidOrigin) {
    BootEnvironment env = environment("ftp://127.0.0.1\n");
    std::string errors;
    env.write_error = [&](std::string_view line) { errors += line; };
    BootedApp booted = app_boot(std::move(env));
    workers.push_back(booted.state.sign_out_flag);
    EXPECT_EQ(booted.state.service_origin, kInvalidServerConfigurationText);
    EXPECT_EQ(booted.state.origin_refusal, std::string(kServerMustBeHttpsText));
    EXPECT_EQ(errors, "Yurn server URL \"ftp://127.0.0.1\\n\" refused: " + std::string(kServerMustBeHttpsText) + "\n");
    auto event = first_event(booted.state);
    ASSERT_TRUE(event);
    ASSERT_TRUE(std::holds_alternative<SignedOut>(*event));
    EXPECT_EQ(std::get<SignedOut>(*event).sentence, kServerMustBeHttpsText);
}

TEST_F(BootFixture, TheWorkerRunsWithAValidOriginAndAnswers) {
    BootedApp booted = boot("http://127.0.0.1:9");
    EXPECT_EQ(booted.state.service_origin, "http://127.0.0.1:9");
    // Past the origin check, with no saved login: the first session check asks for a sign-in.
    auto event = first_event(booted.state);
    ASSERT_TRUE(event);
    ASSERT_TRUE(std::holds_alternative<SignedOut>(*event));
    EXPECT_EQ(std::get<SignedOut>(*event).sentence, kSignInPromptText);
    // It keeps listening: a session check is answered the same way.
    ASSERT_TRUE(booted.state.api_commands.send(ApiCommand{CheckSession{}}));
    auto again = first_event(booted.state);
    ASSERT_TRUE(again);
    ASSERT_TRUE(std::holds_alternative<SignedOut>(*again));
    EXPECT_EQ(std::get<SignedOut>(*again).sentence, kSignInPromptText);
}

}  // namespace
}  // namespace yurn
