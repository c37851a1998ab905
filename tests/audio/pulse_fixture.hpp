#pragma once
// Loading and unloading modules of the test environment's audio server for one test, and the
// devices and tone player the tests on it share.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_device.hpp"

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

// A speaker sink and a microphone fed from its own sink, named after the test.
struct Devices {
    explicit Devices(const std::string& name)
        : speakers("module-null-sink sink_name=" + name + "_out rate=48000 channels=2"),
          feed("module-null-sink sink_name=" + name + "_feed rate=48000 channels=1"),
          mic("module-remap-source source_name=" + name + "_mic master=" + name + "_feed.monitor channels=1 source_properties=device.description=" + name + "-microphone"),
          name(name) {}
    PulseModule speakers, feed, mic;
    std::string name;
};

// Plays a tone into a sink until dropped.
struct TonePlayer {
    TonePlayer(AudioHost& host, const std::string& sink, double frequency, double amplitude) {
        auto device = host.device_by_id(sink);
        EXPECT_TRUE(device) << sink;
        if (!device) return;
        auto built = device->build_output_stream(
            {1, 48000}, SampleFormat::F32,
            [this, frequency, amplitude](std::span<std::byte> bytes, const OutputTiming&) {
                auto* f = reinterpret_cast<float*>(bytes.data());
                for (std::size_t i = 0; i < bytes.size() / sizeof(float); ++i, phase += 2 * M_PI * frequency / 48000)
                    f[i] = static_cast<float>(amplitude * std::sin(phase));
            },
            {});
        EXPECT_TRUE(built) << built.error();
        if (!built) return;
        stream = std::move(*built);
        EXPECT_TRUE(stream->play());
    }
    double phase = 0;
    std::unique_ptr<AudioStream> stream;
};

// Collects samples of an input stream until it has `wanted`, or an error arrives.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> samples;
    std::size_t wanted = 0;
    std::vector<StreamError> errors;

    InputDataCallback data() {
        return [this](std::span<const std::byte> bytes) {
            std::lock_guard lock(mutex);
            const auto* f = reinterpret_cast<const float*>(bytes.data());
            if (samples.size() < wanted) samples.insert(samples.end(), f, f + bytes.size() / sizeof(float));
            changed.notify_all();
        };
    }
    StreamErrorCallback error() {
        return [this](const StreamError& e) {
            std::lock_guard lock(mutex);
            errors.push_back(e);
            changed.notify_all();
        };
    }
    // An upper bound only: the server delivers far sooner.
    bool wait_full() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return samples.size() >= wanted; });
    }
    bool wait_error() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return !errors.empty(); });
    }
};

inline std::shared_ptr<AudioHost> real_host() {
    auto host = pulse_audio_host();
    EXPECT_TRUE(host) << host.error();
    return host ? *host : nullptr;
}

}  // namespace yurn::test
