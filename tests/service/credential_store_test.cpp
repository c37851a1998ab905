// The Secret Service store against a real gnome-keyring: the one of the test environment, and
// private ones started per case for the locked and missing keyrings. Cases without a usable bus run
// this binary again as a probe with a changed environment, since libsecret keeps its bus connection
// for the life of a process.

#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/uuid.hpp"

extern char** environ;

namespace yurn {
namespace {

namespace fs = std::filesystem;

const std::string kRead(kCredentialReadFailure);
const std::string kWrite(kCredentialWriteFailure);
const std::string kErase(kCredentialEraseFailure);

constexpr const char* kProbeVariable = "YURN_SECRET_STORE_PROBE";
constexpr const char* kProbeTarget = "yurn-test/probe";
constexpr const char* kProbeSecret = "probe-secret-value";

// ---- the probe: runs instead of the tests when the parent asks for it ------------------------

std::string outcome(const Result<std::optional<std::string>>& read) {
    if (!read) return "fail " + read.error();
    return read->has_value() ? "value " + **read : "none";
}

std::string outcome(const Status& status) { return status ? "ok" : "fail " + status.error(); }

void probe(const std::string& mode) {
    auto store = make_system_credential_store();
    std::string out;
    auto line = [&](const char* step, const std::string& text) { out += std::string(step) + ": " + text + "\n"; };
    if (mode == "locked") {
        line("write", outcome(store->write(kProbeTarget, kProbeSecret)));
        const int locked = std::system(
            "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
            "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login "
            ">/dev/null");
        line("lock", locked == 0 ? "ok" : "fail");
    }
    line("read", outcome(store->read(kProbeTarget)));
    line("write", outcome(store->write(std::string(kProbeTarget) + "-2", kProbeSecret)));
    line("erase", outcome(store->erase(kProbeTarget)));
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    std::exit(0);
}

[[maybe_unused]] const bool probe_started = [] {
    if (const char* mode = std::getenv(kProbeVariable)) probe(mode);
    return false;
}();

// ---- running a probe -------------------------------------------------------------------------

struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
};

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs argv with the current environment changed as given; standard output is collected.
ProbeRun run(const std::vector<std::string>& argv, const EnvChanges& changes, const fs::path& err_file) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!changes.contains(text.substr(0, text.find('=')))) env.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);

    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);

    ProbeRun result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
    ::close(pipe_fds[0]);
    if (spawned != 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream err(err_file);
    result.err.assign(std::istreambuf_iterator<char>(err), {});
    return result;
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

class SecretServiceProbe : public ::testing::Test {
protected:
    test::TempDir dir;

    // A private home, so that a keyring started here never touches the test environment's own.
    EnvChanges isolated(const std::string& mode) const {
        for (const char* sub : {"home", "data", "config", "cache", "run"}) fs::create_directories(dir / sub);
        fs::permissions(dir / "run", fs::perms::owner_all);
        return {
            {kProbeVariable, mode},
            {"HOME", (dir / "home").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"XDG_RUNTIME_DIR", (dir / "run").string()},
            // No display: a keyring's unlock prompt fails at once instead of waiting for a person.
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"GNOME_KEYRING_CONTROL", std::nullopt},
        };
    }

    ProbeRun run_probe(const std::vector<std::string>& argv, const EnvChanges& env) {
        std::vector<std::string> limited{"timeout", "120"};
        limited.insert(limited.end(), argv.begin(), argv.end());
        return run(limited, env, dir / "probe-stderr");
    }
};

TEST_F(SecretServiceProbe, NoSessionBusFailsEveryOperationWithItsSentence) {
    ProbeRun probe = run_probe({self_path()}, isolated("plain"));
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out, "read: fail " + kRead + "\nwrite: fail " + kWrite + "\nerase: fail " + kErase + "\n")
        << probe.err;
}

TEST_F(SecretServiceProbe, BusAddressThatLeadsNowhereFailsEveryOperation) {
    EnvChanges env = isolated("plain");
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir / "no-such-bus").string();
    ProbeRun probe = run_probe({self_path()}, env);
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out, "read: fail " + kRead + "\nwrite: fail " + kWrite + "\nerase: fail " + kErase + "\n")
        << probe.err;
}

TEST_F(SecretServiceProbe, LockedKeyringFailsInsteadOfLookingEmpty) {
    // A private bus with a keyring unlocked by a password, which the probe locks after one write.
    ProbeRun probe = run_probe(
        {"dbus-run-session", "--", "/bin/sh", "-c",
         "printf '%s\\n' probe-password | gnome-keyring-daemon --unlock --daemonize --components=secrets "
         ">/dev/null || exit 97; exec \"$0\"",
         self_path()},
        isolated("locked"));
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out, "write: ok\nlock: ok\nread: fail " + kRead + "\nwrite: fail " + kWrite +
                             "\nerase: fail " + kErase + "\n")
        << probe.err;
    EXPECT_EQ(probe.out.find(kProbeSecret), std::string::npos);
}

