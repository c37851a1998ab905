#pragma once
// Applications that play a tone into a sink of the test's audio server: the sound_app program
// started as a child of the test and stopped by its process id.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_applications.hpp"
#include "platform/process.hpp"

namespace yurn::test {

inline std::filesystem::path sound_app_path() { return YURN_SOUND_APP; }

struct SoundApp {
    // Plays `frequency` into `sink`; with `child_frequency`, signal_child() starts a child that
    // plays that one.
    SoundApp(double frequency, const std::string& sink, std::filesystem::path program = sound_app_path(),
             std::optional<double> child_frequency = std::nullopt) {
        std::vector<std::string> args = {std::to_string(frequency), sink};
        if (child_frequency) args.push_back(std::to_string(*child_frequency));
        auto started = spawn_child(program, args);
        EXPECT_TRUE(started) << started.error();
        if (started) pid = static_cast<std::uint32_t>(*started);
    }
    ~SoundApp() { stop(); }
    SoundApp(const SoundApp&) = delete;
    SoundApp& operator=(const SoundApp&) = delete;

    void signal_child() const { kill(static_cast<pid_t>(pid), SIGUSR1); }
    // Ends the process (its children die with it) and reaps it.
    void stop() {
        if (pid == 0) return;
        kill(static_cast<pid_t>(pid), SIGKILL);
        waitpid(static_cast<pid_t>(pid), nullptr, 0);
        pid = 0;
    }
    std::uint32_t pid = 0;
};

// Waits until every process has a stream on the server (an upper bound only: a started player
// connects within milliseconds).
inline bool wait_until_playing(const std::vector<std::uint32_t>& pids,
                               std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const std::string inputs = [] {
            std::string out;
            FILE* pipe = popen("pactl list sink-inputs 2>/dev/null", "r");
            char buffer[512];
            while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
            pclose(pipe);
            return out;
        }();
        bool all = true;
        for (auto pid : pids)
            all = all && inputs.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos;
        if (all) return true;
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The index of the process's first playback stream on the server.
inline std::optional<std::uint32_t> sink_input_of(std::uint32_t pid) {
    std::string out;
    FILE* pipe = popen("pactl list sink-inputs 2>/dev/null", "r");
    char buffer[512];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    const auto at = out.find("application.process.id = \"" + std::to_string(pid) + "\"");
    if (at == std::string::npos) return std::nullopt;
    const auto header = out.rfind("Sink Input #", at);
    if (header == std::string::npos) return std::nullopt;
    return parse_process_id(out.substr(header + 12, out.find('\n', header) - header - 12));
}

}  // namespace yurn::test
