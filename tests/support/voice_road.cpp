#include "support/voice_road.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "audio/tone_analysis.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace yurn::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

FakeServiceOptions builtin_host_service() {
    FakeServiceOptions options;
    options.server_names = {std::string("DNS:") + kBuiltinHost, "IP:127.0.0.1"};
    options.voice_signaling_url = std::string("wss://") + kBuiltinHost + "/";
    options.server_test_signaling_url = options.voice_signaling_url;
    return options;
}

std::vector<std::string> builtin_host_env(const FakeService& service) {
    return {std::string("YURN_CONNECT_TO=") + kBuiltinHost + ":443:127.0.0.1:" + std::to_string(service.port()),
            "SSL_CERT_FILE=" + service.ca_file().string()};
}

std::string client_outputs(const fs::path& data) {
    std::string all = read_file(data / "stderr.txt") + read_file(data / "clipboard.txt");
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data / "diagnostics", error))
        if (entry.is_regular_file()) all += read_file(entry.path());
    return all;
}

ClientProcess::ClientProcess(const std::string& probe, const FakeService& service, const std::string& user,
                             const std::string& devices, const fs::path& data, std::vector<std::string> extra_env)
    : data_(data) {
    int to_child[2], from_child[2];
    EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    extra_env.push_back("PULSE_SINK=" + devices + "_out");
    extra_env.push_back("PULSE_SOURCE=" + devices + "_mic");
    // The first variable of a name is the one read: ours go first and replace the inherited ones.
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> env_text = extra_env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(extra_env.begin(), extra_env.end(),
                                          [&](const std::string& mine) { return name_of(mine) == name_of(entry); });
        if (!replaced) env_text.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = probe, origin = service.origin(), ca = service.ca_file().string(), name = user,
                folder = data.string();
    char* argv[] = {program.data(), origin.data(), ca.data(), name.data(), folder.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0) << program;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
}

ClientProcess::~ClientProcess() {
    // Standard input closed: a client still running ends as after quit.
    if (in_) fclose(in_);
    if (out_) fclose(out_);
    if (pid_ <= 0) return;
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ADD_FAILURE() << "a client did not end";
    }
}

std::string ClientProcess::run(const std::string& command) {
    fprintf(in_, "%s\n", command.c_str());
    fflush(in_);
    char* line = nullptr;
    size_t size = 0;
    const ssize_t got = getline(&line, &size, out_);
    std::string answer = got > 0 ? std::string(line, static_cast<std::size_t>(got)) : "fail: the client ended";
    free(line);
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return command + " -> " + answer;
}

bool ClientProcess::ok(const std::string& command) {
    const std::string answer = run(command);
    const bool done = answer.ends_with(" -> ok");
    EXPECT_TRUE(done) << answer;
    return done;
}

bool ClientProcess::sign_in_and_join() {
    return ok("click Continue with Google") && ok("wait No messages yet") && ok("click Join voice");
}

SourceRecorder::SourceRecorder(AudioHost& host, const std::string& device_id) {
    auto device = host.device_by_id(device_id);
    EXPECT_TRUE(device) << device_id;
    if (!device) return;
    auto built = device->build_input_stream(
        {1, 48000}, SampleFormat::F32,
        [this](std::span<const std::byte> bytes) {
            const Clock::time_point now = Clock::now();
            const auto* f = reinterpret_cast<const float*>(bytes.data());
            std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), f, f + bytes.size() / sizeof(float));
            pieces_.push_back({now, samples_.size()});
        },
        [](const StreamError&) {});
    EXPECT_TRUE(built) << built.error();
    if (!built) return;
    stream_ = std::move(*built);
    EXPECT_TRUE(stream_->play());
}

std::size_t SourceRecorder::size() {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

std::vector<float> SourceRecorder::samples() {
    std::lock_guard lock(mutex_);
    return samples_;
}

double SourceRecorder::hears(double frequency) {
    std::lock_guard lock(mutex_);
    const std::size_t window = static_cast<std::size_t>(kRate / 2);
    if (samples_.size() < window) return 0;
    std::span<const float> last(samples_.data() + samples_.size() - window, window);
    return tone_amplitude(strongest_window(last, frequency, kRate), frequency, kRate);
}

SourceRecorder::TwoTones SourceRecorder::heard_beside(double heard, double other) {
    std::lock_guard lock(mutex_);
    const std::size_t span = std::min(samples_.size(), static_cast<std::size_t>(kRate));
    const std::span<const float> stretch =
        strongest_window(std::span<const float>(samples_.data() + samples_.size() - span, span), heard, kRate);
    return {tapered_tone_amplitude(stretch, heard, kRate), tapered_tone_amplitude(stretch, other, kRate)};
}

std::optional<double> SourceRecorder::level_after(std::size_t from) {
    std::lock_guard lock(mutex_);
    const std::size_t window = static_cast<std::size_t>(kRate / 2);
    if (samples_.size() < from + window) return std::nullopt;
    return rms(std::span<const float>(samples_.data() + samples_.size() - window, window));
}

std::optional<SourceRecorder::Clock::time_point> SourceRecorder::arrival_of(std::size_t index) {
    std::lock_guard lock(mutex_);
    const auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), index,
                                        [](std::size_t i, const Piece& p) { return i < p.end; });
    if (piece == pieces_.end()) return std::nullopt;
    // The piece's last sample arrived with it; earlier ones were captured that much before.
    const double before = static_cast<double>(piece->end - 1 - index) / kRate;
    return piece->arrived - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(before));
}

namespace {

// utime + stime of a /proc stat line, in seconds.
std::optional<double> stat_cpu_seconds(const std::string& stat) {
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    // After the name: state, then fields 4..; utime and stime are fields 14 and 15.
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

std::map<std::string, double> thread_cpu_seconds(pid_t pid) {
    std::map<std::string, double> out;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(tasks, error)) {
        std::string name = read_file(entry.path() / "comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        if (entry.path().filename() == std::to_string(pid)) name = "main";
        if (const auto seconds = stat_cpu_seconds(read_file(entry.path() / "stat"))) out[name] += *seconds;
    }
    return out;
}

std::optional<ProcessUsage> process_usage(pid_t pid) {
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t rss = status.find("VmRSS:");
    const auto cpu = stat_cpu_seconds(read_file("/proc/" + std::to_string(pid) + "/stat"));
    if (rss == std::string::npos || !cpu) return std::nullopt;
    ProcessUsage usage;
    usage.resident_mb = std::stod(status.substr(rss + 6)) / 1024.0;
    usage.cpu_seconds = *cpu;
    return usage;
}

}  // namespace yurn::test
