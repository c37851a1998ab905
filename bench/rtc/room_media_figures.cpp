// Figures of the room client through the test SFU on this machine, printed, not asserted:
// mouth-to-ear latency of clicks between two of our clients, connect to first remote audio, CPU
// of the clients over 30 s of Opus both ways (the two together, then one that sends and receives
// alone), and the resident memory a room with eight remote
// speakers adds. The service and the SFU run in a child process, so the CPU and memory counted are
// the clients' alone (every thread, the WebRTC library's task queues included).
// Run by hand: build/bench/bench/rtc/yurn_room_media_run
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <exception>
#include <sys/resource.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "rtc/livekit_client.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/room_token.hpp"
#include "support/sfu/test_sfu.hpp"

namespace {

using namespace yurn::rtc;
using namespace std::chrono_literals;
using yurn::test::FakeService;
using yurn::test::TestSfu;
using Clock = std::chrono::steady_clock;

constexpr char kRoom[] = "yurn.voice.bench";
constexpr char kEightRoom[] = "yurn.voice.eight";

// What the client process knows of the service in the child.
struct Server {
    std::string url;
    std::filesystem::path ca_file;
    yurn::test::RoomKey key;
    FILE* commands = nullptr;  // a line asks the child for the eight speakers; closing ends it
};

[[noreturn]] void serve(int answers, int commands) {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    // In 20 ms packets, as a participant of ours sends them: the SFU's own senders make 10 ms ones,
    // which doubles the packets a listener receives and decodes.
    sfu.add_tone_participant(kRoom, "voice.tone", "TR_tone", 440, "tone", 20);
    FILE* out = fdopen(answers, "w");
    std::fprintf(out, "%s\n%s\n%s\n%s\n", service.ws_url("").c_str(), service.ca_file().c_str(),
                 service.room_key().api_key.c_str(), service.room_key().secret.c_str());
    std::fflush(out);
    FILE* in = fdopen(commands, "r");
    char line[64];
    while (std::fgets(line, sizeof line, in))
        for (int i = 0; i < 8; ++i)
            sfu.add_tone_participant(kEightRoom, "voice.s" + std::to_string(i), "TR_s" + std::to_string(i), 300 + 50 * i, "tone");
    std::_Exit(0);
}

// Forks before any thread exists.
Server start_server() {
    int answers[2], commands[2];
    if (pipe(answers) != 0 || pipe(commands) != 0) std::exit(1);
    const pid_t child = fork();
    if (child < 0) std::exit(1);
    if (child == 0) {
        close(answers[0]);
        close(commands[1]);
        serve(answers[1], commands[0]);
    }
    close(answers[1]);
    close(commands[0]);
    FILE* in = fdopen(answers[0], "r");
    auto line = [&] {
        char buffer[512] = {};
        if (!std::fgets(buffer, sizeof buffer, in)) std::exit(1);
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    Server server;
    server.url = line();
    server.ca_file = line();
    server.key.api_key = line();
    server.key.secret = line();
    server.commands = fdopen(commands[1], "w");
    return server;
}

std::string token_for(const Server& server, const std::string& identity, const std::string& room = kRoom) {
    yurn::test::RoomGrant grant;
    grant.identity = identity;
    grant.room = room;
    grant.room_join = grant.can_publish = grant.can_subscribe = true;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    grant.not_before = now - 1;
    grant.expires = now + 3600;
    return yurn::test::mint_room_token(server.key, grant);
}

ConnectedRoom join(RoomConnector& connector, const Server& server, const std::string& identity,
                   const std::string& room = kRoom) {
    std::promise<yurn::Result<ConnectedRoom>> p;
    auto attempt = connector.connect(server.url, token_for(server, identity, room), {},
                                     [&](yurn::Result<ConnectedRoom> r) { p.set_value(std::move(r)); });
    auto r = p.get_future().get();
    if (!r.ok()) {
        std::fprintf(stderr, "connect failed: %s\n", r.error().c_str());
        std::exit(1);
    }
    return std::move(r).value();
}

std::shared_ptr<NativeAudioStream> wait_for(RoomEvents& events, const std::function<bool(const TrackSubscribed&)>& match) {
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline)
        if (auto e = events.recv_for(1s))
            if (auto* s = std::get_if<TrackSubscribed>(&*e); s && match(*s)) return s->track->open_audio_stream().value();
    return nullptr;
}

PublishedTrack publish(Room& room, std::shared_ptr<NativeAudioSource> source) {
    PublishOptions o;
    o.source = TrackSource::Microphone;
    std::promise<yurn::Result<PublishedTrack>> p;
    room.publish_track(local_audio_track("microphone", source), o, [&](yurn::Result<PublishedTrack> r) { p.set_value(std::move(r)); });
    auto r = p.get_future().get();
    if (!r.ok()) {
        std::fprintf(stderr, "publish failed: %s\n", r.error().c_str());
        std::exit(1);
    }
    return r.value();
}

double frame_rms(const AudioFrame& f) {
    double s = 0;
    for (auto v : f.samples) s += double(v) * v;
    return std::sqrt(s / static_cast<double>(f.samples.size()));
}

double process_cpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A file of /proc, whole. A thread that ended after the listing has nothing left to read, and
// reading fails (libstdc++ throws from the stream buffer): then empty.
std::string proc_text(const std::string& path) {
    try {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    } catch (const std::exception&) {
        return {};
    }
}

// CPU seconds of this process's threads by name.
std::map<std::string, double> thread_cpu() {
    std::map<std::string, double> total;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return total;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (auto* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::string comm = proc_text(base + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        const std::string stat = proc_text(base + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 > stat.size()) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        if (fields.size() > 13) total[comm] += (std::stod(fields[11]) + std::stod(fields[12])) / tick;
        std::istringstream status(proc_text(base + "/status"));
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total[comm + " wakes"] += std::stod(line.substr(24));
    }
    closedir(dir);
    return total;
}

long rss_kb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// A received track's jitter buffer: its mean delay and mean target delay per sample so far, in ms.
struct JitterBufferFigures {
    double delay_ms = 0;
    double target_ms = 0;
};

JitterBufferFigures jitter_buffer(Room& room, const std::string& track_sid) {
    std::promise<yurn::Result<std::vector<RtcStat>>> p;
    room.get_stats(Transport::Subscriber, [&](yurn::Result<std::vector<RtcStat>> r) { p.set_value(std::move(r)); });
    auto stats = p.get_future().get();
    double delay = 0, target = 0, emitted = 0;
    if (stats.ok())
        for (const auto& s : *stats)
            if (s.type == "inbound-rtp" && s.text("trackIdentifier") == track_sid) {
                delay += s.number("jitterBufferDelay").value_or(0);
                target += s.number("jitterBufferTargetDelay").value_or(0);
                emitted += s.number("jitterBufferEmittedCount").value_or(0);
            }
    if (emitted == 0) return {};
    return {delay / emitted * 1000.0, target / emitted * 1000.0};
}

// The SRTP suite the DTLS handshake settled on, as the transport statistics name it.
std::string srtp_cipher(Room& room, Transport transport) {
    std::promise<yurn::Result<std::vector<RtcStat>>> p;
    room.get_stats(transport, [&](yurn::Result<std::vector<RtcStat>> r) { p.set_value(std::move(r)); });
    auto stats = p.get_future().get();
    if (stats.ok())
        for (const auto& s : *stats)
            if (auto cipher = s.text("srtpCipher"); s.type == "transport" && cipher) return *cipher;
    return "none";
}

}  // namespace

int main() {
    const Server server = start_server();
    ClientOptions options;
    options.trusted_ca_file = server.ca_file;
    options.allow_loopback_candidates = true;
    auto connector = livekit_connector(options);

    // ---- connect to first remote audio ----
    const auto t0 = Clock::now();
    auto listener = join(*connector, server, "voice.listener");
    auto tone = wait_for(*listener.events, [](const TrackSubscribed& s) { return s.publication.sid == "TR_tone"; });
    if (!tone || !tone->frames().recv_for(10s)) return 1;
    std::printf("connect to first remote audio: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()));

    // ---- mouth-to-ear: clicks from a speaker to the listener ----
    auto speaker = join(*connector, server, "voice.speaker");
    auto source = NativeAudioSource::create().value();
    auto pub = publish(*speaker.room, source);
    auto heard = wait_for(*listener.events, [&](const TrackSubscribed& s) { return s.participant_identity == "voice.speaker"; });
    if (!heard) return 1;
    std::atomic<bool> running{true};
    std::atomic<std::int64_t> click_at{0};
    std::thread feeder([&] {
        auto next = Clock::now();
        std::vector<std::int16_t> frame(kRoomFrameSamples);
        std::uint64_t n = 0, i = 0;
        while (running) {
            // A 20 ms burst of 1 kHz every 400 ms, silence between.
            const bool click = (i % 40) < 2;
            for (auto& v : frame) v = click ? static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 1000 * double(n++) / 48000)) : 0;
            if (click && i % 40 == 0) click_at = Clock::now().time_since_epoch().count();
            (void)source->capture_frame(frame);
            ++i;
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
    std::vector<double> latencies;
    std::int64_t last_click = 0;
    bool loud = false;
    const auto give_up = Clock::now() + 60s;
    while (latencies.size() < 50 && Clock::now() < give_up) {
        auto f = heard->frames().recv_for(1s);
        if (!f) continue;
        const bool now_loud = frame_rms(*f) > 2000;
        const std::int64_t c = click_at.load();
        if (now_loud && !loud && c != last_click && c != 0) {
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch() - Clock::duration(c)).count());
            last_click = c;
        }
        loud = now_loud;
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf("mouth-to-ear over %zu clicks: median %.1f ms, 95th percentile %.1f ms\n", latencies.size(),
                    latencies[latencies.size() / 2], latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)]);
    const auto buffered = jitter_buffer(*listener.room, pub.sid);
    std::printf("  of which the listener's jitter buffer: %.1f ms on average, at a target of %.1f ms\n", buffered.delay_ms,
                buffered.target_ms);
    std::printf("SRTP suite: sending %s, receiving %s\n", srtp_cipher(*speaker.room, Transport::Publisher).c_str(),
                srtp_cipher(*listener.room, Transport::Subscriber).c_str());

