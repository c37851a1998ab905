#include "application/updates_domain.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/notices.hpp"
#include "application/router.hpp"
#include "shell/settings_file.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

const Release offered{"0.2.0", "https://updates.example/setup", 10, std::string(64, 'a')};
const StagedUpdate staged{"/data/updates/release-abc123/ticket.json", 1};

// Jobs that answer from scripts and record what they were asked.
struct FakeJobs {
    std::deque<Result<std::optional<Release>>> checks;
    std::deque<Result<StagedUpdate>> downloads;
    std::deque<Status> installs;
    std::vector<std::pair<Release, std::string>> downloaded;
    std::vector<StagedUpdate> installed;

    std::shared_ptr<const UpdateJobs> jobs() {
        return std::make_shared<const UpdateJobs>(UpdateJobs{
            [this]() -> Result<std::optional<Release>> {
                if (checks.empty()) throw std::runtime_error("no scripted check");
                auto next = std::move(checks.front());
                checks.pop_front();
                return next;
            },
            [this](const Release& release, const std::string& folder) -> Result<StagedUpdate> {
                downloaded.emplace_back(release, folder);
                auto next = std::move(downloads.front());
                downloads.pop_front();
                return next;
            },
            [this](const std::filesystem::path& ticket, std::uint8_t flag) -> Status {
                installed.push_back({ticket, flag});
                auto next = std::move(installs.front());
                installs.pop_front();
                return next;
            },
        });
    }
};

class UpdatesDomainTest : public ::testing::Test {
protected:
    UpdatesDomainTest() {
        state.settings.settings_path = "/data/settings.json";
        state.settings.settings = default_settings();
        state.update_jobs = fake.jobs();
        state.user = User{"u1", "Ann"};
        context.clock = &clock;
    }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }

    // Runs the task's jobs as the runtime would (their workers on threads of their own) and hands
    // their messages back; gives how many there were.
    std::size_t finish(const ui::Task& task) {
        std::size_t ran = 0;
        for (const auto& action : task.actions()) {
            if (const auto* perform = std::get_if<ui::Task::Perform>(&action)) {
                ui::Message message = perform->job();
                const AppMessage* answer = message.get<AppMessage>();
                if (!answer) ADD_FAILURE() << "a job answered with something else";
                ++ran;
                if (answer) finish(update(*answer));
            }
        }
        return ran;
    }

    static bool starts_job(const ui::Task& task) {
        for (const auto& action : task.actions())
            if (std::holds_alternative<ui::Task::Perform>(action)) return true;
        return false;
    }

    const Notice* update_notice_shown() const {
        for (const Notice& notice : state.notices.list)
            if (notice.source == "Update") return &notice;
        return nullptr;
    }

    FakeJobs fake;
    AppState state;
    ManualClock clock;
    UpdateContext context;
};

TEST_F(UpdatesDomainTest, FailedChecksAreRetriedThreeTimesInARowThenOnlyByTimerOrButton) {
    for (int failure = 1; failure <= 5; ++failure) {
        fake.checks.push_back(fail(std::string("Could not reach the update service.")));
        // After the fourth failure only the timer's or the button's check starts one.
        ui::Task task = failure == 1 || failure == 5 ? update(msg::CheckForUpdates{}) : update(msg::UpdateRetryTick{});
        ASSERT_TRUE(state.update_busy) << failure;
        EXPECT_EQ(state.update_status, "Checking for updates…");
        EXPECT_FALSE(state.update_retry_at) << "a starting check cancels the retry";
        ASSERT_EQ(finish(task), 1u);

        EXPECT_FALSE(state.update_busy);
        EXPECT_EQ(state.update_status, "Could not reach the update service.");
        EXPECT_EQ(state.update_check_failures, failure);
        EXPECT_EQ(update_notice_shown(), nullptr) << "check failures post no notice";
        if (failure <= 3) {
            ASSERT_TRUE(state.update_retry_at) << failure;
            EXPECT_EQ(*state.update_retry_at, clock.now() + 30s);
            clock.advance(29s);
            EXPECT_TRUE(update(msg::UpdateRetryTick{}).is_none()) << "not due yet";
            clock.advance(1s);
        } else {
            EXPECT_FALSE(state.update_retry_at) << failure;
        }
    }
    fake.checks.push_back(std::optional<Release>{});
    finish(update(msg::CheckForUpdates{}));
    EXPECT_EQ(state.update_check_failures, 0);
    EXPECT_EQ(state.update_status, "No update offered.");
}

