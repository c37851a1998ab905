// The voice road: two clients, each a whole program in a process of its own with its own speakers
// and microphone on the audio server, join one Yurn's voice room through the test SFU and the
// built-in host. A tone played into each microphone is heard at the other's speaker monitor; Mute
// stops it, Deafen silences the other, Leave removes the participant on both sides and deletes the
// intent on the service. Afterwards no room token appears in either client's trace, standard
// error or copied voice diagnostics.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "audio/tone_analysis.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/sfu/test_sfu.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace yurn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kBuiltinHost[] = "api.yurnservice.invalid";
constexpr double kRate = 48000;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 30s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One client process, driven over its standard input (see voice_client_probe.cpp).
class ClientProcess {
public:
    ClientProcess(const test::FakeService& service, const std::string& user, const std::string& devices,
                  const fs::path& data, std::vector<std::string> extra_env)
        : data_(data) {
        int to_child[2], from_child[2];
        EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
        extra_env.push_back("PULSE_SINK=" + devices + "_out");
        extra_env.push_back("PULSE_SOURCE=" + devices + "_mic");
        // The variables set here replace any of the same name (the first of a name is the one read).
        std::vector<std::string> env_text = extra_env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            const bool replaced = std::any_of(extra_env.begin(), extra_env.end(), [&](const std::string& mine) {
                return entry.substr(0, entry.find('=') + 1) == std::string_view(mine).substr(0, mine.find('=') + 1);
            });
            if (!replaced) env_text.emplace_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = YURN_VOICE_CLIENT_PROBE, origin = service.origin(), ca = service.ca_file().string(),
                    folder = data.string();
        std::string name = user;
        char* argv[] = {program.data(), origin.data(), ca.data(), name.data(), folder.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        in_ = fdopen(to_child[1], "w");
        out_ = fdopen(from_child[0], "r");
    }
    ~ClientProcess() {
        if (in_) fclose(in_);
        if (out_) fclose(out_);
        if (pid_ > 0) {
            // A client that did not end after its quit is ended here.
            int status = 0;
            for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                ADD_FAILURE() << "a client did not end";
            }
        }
    }

