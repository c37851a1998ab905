// The development service as a program: it prints its origin first, answers as the service does,
// and stops cleanly on SIGTERM.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "service/http_client.hpp"

extern char** environ;

namespace yurn {
namespace {

using namespace std::chrono_literals;

// The program running with its standard output on a pipe; killed if a test leaves it running.
class DevService {
public:
    explicit DevService(std::vector<std::string> args = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> argv_text{YURN_DEV_SERVICE_PATH};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, YURN_DEV_SERVICE_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        if (spawned != 0) throw std::runtime_error("posix_spawn");
    }
    ~DevService() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    // The first line of its standard output, without the line feed; empty when none came in 30 s.
    std::string first_line() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c = 0;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }

    // Sends the signal and waits for the exit; the exit status, or -1 when it did not end normally.
    int stop(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST(DevService, PrintsItsOriginAndAnswersAsTheService) {
    DevService service;
    const std::string origin = service.first_line();
    ASSERT_TRUE(origin.starts_with("http://127.0.0.1:")) << origin;
    ASSERT_GT(origin.size(), std::string("http://127.0.0.1:").size());

    auto client = HttpClient::make();
    ASSERT_TRUE(client.ok());
    HttpRequest me;
    me.url = origin + "/v1/me";
    EXPECT_EQ(client.value().send(me).status, 401);

    // Signed out, a sign-in starts and its browser page offers the seeded accounts.
    HttpRequest start;
    start.method = "POST";
    start.url = origin + "/v1/auth/google/start";
    start.json_body = R"({"handoff_challenge":"47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU","label":"Yurn desktop"})";
    const HttpResponse started = client.value().send(start);
    ASSERT_EQ(started.status, 201);
    const std::string browser_url = nlohmann::json::parse(started.body).at("browser_url").get<std::string>();
    EXPECT_TRUE(browser_url.starts_with(origin + "/v1/auth/google/browser?flow_id=")) << browser_url;
    HttpRequest page;
    page.url = browser_url;
    const HttpResponse shown = client.value().send(page);
    EXPECT_EQ(shown.status, 200);
    EXPECT_NE(shown.body.find("Continue as Ann"), std::string::npos);

    EXPECT_EQ(service.stop(SIGTERM), 0);
}

TEST(DevService, RefusesABadPort) {
    auto status = run_and_wait(YURN_DEV_SERVICE_PATH, {"--port", "70000"});
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value(), 2);
}

}  // namespace
}  // namespace yurn