TEST_F(UpdatesDomainTest, AnOfferIsAnnouncedOnceAndNoOfferClearsIt) {
    fake.checks.push_back(std::optional<Release>{offered});
    finish(update(msg::CheckForUpdates{}));
    EXPECT_EQ(state.offered_release, offered);
    EXPECT_EQ(state.update_status, "Yurn 0.2.0 is available. Updating will restart Yurn.");
    const Notice* notice = update_notice_shown();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text, "Yurn 0.2.0 is available. Updating will restart Yurn.");
    const std::uint64_t first = notice->id;

    fake.checks.push_back(std::optional<Release>{offered});
    finish(update(msg::CheckForUpdates{}));
    ASSERT_NE(update_notice_shown(), nullptr);
    EXPECT_EQ(update_notice_shown()->id, first) << "the same version is announced once";

    fake.checks.push_back(std::optional<Release>{});
    finish(update(msg::CheckForUpdates{}));
    EXPECT_FALSE(state.offered_release);
    EXPECT_EQ(state.update_status, "No update offered.");
}

TEST_F(UpdatesDomainTest, UpdateDownloadsThenInstallsInOneClickAndCloses) {
    state.offered_release = offered;
    fake.downloads.push_back(staged);
    fake.installs.push_back(Status{});

    ui::Task task = update(msg::UpdateRequested{});
    EXPECT_EQ(state.update_status, "Downloading and verifying update…");
    const Notice* pinned = update_notice_shown();
    ASSERT_NE(pinned, nullptr);
    EXPECT_TRUE(pinned->pinned) << "the notice stays while the step runs";
    EXPECT_TRUE(update(msg::UpdateRequested{}).is_none()) << "a second click while busy";
    EXPECT_TRUE(update(msg::CheckForUpdates{}).is_none()) << "a check while downloading";

    finish(task);
    ASSERT_EQ(fake.downloaded.size(), 1u);
    EXPECT_EQ(fake.downloaded[0].first, offered);
    EXPECT_EQ(fake.downloaded[0].second, "/data");
    ASSERT_EQ(fake.installed.size(), 1u);
    EXPECT_EQ(fake.installed[0], staged);
    EXPECT_TRUE(state.close_started_at) << "the helper takes over once the client has left";
}

TEST_F(UpdatesDomainTest, AFailedDownloadClearsTheIntentToInstall) {
    state.offered_release = offered;
    fake.downloads.push_back(fail(std::string("Update package checksum mismatch")));
    finish(update(msg::UpdateRequested{}));
    EXPECT_FALSE(state.update_busy);
    EXPECT_FALSE(state.install_after_download);
    EXPECT_FALSE(state.staged_update);
    EXPECT_EQ(state.update_status, "Update package checksum mismatch");
    ASSERT_NE(update_notice_shown(), nullptr);
    EXPECT_TRUE(update_notice_shown()->sticky);
    EXPECT_FALSE(update_notice_shown()->pinned);

    // Downloaded on its own, the update waits for the click that installs it.
    fake.downloads.push_back(staged);
    finish(update(msg::DownloadUpdate{}));
    EXPECT_EQ(state.staged_update, staged);
    EXPECT_TRUE(fake.installed.empty());
    EXPECT_EQ(state.update_status, "Update verified. Install when you are ready to restart.");
    ASSERT_NE(update_notice_shown(), nullptr);
    EXPECT_EQ(update_notice_shown()->expires_at, clock.now() + 16s);
    EXPECT_TRUE(update(msg::CheckForUpdates{}).is_none()) << "a staged update blocks checks";
    EXPECT_TRUE(update(msg::DownloadUpdate{}).is_none()) << "and downloads";
}

TEST_F(UpdatesDomainTest, AFailedInstallKeepsTheStagedUpdateForTheNextClick) {
    state.offered_release = offered;
    state.staged_update = staged;
    fake.installs.push_back(fail(std::string("Could not start the Yurn update helper")));
    finish(update(msg::UpdateRequested{}));
    EXPECT_EQ(state.staged_update, staged);
    EXPECT_EQ(state.update_status, "Could not start the Yurn update helper");
    EXPECT_FALSE(state.close_started_at);

    fake.installs.push_back(Status{});
    finish(update(msg::UpdateRequested{}));
    EXPECT_TRUE(fake.downloaded.empty()) << "straight to the install";
    EXPECT_EQ(fake.installed.size(), 2u);
    EXPECT_TRUE(state.close_started_at);
}

TEST_F(UpdatesDomainTest, AWorkerThatEndsWithoutAnsweringIsReported) {
    // The fake check throws when nothing is scripted: its thread ends without an answer.
    finish(update(msg::CheckForUpdates{}));
    EXPECT_FALSE(state.update_busy);
    EXPECT_EQ(state.update_status, "Update worker stopped");
}

TEST_F(UpdatesDomainTest, RequestsWithNothingToDoStartNothing) {
    const struct {
        const char* name;
        AppMessage message;
    } cases[] = {
        {"update without offer", msg::UpdateRequested{}},
        {"download without offer", msg::DownloadUpdate{}},
        {"install without staged update", msg::InstallUpdate{}},
        {"retry tick without retry", msg::UpdateRetryTick{}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(starts_job(update(c.message))) << c.name;
        EXPECT_FALSE(state.update_busy) << c.name;
    }
}

}  // namespace
}  // namespace yurn