    // Sends one command and returns its answer line ("ok" or "fail ...").
    std::string run(const std::string& command) {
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
    bool ok(const std::string& command) {
        const std::string answer = run(command);
        const bool done = answer.ends_with(" -> ok");
        EXPECT_TRUE(done) << answer;
        return done;
    }

    fs::path stderr_path() const { return data_ / "stderr.txt"; }
    fs::path clipboard_path() const { return data_ / "clipboard.txt"; }

private:
    fs::path data_;
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

// Everything a client in this data folder wrote that a person or a report could see: its standard
// error, the copied voice diagnostics and its trace files.
std::string client_outputs(const fs::path& data) {
    std::string all = read_file(data / "stderr.txt") + read_file(data / "clipboard.txt");
    for (const auto& entry : fs::directory_iterator(data / "diagnostics"))
        if (entry.is_regular_file()) all += read_file(entry.path());
    return all;
}

// What a client's speakers play, recorded from their sink's monitor the whole time.
class SpeakerMonitor {
public:
    SpeakerMonitor(AudioHost& host, const std::string& devices) {
        auto monitor = host.device_by_id(devices + "_out.monitor");
        EXPECT_TRUE(monitor) << devices;
        if (!monitor) return;
        auto built = monitor->build_input_stream(
            {1, 48000}, SampleFormat::F32,
            [this](std::span<const std::byte> bytes) {
                const auto* f = reinterpret_cast<const float*>(bytes.data());
                std::lock_guard lock(mutex_);
                samples_.insert(samples_.end(), f, f + bytes.size() / sizeof(float));
            },
            [](const StreamError&) {});
        EXPECT_TRUE(built) << built.error();
        if (!built) return;
        stream_ = std::move(*built);
        EXPECT_TRUE(stream_->play());
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    // The amplitude of the frequency in the strongest 100 ms of the last half second.
    double hears(double frequency) {
        std::lock_guard lock(mutex_);
        const std::size_t window = static_cast<std::size_t>(kRate / 2);
        if (samples_.size() < window) return 0;
        std::span<const float> last(samples_.data() + samples_.size() - window, window);
        return test::tone_amplitude(test::strongest_window(last, frequency, kRate), frequency, kRate);
    }
    // The level of the last half second, once a full half second has arrived after `from`.
    std::optional<double> level_after(std::size_t from) {
        std::lock_guard lock(mutex_);
        const std::size_t window = static_cast<std::size_t>(kRate / 2);
        if (samples_.size() < from + window) return std::nullopt;
        return test::rms(std::span<const float>(samples_.data() + samples_.size() - window, window));
    }

private:
    std::mutex mutex_;
    std::vector<float> samples_;
    std::unique_ptr<AudioStream> stream_;
};

// Heard: the tone stands well out of what the Opus round trip leaves of a 0.3 amplitude tone.
constexpr double kHeard = 0.1;
constexpr double kSilent = 0.005;

bool goes_quiet(SpeakerMonitor& monitor) {
    return eventually([&] {
        const std::size_t now = monitor.size();
        std::optional<double> level;
        // A half second recorded entirely after the moment asked about.
        if (!eventually([&] { return (level = monitor.level_after(now)).has_value(); }, 5s)) return false;
        return *level < kSilent;
    });
}

TEST(VoiceRoad, TwoClientsHearEachOtherMuteDeafenAndLeave) {
    test::FakeServiceOptions options;
    options.server_names = {std::string("DNS:") + kBuiltinHost, "IP:127.0.0.1"};
    options.signaling_url = std::string("wss://") + kBuiltinHost + "/";
    test::FakeService service{test::FakeService::Tls::On, options};
    test::TestSfu sfu{service};
    service.add_user("u1", "Ann");
    service.add_user("u2", "Bo");
    service.add_yurn("y1", "Game room", "u1", {"u2"});
    const std::vector<std::string> env{
        std::string("YURN_CONNECT_TO=") + kBuiltinHost + ":443:127.0.0.1:" + std::to_string(service.port()),
        "SSL_CERT_FILE=" + service.ca_file().string()};

    test::Devices ann_devices("yurn_road_ann"), bo_devices("yurn_road_bo");
    auto host = test::real_host();
    ASSERT_TRUE(host);
    test::TonePlayer ann_voice(*host, "yurn_road_ann_feed", 440, 0.3);
    test::TonePlayer bo_voice(*host, "yurn_road_bo_feed", 660, 0.3);
    SpeakerMonitor ann_ears(*host, "yurn_road_ann"), bo_ears(*host, "yurn_road_bo");

    test::TempDir ann_data, bo_data;
    std::vector<std::string> tokens;
    {
        ClientProcess ann(service, "Ann", "yurn_road_ann", ann_data.path(), env);
        ClientProcess bo(service, "Bo", "yurn_road_bo", bo_data.path(), env);
        for (ClientProcess* client : {&ann, &bo}) {
            ASSERT_TRUE(client->ok("click Continue with Google"));
            ASSERT_TRUE(client->ok("wait No messages yet"));
            ASSERT_TRUE(client->ok("click Join voice"));
        }
        ASSERT_TRUE(eventually([&] { return sfu.participants("yurn.voice.y1").size() == 2; }))
            << read_file(ann.stderr_path()) << read_file(bo.stderr_path());
        // The service confirms both and lists them in the room, as it does once the media server
        // reports them.
        std::vector<test::FakeParticipant> roster;
        for (const test::FakeMediaIntent& intent : service.media_intents()) {
            tokens.push_back(intent.grant_token);
            service.set_media_intent_state(intent.id, "connected");
            roster.push_back({intent.user_id, intent.id, intent.user_id == "u1" ? "Ann" : "Bo"});
        }
        service.set_voice_participants("y1", roster);
        ASSERT_TRUE(ann.ok("wait Mute Bo for you"));
        ASSERT_TRUE(bo.ok("wait Mute Ann for you"));

        // Each hears the other.
        EXPECT_TRUE(eventually([&] { return ann_ears.hears(660) > kHeard && bo_ears.hears(440) > kHeard; }))
            << ann_ears.hears(660) << " " << bo_ears.hears(440);

        // Ann mutes: Bo's speakers go quiet; she unmutes and he hears her again.
        ASSERT_TRUE(ann.ok("tip Mute microphone"));
        ASSERT_TRUE(ann.ok("wait Unmute microphone"));
        EXPECT_TRUE(goes_quiet(bo_ears));
        EXPECT_GT(ann_ears.hears(660), kHeard);
        ASSERT_TRUE(ann.ok("tip Unmute microphone"));
        EXPECT_TRUE(eventually([&] { return bo_ears.hears(440) > kHeard; }));

        // Bo deafens: his speakers go quiet while Ann still speaks.
        ASSERT_TRUE(bo.ok("tip Deafen"));
        ASSERT_TRUE(bo.ok("wait Undeafen"));
        EXPECT_TRUE(goes_quiet(bo_ears));
        ASSERT_TRUE(bo.ok("tip Undeafen"));
        EXPECT_TRUE(eventually([&] { return bo_ears.hears(440) > kHeard; }));

        // Both copy their voice diagnostics while connected.
        for (ClientProcess* client : {&ann, &bo}) {
            ASSERT_TRUE(client->ok("tip Settings"));
            ASSERT_TRUE(client->ok("click Test & diagnostics"));
            ASSERT_TRUE(client->ok("click Copy voice diagnostics"));
            ASSERT_TRUE(client->ok("clipboard " + client->clipboard_path().string()));
            ASSERT_TRUE(client->ok("tip Close settings"));
        }
        EXPECT_NE(read_file(bo.clipboard_path()), "");

        // Ann leaves: she is gone from the room and from Bo's panel, and her intent from the service.
        ASSERT_TRUE(ann.ok("click Leave voice"));
        ASSERT_TRUE(ann.ok("wait Join voice"));
        EXPECT_TRUE(eventually([&] { return sfu.participants("yurn.voice.y1").size() == 1; }));
        std::erase_if(roster, [](const test::FakeParticipant& p) { return p.user_id == "u1"; });
        service.set_voice_participants("y1", roster);
        EXPECT_TRUE(bo.ok("gone Mute Ann for you"));
        EXPECT_TRUE(goes_quiet(bo_ears));
        EXPECT_TRUE(eventually([&] {
            const auto intents = service.media_intents();
            return intents.size() == 1 && intents[0].user_id == "u2";
        }));

        ASSERT_TRUE(ann.ok("quit"));
        ASSERT_TRUE(bo.ok("quit"));
        EXPECT_TRUE(eventually([&] { return sfu.participants("yurn.voice.y1").empty(); }));
    }

    ASSERT_EQ(tokens.size(), 2u);
    for (const fs::path& data : {ann_data.path(), bo_data.path()}) {
        const std::string seen = client_outputs(data);
        EXPECT_NE(seen.find("app.start"), std::string::npos) << "no trace in " << data;
        for (const std::string& token : tokens) EXPECT_EQ(seen.find(token), std::string::npos) << data;
        // Nor any other signed token, or an address carrying one.
        EXPECT_EQ(seen.find("eyJ"), std::string::npos) << data;
        EXPECT_EQ(seen.find("token="), std::string::npos) << data;
    }
}

}  // namespace
}  // namespace yurn