TEST_F(SecretServiceProbe, MissingDefaultKeyringRefusesToStore) {
    // The bus starts a keyring daemon on demand, which has no keyring to write into.
    ProbeRun probe = run_probe({"dbus-run-session", "--", self_path()}, isolated("plain"));
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out, "read: none\nwrite: fail " + kWrite + "\nerase: ok\n") << probe.err;
}

// ---- the test environment's Secret Service ---------------------------------------------------

class SecretServiceStore : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus == nullptr || *bus == '\0') {
            const char* inner = std::getenv("YURN_TEST_ENV_INNER");
            if (inner != nullptr && std::string(inner) == "1")
                FAIL() << "scripts/test-env should provide a session bus with a Secret Service";
            GTEST_SKIP() << "no session bus; run inside scripts/test-env";
        }
        store = make_system_credential_store();
    }

    void TearDown() override {
        for (const auto& target : used)
            if (store) (void)store->erase(target);
    }

    std::string target(const std::string& name) {
        used.push_back(prefix + name);
        return used.back();
    }

    std::unique_ptr<CredentialStore> store;
    std::string prefix = "yurn-test/" + uuid_v4() + "/";
    std::vector<std::string> used;
};

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

TEST_F(SecretServiceStore, CreatesReadsOverwritesAndErases) {
    const std::string t = target("login");
    ASSERT_EQ(outcome(store->write(t, "first")), "ok");
    EXPECT_EQ(outcome(store->read(t)), "value first");
    ASSERT_EQ(outcome(store->write(t, "second")), "ok");
    EXPECT_EQ(outcome(store->read(t)), "value second");
    ASSERT_EQ(outcome(store->erase(t)), "ok");
    EXPECT_EQ(outcome(store->read(t)), "none");
}

TEST_F(SecretServiceStore, MissingEntryReadsAsNothingAndErasesAsSuccess) {
    const std::string t = target("never-written");
    EXPECT_EQ(outcome(store->read(t)), "none");
    EXPECT_EQ(outcome(store->erase(t)), "ok");
}

TEST_F(SecretServiceStore, KeepsEveryByteOfTheSecret) {
    const std::string t = target("bytes");
    std::string secret = "{\"token\":\"a\\nb\"}\nline two \xc3\xbc ";
    secret += '\0';
    secret += "after zero";
    secret += std::string(20000, 'x');
    ASSERT_EQ(outcome(store->write(t, secret)), "ok");
    auto read = store->read(t);
    ASSERT_TRUE(read.ok() && read->has_value());
    EXPECT_EQ(**read, secret);
}

TEST_F(SecretServiceStore, TargetsMatchExactly) {
    const std::string a = target("a"), ab = target("ab");
    ASSERT_EQ(outcome(store->write(a, "for a")), "ok");
    ASSERT_EQ(outcome(store->write(ab, "for ab")), "ok");
    ASSERT_EQ(outcome(store->erase(a)), "ok");
    EXPECT_EQ(outcome(store->read(a)), "none");
    EXPECT_EQ(outcome(store->read(ab)), "value for ab");
    EXPECT_EQ(outcome(store->read(prefix)), "none");
}

TEST_F(SecretServiceStore, EntryIsFiledUnderTheSchemaWithAReadableLabel) {
    const std::string t = target("listed");  // a UUID path: safe inside the shell command
    ASSERT_EQ(outcome(store->write(t, "listed-secret")), "ok");
    const std::string listed = command_output("secret-tool search --all target '" + t + "' 2>/dev/null");
    EXPECT_NE(listed.find("label = Yurn login " + t), std::string::npos) << listed;
    EXPECT_NE(listed.find("\nschema = org.yurn.desktop\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("secret = listed-secret"), std::string::npos) << listed;
}

TEST_F(SecretServiceStore, NoFileOfTheEnvironmentHoldsTheSecretInPlainText) {
    const char* root = std::getenv("YURN_TEST_ENV_ROOT");
    if (root == nullptr) GTEST_SKIP() << "only inside scripts/test-env, whose files are all under one folder";
    const std::string secret = "plaintext-canary-" + uuid_v4();
    ASSERT_EQ(outcome(store->write(target("canary"), secret)), "ok");
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error || !it->is_regular_file(error)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes.find(secret), std::string::npos) << it->path();
    }
}

TEST_F(SecretServiceStore, RefusesTargetsThatDBusCannotCarry) {
    const std::string bad = "yurn-test/\xff";
    EXPECT_EQ(outcome(store->write(bad, "x")), "fail " + kWrite);
    EXPECT_EQ(outcome(store->read(bad)), "fail " + kRead);
    EXPECT_EQ(outcome(store->erase(bad)), "fail " + kErase);
}

}  // namespace
}  // namespace yurn
