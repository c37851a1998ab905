#pragma once
// Whole clients in processes of their own (tests/support/voice_client_probe.cpp), each with its own
// speakers and microphone on the audio server, and recordings of what their devices carry: for the
// voice road test and the voice figures.
//
//     test::Devices devices("road_ann");  // road_ann_out, road_ann_feed, road_ann_mic
//     ClientProcess ann(probe, service, "Ann", "road_ann", data.path(), {"YURN_CONNECT_TO=..."});
//     ann.ok("click Join voice");
//     SourceRecorder ears(host, "road_ann_out.monitor");

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_device.hpp"
#include "support/eventually.hpp"
#include "support/fake_service/fake_service.hpp"

namespace yurn::test {

// The host that voice grants name; YURN_CONNECT_TO takes the clients' sockets to the service.
inline constexpr char kBuiltinHost[] = "api.yurnservice.invalid";

// A service whose voice and server test grants name the built-in host and whose certificate is
// for that name.
FakeServiceOptions builtin_host_service();
// What a client process needs to reach that service through the name: the connect-to entry and
// the service's authority trusted.
std::vector<std::string> builtin_host_env(const FakeService& service);

// Everything the client with this data folder wrote that a person or a report could see: its
// standard error, the voice diagnostics it copied and its trace files.
std::string client_outputs(const std::filesystem::path& data);

class ClientProcess {
public:
    // Starts `probe` signed in as `user` once told; its audio server defaults are the devices named
    // `devices` + "_out" and + "_mic". `extra_env` replaces variables of the same names.
    ClientProcess(const std::string& probe, const FakeService& service, const std::string& user,
                  const std::string& devices, const std::filesystem::path& data, std::vector<std::string> extra_env);
    // Waits up to 10 s for the process to end (after quit), then kills it and fails the test.
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Sends one command; returns it with its answer ("<command> -> ok" or "... -> fail ...").
    std::string run(const std::string& command);
    // The same, failing the test unless the answer is ok.
    bool ok(const std::string& command);
    // Signs in (the service's browser page chooses the user), waits for the Yurn's empty chat and
    // joins its voice room.
    bool sign_in_and_join();

    pid_t pid() const { return pid_; }
    std::filesystem::path stderr_path() const { return data_ / "stderr.txt"; }
    std::filesystem::path clipboard_path() const { return data_ / "clipboard.txt"; }

private:
    std::filesystem::path data_;
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

// An input device (a sink's monitor) recorded at 48 kHz mono from construction on, with when each
// piece arrived.
class SourceRecorder {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kRate = 48000;

    SourceRecorder(AudioHost& host, const std::string& device_id);

    std::size_t size();
    std::vector<float> samples();
    // The amplitude of the frequency in the strongest 100 ms of the last half second.
    double hears(double frequency);
    // How strongly `heard` and `other` sound in the same 100 ms of the last second: the stretch
    // where `heard` is strongest, so that neither its onset nor a gap (each spreads a little of it
    // over every frequency) counts as `other`.
    struct TwoTones {
        double heard = 0;
        double other = 0;
    };
    TwoTones heard_beside(double heard, double other);
    // The level of the last half second, once a half second has arrived after sample `from`.
    std::optional<double> level_after(std::size_t from);
    // When sample `index` arrived, from the arrival of the piece that held it.
    std::optional<Clock::time_point> arrival_of(std::size_t index);

private:
    struct Piece {
        Clock::time_point arrived;
        std::size_t end;  // samples recorded once it was in
    };
    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Piece> pieces_;
    std::unique_ptr<AudioStream> stream_;
};

// The process's resident memory and its processor time so far, from /proc.
struct ProcessUsage {
    double resident_mb = 0;
    double cpu_seconds = 0;
};
std::optional<ProcessUsage> process_usage(pid_t pid);
// Processor seconds so far of each of the process's threads, summed by thread name; the main
// thread is named "main".
std::map<std::string, double> thread_cpu_seconds(pid_t pid);

}  // namespace yurn::test
