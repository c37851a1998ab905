#pragma once
// Loading and unloading modules of the test environment's audio server for one test.

#include <cstdio>
#include <string>

namespace yurn::test {

// The output of a shell command, without its trailing line break.
inline std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    char buffer[256];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A module loaded for one test and unloaded at its end (unless the test unloads it first).
struct PulseModule {
    explicit PulseModule(const std::string& args) : index(run_command("pactl load-module " + args)) {}
    ~PulseModule() { unload(); }
    PulseModule(const PulseModule&) = delete;
    PulseModule& operator=(const PulseModule&) = delete;
    void unload() {
        if (!index.empty()) run_command("pactl unload-module " + index);
        index.clear();
    }
    std::string index;
};

}  // namespace yurn::test