    // ---- CPU over 30 s of Opus both ways: the two clients, then the speaker alone ----
    // The bench's own threads (this one and the feeder) are the callers', not the clients'.
    const auto cpu_window = [](const char* what, int clients) {
        const double cpu0 = process_cpu();
        const auto threads0 = thread_cpu();
        std::this_thread::sleep_for(30s);
        const double cpu1 = process_cpu();
        const auto threads1 = thread_cpu();
        double callers = 0;
        for (const auto& [name, seconds] : threads1) {
            const double used = seconds - (threads0.count(name) ? threads0.at(name) : 0);
            if (name.ends_with(" wakes")) continue;
            if (name.rfind("yurn_room_media", 0) == 0) callers += used;
            const std::string wakes = name + " wakes";
            const double woke = threads1.count(wakes) ? threads1.at(wakes) - (threads0.count(wakes) ? threads0.at(wakes) : 0) : 0;
            if (used >= 0.01) std::printf("  %-16s %.2f %%, %.0f waits a second\n", name.c_str(), used / 30.0 * 100.0, woke / 30.0);
        }
        std::printf("CPU over 30 s, %s, every thread of theirs: %.2f %% of one core each\n", what,
                    (cpu1 - cpu0 - callers) / 30.0 * 100.0 / clients);
    };
    cpu_window("two clients sending and receiving Opus", 2);
    // One participant as a call has it: the speaker sends its clicks and receives the SFU's tone,
    // where the listener above received two streams and sent none.
    std::promise<void> listener_closed;
    listener.room->close([&](yurn::Result<void, CloseError>) { listener_closed.set_value(); });
    if (listener_closed.get_future().wait_for(5s) != std::future_status::ready) return 1;
    cpu_window("one client sending and receiving Opus", 1);
    running = false;
    feeder.join();

    // ---- memory of a room with eight remote speakers ----
    std::fputs("eight\n", server.commands);
    std::fflush(server.commands);
    const long before = rss_kb();
    auto eight = join(*connector, server, "voice.eight", kEightRoom);
    std::vector<std::shared_ptr<NativeAudioStream>> streams;
    while (streams.size() < 8) {
        auto s = wait_for(*eight.events, [](const TrackSubscribed&) { return true; });
        if (!s) break;
        streams.push_back(s);
    }
    std::this_thread::sleep_for(5s);
    for (auto& s : streams) while (s->frames().try_recv()) {}
    std::printf("resident memory added by a room with %zu remote speakers: %.1f MB\n", streams.size(),
                static_cast<double>(rss_kb() - before) / 1024.0);
    std::fflush(stdout);
    std::fclose(server.commands);
    wait(nullptr);
    std::_Exit(0);
}
