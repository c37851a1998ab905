// LiveKit's own client (the Node.js SDK, tests/interop/interop.mjs) against the test SFU, inside a
// network namespace that this program makes for itself before anything else: loopback and a veth
// pair with a test address on each end, so the WebRTC library (which offers no loopback
// candidates) has addresses to use and no packet can reach any other address of the machine.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/tone_analysis.hpp"
#include "platform/process.hpp"
#include "rtc/livekit_client.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/room_token.hpp"
#include "support/sfu/test_sfu.hpp"

extern char** environ;

namespace yurn::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kSfuAddress = "10.77.0.1";
constexpr const char* kRoom = "yurn.voice.interop";

bool write_file(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// Enters a new network namespace (with a user namespace of its own when not root) and brings up
// loopback and the veth pair. Must run before any thread starts.
bool enter_private_network() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNET) != 0) return false;
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        if (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    const std::vector<std::vector<std::string>> steps = {
        {"link", "set", "lo", "up"},
        {"link", "add", "name", "yurn0", "type", "veth", "peer", "name", "yurn1"},
        {"addr", "add", std::string(kSfuAddress) + "/24", "dev", "yurn0"},
        {"addr", "add", "10.77.0.2/24", "dev", "yurn1"},
        {"link", "set", "yurn0", "up"},
        {"link", "set", "yurn1", "up"},
    };
    for (const auto& step : steps) {
        auto status = run_and_wait("/usr/sbin/ip", step);
        if (!status.ok() || status.value() != 0) return false;
    }
    return true;
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string token_for(const FakeService& service, const std::string& identity) {
    RoomGrant grant;
    grant.identity = identity;
    grant.room = kRoom;
    grant.room_join = true;
    grant.can_publish = true;
    grant.can_subscribe = true;
    grant.not_before = unix_now() - 1;
    grant.expires = unix_now() + 600;
    return mint_room_token(service.room_key(), grant);
}

// The interoperability program running under node, its standard input and output on pipes.
class Node {
public:
    explicit Node(const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> argv{"node", std::string(YURN_INTEROP_DIR) + "/interop.mjs"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        // The SDK honours proxy settings; nothing here may leave the namespace anyway.
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            if (entry.starts_with("HTTP_PROXY=") || entry.starts_with("HTTPS_PROXY=") || entry.starts_with("http_proxy=") ||
                entry.starts_with("https_proxy=") || entry.starts_with("ALL_PROXY=") || entry.starts_with("LD_PRELOAD="))
                continue;
            env_text.emplace_back(entry);
        }
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, raw.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (spawned != 0) throw std::runtime_error("cannot start node");
    }
    ~Node() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    // The next event line, or nullopt when the program ended or `limit` passed.
    std::optional<json> next(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                json event = json::parse(line, nullptr, false);
                if (!event.is_discarded()) {
                    seen_.push_back(event);
                    return event;
                }
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t got = read(out_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The first event, seen already or coming, that `match` accepts: events of different tracks
    // come in any order.
    std::optional<json> wait_for(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit) {
        for (const json& e : seen_)
            if (match(e)) return e;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!event) return std::nullopt;
            if (match(*event)) return event;
        }
        return std::nullopt;
    }

    void say(const std::string& line) {
        const std::string text = line + "\n";
        (void)!write(in_, text.data(), text.size());
    }

    // Every event so far, for failure messages.
    std::string seen() const {
        std::string all;
        for (const auto& e : seen_) all += e.dump() + "\n";
        return all;
    }

    int wait_exit() {
        if (in_ >= 0) close(in_);
        in_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::vector<json> seen_;
};

auto event_is(const std::string& name, const std::string& identity = {}) {
    return [=](const json& e) { return e.value("event", "") == name && (identity.empty() || e.value("identity", "") == identity); };
}

// A second of this participant's audio at about this frequency, loud enough to be a tone.
auto tone_from(const std::string& identity, double hz) {
    return [=](const json& e) {
        return event_is("audio", identity)(e) && std::abs(e.value("frequency", 0.0) - hz) < 15 && e.value("rms", 0.0) > 0.05;
    };
}

// A video event of the node program showing the test pattern at this size: its four bars' colours.
void expect_pattern(const json& frame, int width, int height) {
    EXPECT_EQ(frame["width"], width);
    EXPECT_EQ(frame["height"], height);
    for (int bar = 0; bar < 4; ++bar) {
        const Rgb expected = test_pattern_colour(bar * width / 4 + width / 8, width);
        const json& got = frame["colours"][bar];
        for (int channel = 0; channel < 3; ++channel) {
            const int want = channel == 0 ? expected.r : channel == 1 ? expected.g : expected.b;
            EXPECT_NEAR(got[channel].get<int>(), want, 48) << "bar " << bar << " channel " << channel << ": " << frame.dump();
        }
    }
}

class Interop : public ::testing::Test {
protected:
    FakeService service{FakeService::Tls::Off};
    TestSfu sfu{service, SfuOptions{.candidate_addresses = {kSfuAddress}}};
};

TEST_F(Interop, LiveKitClientHearsTheSfuAndIsHeardThroughIt) {
    sfu.add_tone_participant(kRoom, "voice.tone", "TR_interoptone", 440);
    // The echo plays back whatever the client's track named "tone" sends.
    sfu.add_echo_participant(kRoom, "echo.worker.t1", "TR_interopecho", "tone");
    sfu.add_pattern_participant(kRoom, "voice.camera", "TR_interopcamera", 320, 240);
    Node node({"join", service.ws_url(""), token_for(service, "voice.node"), "660"});

    auto connected = node.wait_for(event_is("connected"), 20s);
    ASSERT_TRUE(connected) << node.seen();
    EXPECT_EQ((*connected)["identity"], "voice.node");
    EXPECT_EQ((*connected)["room"], kRoom);
    auto published = node.wait_for(event_is("published"), 20s);
    ASSERT_TRUE(published) << node.seen();
    EXPECT_TRUE((*published)["sid"].get<std::string>().starts_with("TR_"));

    EXPECT_TRUE(node.wait_for(tone_from("voice.tone", 440), 30s)) << node.seen();
    EXPECT_TRUE(node.wait_for(tone_from("echo.worker.t1", 660), 30s)) << node.seen();
    auto frame = node.wait_for(event_is("video", "voice.camera"), 30s);
    ASSERT_TRUE(frame) << node.seen();
    expect_pattern(*frame, 320, 240);

    // The SFU saw the protocol as LiveKit's client speaks it.
    EXPECT_FALSE(sfu.requests("voice.node", SfuRequestKind::AddTrack).empty());
    EXPECT_FALSE(sfu.requests("voice.node", SfuRequestKind::Offer).empty());
    EXPECT_FALSE(sfu.requests("voice.node", SfuRequestKind::Answer).empty());
    EXPECT_FALSE(sfu.requests("voice.node", SfuRequestKind::Ping).empty());

    sfu.remove_participant(kRoom, "voice.tone");
    EXPECT_TRUE(node.wait_for(event_is("left", "voice.tone"), 20s)) << node.seen();

    node.say("leave");
    EXPECT_TRUE(node.wait_for(event_is("disconnected"), 20s)) << node.seen();
    EXPECT_TRUE(sfu.wait_for_request("voice.node", SfuRequestKind::Leave, 20s));
    EXPECT_TRUE(sfu.wait_for_participant(kRoom, "voice.node", false, 20s));
    EXPECT_EQ(node.wait_exit(), 0);
}

TEST_F(Interop, LiveKitTokensAreAcceptedAndForgedOrExpiredOnesRefused) {
    auto mint = [&](const std::string& secret) -> std::string {
        Node node({"mint", service.room_key().api_key, secret, "voice.minted", kRoom, "600"});
        auto made = node.wait_for(event_is("token"), 30s);
        return made ? (*made)["token"].get<std::string>() : std::string();
    };
    auto error_of = [](const std::variant<RoomGrant, std::string>& verdict) {
        return std::holds_alternative<std::string>(verdict) ? std::get<std::string>(verdict) : std::string("accepted");
    };
    const std::string token = mint(service.room_key().secret);
    ASSERT_FALSE(token.empty());
    auto verdict = verify_room_token(token, service.room_key(), unix_now());
    ASSERT_TRUE(std::holds_alternative<RoomGrant>(verdict)) << error_of(verdict);
    const RoomGrant grant = std::get<RoomGrant>(verdict);
    EXPECT_EQ(grant.identity, "voice.minted");
    EXPECT_EQ(grant.room, kRoom);
    EXPECT_TRUE(grant.room_join);
    EXPECT_TRUE(grant.can_publish);
    EXPECT_EQ(error_of(verify_room_token(token, service.room_key(), grant.expires + kRoomTokenLeewaySeconds + 1)),
              "The access token has expired.");
    const std::string forged = mint("a secret that is not the service's secret");
    ASSERT_FALSE(forged.empty());
    EXPECT_EQ(error_of(verify_room_token(forged, service.room_key(), unix_now())), "The access token's signature is wrong.");

    // LiveKit's client is turned away with the forged token and let in with the good one.
    {
        Node refused({"join", service.ws_url(""), forged, "660"});
        auto outcome = refused.wait_for([](const json& e) { return e.value("event", "") == "error" || e.value("event", "") == "connected"; }, 60s);
        ASSERT_TRUE(outcome) << refused.seen();
        EXPECT_EQ((*outcome)["event"], "error") << refused.seen();
    }
    EXPECT_TRUE(sfu.participants(kRoom).empty());
    Node admitted({"join", service.ws_url(""), token, "660"});
    EXPECT_TRUE(admitted.wait_for(event_is("connected", "voice.minted"), 20s)) << admitted.seen();
}


// Our own room client and LiveKit's in one room through the test SFU.
std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// The test pattern as our screen capture would push it (BT.601 studio range).
rtc::I420Frame pattern_frame(int width, int height, std::int64_t timestamp_us) {
    rtc::I420Frame f = rtc::I420Frame::black(width, height);
    f.timestamp_us = timestamp_us;
    for (int x = 0; x < width; ++x) {
        const Rgb c = test_pattern_colour(x, width);
        const std::uint8_t y = clamp_byte(16 + (66 * c.r + 129 * c.g + 25 * c.b + 128) / 256);
        for (int row = 0; row < height; ++row) f.y[static_cast<std::size_t>(row * width + x)] = y;
        if (x % 2 == 0) {
            const std::uint8_t u = clamp_byte(128 + (-38 * c.r - 74 * c.g + 112 * c.b + 128) / 256);
            const std::uint8_t v = clamp_byte(128 + (112 * c.r - 94 * c.g - 18 * c.b + 128) / 256);
            for (int row = 0; row < f.chroma_height(); ++row) {
                f.u[static_cast<std::size_t>(row * f.chroma_width() + x / 2)] = u;
                f.v[static_cast<std::size_t>(row * f.chroma_width() + x / 2)] = v;
            }
        }
    }
    return f;
}

// Pushes a tone into an audio source every 10 ms and the pattern into a video source 15 times a
// second, as the capture tasks do.
class Feeders {
public:
    Feeders(std::shared_ptr<rtc::NativeAudioSource> audio, std::shared_ptr<rtc::NativeVideoSource> video, double hz)
        : audio_thread_([=, this] {
              auto next = std::chrono::steady_clock::now();
              std::vector<std::int16_t> frame(rtc::kRoomFrameSamples);
              std::uint64_t n = 0;
              while (running_) {
                  for (auto& s : frame) s = static_cast<std::int16_t>(9000 * std::sin(2 * 3.14159265358979 * hz * double(n++) / 48000));
                  (void)audio->capture_frame(frame);
                  next += 10ms;
                  std::this_thread::sleep_until(next);
              }
          }),
          video_thread_([=, this] {
              const auto start = std::chrono::steady_clock::now();
              auto next = start;
              while (running_) {
                  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
                  (void)video->push_frame(pattern_frame(320, 240, us));
                  next += 66ms;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Feeders() {
        running_ = false;
        audio_thread_.join();
        video_thread_.join();
    }

private:
    std::atomic<bool> running_{true};
    std::thread audio_thread_;
    std::thread video_thread_;
};

template <class T>
Result<T> await_result(const std::function<void(rtc::Completion<T>)>& start) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    start([promise](Result<T> r) { promise->set_value(std::move(r)); });
    if (future.wait_for(30s) != std::future_status::ready) return fail("timed out");
    return future.get();
}

TEST_F(Interop, OurClientAndLiveKitsHearEachOtherAndOurVideoArrives) {
    Node node({"join", service.ws_url(""), token_for(service, "voice.node"), "660"});
    ASSERT_TRUE(node.wait_for(event_is("published"), 30s)) << node.seen();

    auto connector = rtc::livekit_connector();
    std::unique_ptr<rtc::ConnectAttempt> attempt;
    auto connected = await_result<rtc::ConnectedRoom>([&](rtc::Completion<rtc::ConnectedRoom> done) {
        attempt = connector->connect(service.ws_url(""), token_for(service, "voice.yurn"), {}, std::move(done));
    });
    ASSERT_TRUE(connected.ok()) << connected.error();
    auto& room = *connected->room;

    auto audio = rtc::NativeAudioSource::create().value();
    auto video = std::make_shared<rtc::NativeVideoSource>(rtc::VideoSourceOptions{320, 240, true});
    Feeders feeders(audio, video, 550);
    rtc::PublishOptions mic;
    mic.source = rtc::TrackSource::Microphone;
    auto mic_pub = await_result<rtc::PublishedTrack>([&](auto done) {
        room.publish_track(rtc::local_audio_track("microphone", audio), mic, std::move(done));
    });
    ASSERT_TRUE(mic_pub.ok()) << mic_pub.error();
    rtc::PublishOptions screen;
    screen.source = rtc::TrackSource::ScreenShare;
    screen.video_codec = rtc::VideoCodec::VP8;
    screen.max_bitrate = 1'000'000;
    screen.max_framerate = 15;
    screen.content_hint = rtc::ContentHint::Detailed;
    auto screen_pub = await_result<rtc::PublishedTrack>([&](auto done) {
        room.publish_track(rtc::local_video_track("Yurn screen", video), screen, std::move(done));
    });
    ASSERT_TRUE(screen_pub.ok()) << screen_pub.error();
    EXPECT_EQ(screen_pub->mime_type, "video/VP8");

    // LiveKit's client hears our tone and sees our pattern at its size.
    EXPECT_TRUE(node.wait_for(tone_from("voice.yurn", 550), 30s)) << node.seen();
    auto frame = node.wait_for(event_is("video", "voice.yurn"), 30s);
    ASSERT_TRUE(frame) << node.seen();
    expect_pattern(*frame, 320, 240);

    // We hear LiveKit's client.
    std::shared_ptr<rtc::NativeAudioStream> stream;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!stream && std::chrono::steady_clock::now() < deadline)
        if (auto e = connected->events->recv_for(1s))
            if (auto* s = std::get_if<rtc::TrackSubscribed>(&*e); s && s->participant_identity == "voice.node")
                stream = s->track->open_audio_stream().value();
    ASSERT_TRUE(stream);
    std::vector<float> samples;
    for (int i = 0; i < 150; ++i)
        if (auto f = stream->frames().recv_for(5s); f && i >= 50)
            for (auto v : f->samples) samples.push_back(v / 32768.0f);
    ASSERT_FALSE(samples.empty());
    EXPECT_NEAR(dominant_frequency(samples, 48000), 660, 15);

    // A leave on their side is seen on ours.
    node.say("leave");
    bool gone = false;
    const auto leave_deadline = std::chrono::steady_clock::now() + 20s;
    while (!gone && std::chrono::steady_clock::now() < leave_deadline)
        if (auto e = connected->events->recv_for(1s))
            if (auto* d = std::get_if<rtc::ParticipantDisconnected>(&*e)) gone = d->identity == "voice.node";
    EXPECT_TRUE(gone);
    EXPECT_EQ(node.wait_exit(), 0);

    // And ours on theirs: a second LiveKit client sees us go.
    Node watcher({"join", service.ws_url(""), token_for(service, "voice.watcher"), "330"});
    ASSERT_TRUE(watcher.wait_for(event_is("connected"), 30s)) << watcher.seen();
    auto closed = await_result<void>([&](rtc::Completion<void> done) {
        room.close([done](Result<void, rtc::CloseError> r) {
            if (r.ok()) done({});
            else done(fail(r.error().text));
        });
    });
    EXPECT_TRUE(closed.ok());
    EXPECT_TRUE(watcher.wait_for(event_is("left", "voice.yurn"), 20s)) << watcher.seen();
}

}  // namespace
}  // namespace yurn::test

int main(int argc, char** argv) {
    if (!yurn::test::enter_private_network()) {
        std::fprintf(stderr, "interop tests: cannot make a private network namespace\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
