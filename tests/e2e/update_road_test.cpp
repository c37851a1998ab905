// The whole update road across processes: a client process checks the fake service's signed
// release, downloads and stages it, hands off to the update helper and exits; the helper waits for
// it, verifies the package again, runs the test installer and restarts the installed client, which
// reports its new version. A failing installer leaves last-error.txt, which the next start shows once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "application/router.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "util/sha256.hpp"

extern char** environ;

namespace yurn {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// A silent installer as the helper runs it: "/S" and "/D=<folder>"; it puts a client that reports
// version 0.2.0 into the folder, or fails with `exit_code` when that is not 0.
std::string installer(int exit_code) {
    std::string body =
        "[ \"$1\" = /S ] || exit 3\n"
        "case \"$2\" in /D=*) target=\"${2#/D=}\" ;; *) exit 4 ;; esac\n";
    if (exit_code != 0) return "#!/bin/sh\n" + body + "exit " + std::to_string(exit_code) + "\n";
    body +=
        "printf '#!/bin/sh\\necho 0.2.0 > \"$(dirname \"$0\")/running-version.txt\"\\n' > \"$target/yurn.new\"\n"
        "chmod 700 \"$target/yurn.new\" && mv \"$target/yurn.new\" \"$target/yurn\"\n";
    return "#!/bin/sh\n" + body;
}

struct ClientRun {
    int status = -1;
    std::string out;
};

ClientRun run_client(const fs::path& out_file) {
    const std::string program = YURN_UPDATE_CLIENT_PROBE;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ClientRun run;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = read_file(out_file);
    return run;
}

// The helper and the restarted client run detached: their marks are waited for, with a bound.
std::string wait_for_content(const fs::path& path) {
    for (int i = 0; i < 3000; ++i) {
        if (fs::exists(path)) {
            const std::string text = read_file(path);
            if (!text.empty()) return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "(nothing)";
}

class UpdateRoad : public ::testing::Test {
protected:
    UpdateRoad() {
        fs::create_directories(install);
        fs::create_directories(data);
        test::write_executable(install / "yurn", "echo 0.1.52 > \"$(dirname \"$0\")/running-version.txt\"");
    }

    void offer(const std::string& package) {
        const Release release{"0.2.0", service.package_url("yurn-setup-0.2.0"), package.size(), sha256_hex(package)};
        service.offer_release(write_json(test::signed_envelope(key, write_json(release).value())).value());
        service.serve_package("yurn-setup-0.2.0", package);
    }

    test::TempDir dir;
    test::SigningKey key;
    test::FakeService service{test::FakeService::Tls::On};
    fs::path install = dir / "Yurn";
    fs::path data = dir / "data";
    test::ScopedEnv url{"YURN_TEST_RELEASE_URL", service.url("v1/updates/latest")};
    test::ScopedEnv key_env{"YURN_TEST_UPDATE_KEY", key.public_key_base64()};
    test::ScopedEnv ca{"YURN_TEST_CA_FILE", service.ca_file().string()};
    test::ScopedEnv data_env{"YURN_TEST_DATA", data.string()};
    test::ScopedEnv client{"YURN_TEST_CLIENT", (install / "yurn").string()};
    test::ScopedEnv helper{"YURN_TEST_HELPER", YURN_UPDATE_HELPER_PROBE};
};

TEST_F(UpdateRoad, ANewerSignedReleaseIsInstalledAndTheNewClientStarts) {
    offer(installer(0));
    const ClientRun run = run_client(dir / "client.txt");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "handed off 0.2.0\n");

    EXPECT_EQ(wait_for_content(install / "running-version.txt"), "0.2.0\n");
    EXPECT_FALSE(fs::exists(data / "updates" / "last-error.txt"));
}

TEST_F(UpdateRoad, AFailedInstallLeavesItsErrorForTheNextStartAndTheOldClientComesBack) {
    offer(installer(2));
    const ClientRun run = run_client(dir / "client.txt");
    ASSERT_EQ(run.status, 0) << run.out;

    EXPECT_EQ(wait_for_content(data / "updates" / "last-error.txt"), "Yurn setup failed; existing settings are preserved");
    EXPECT_EQ(wait_for_content(install / "running-version.txt"), "0.1.52\n");

    // The next start shows it once.
    AppState state;
    state.settings.settings_path = data / "settings.json";
    UpdateContext context;
    (void)app_update(state, msg::Started{}, context);
    bool shown = false;
    for (const Notice& notice : state.notices.list)
        shown = shown || (notice.source == "Update" && notice.text == "Yurn setup failed; existing settings are preserved");
    EXPECT_TRUE(shown);
    EXPECT_FALSE(fs::exists(data / "updates" / "last-error.txt"));
}

}  // namespace
}  // namespace yurn
