// Figures of the room client through the test SFU on this machine, printed, not asserted:
// mouth-to-ear latency of clicks between two of our clients, connect to first remote audio, CPU
// of the client's threads over 30 s of Opus both ways, and the resident memory a room with eight
// remote speakers adds. Run by hand: build/bench/bench/rtc/yurn_room_media_run
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <future>
#include <numbers>
#include <sstream>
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

std::string token_for(const FakeService& service, const std::string& identity) {
    yurn::test::RoomGrant grant;
    grant.identity = identity;
    grant.room = kRoom;
    grant.room_join = grant.can_publish = grant.can_subscribe = true;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    grant.not_before = now - 1;
    grant.expires = now + 3600;
    return yurn::test::mint_room_token(service.room_key(), grant);
}

ConnectedRoom join(RoomConnector& connector, FakeService& service, const std::string& identity) {
    std::promise<yurn::Result<ConnectedRoom>> p;
    auto attempt = connector.connect(service.ws_url(""), token_for(service, identity), {},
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

// CPU seconds of this process's threads whose names begin with one of the prefixes.
double thread_cpu(const std::vector<std::string>& prefixes) {
    double total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (auto* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm_file(base + "/comm");
        std::string comm;
        std::getline(comm_file, comm);
        if (std::none_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return comm.rfind(p, 0) == 0; })) continue;
        std::ifstream stat_file(base + "/stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
        const auto close = stat.rfind(')');
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        if (fields.size() > 13) total += (std::stod(fields[11]) + std::stod(fields[12])) / tick;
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

}  // namespace

int main() {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    ClientOptions options;
    options.trusted_ca_file = service.ca_file();
    options.allow_loopback_candidates = true;
    auto connector = livekit_connector(options);

    // ---- connect to first remote audio ----
    sfu.add_tone_participant(kRoom, "voice.tone", "TR_tone", 440, "tone");
    const auto t0 = Clock::now();
    auto listener = join(*connector, service, "voice.listener");
    auto tone = wait_for(*listener.events, [](const TrackSubscribed& s) { return s.publication.sid == "TR_tone"; });
    if (!tone || !tone->frames().recv_for(10s)) return 1;
    std::printf("connect to first remote audio: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()));

    // ---- mouth-to-ear: clicks from a speaker to the listener ----
    auto speaker = join(*connector, service, "voice.speaker");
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

    // ---- CPU of the client's threads over 30 s of Opus both ways ----
    const std::vector<std::string> ours = {"yurn-rtc"};
    const double cpu0 = thread_cpu(ours);
    std::this_thread::sleep_for(30s);
    const double cpu1 = thread_cpu(ours);
    std::printf("client threads' CPU over 30 s, two clients sending and receiving Opus: %.2f %% of one core each\n",
                (cpu1 - cpu0) / 30.0 * 100.0 / 2.0);
    running = false;
    feeder.join();

    // ---- memory of a room with eight remote speakers ----
    for (int i = 0; i < 8; ++i)
        sfu.add_tone_participant("yurn.voice.eight", "voice.s" + std::to_string(i), "TR_s" + std::to_string(i), 300 + 50 * i, "tone");
    const long before = rss_kb();
    std::promise<yurn::Result<ConnectedRoom>> p;
    auto token = [&] {
        yurn::test::RoomGrant grant;
        grant.identity = "voice.eight";
        grant.room = "yurn.voice.eight";
        grant.room_join = grant.can_publish = grant.can_subscribe = true;
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        grant.not_before = now - 1;
        grant.expires = now + 3600;
        return yurn::test::mint_room_token(service.room_key(), grant);
    }();
    auto attempt = connector->connect(service.ws_url(""), token, {}, [&](yurn::Result<ConnectedRoom> r) { p.set_value(std::move(r)); });
    auto eight = p.get_future().get();
    if (!eight.ok()) return 1;
    std::vector<std::shared_ptr<NativeAudioStream>> streams;
    while (streams.size() < 8) {
        auto s = wait_for(*eight->events, [](const TrackSubscribed&) { return true; });
        if (!s) break;
        streams.push_back(s);
    }
    std::this_thread::sleep_for(5s);
    for (auto& s : streams) while (s->frames().try_recv()) {}
    std::printf("resident memory added by a room with %zu remote speakers: %.1f MB\n", streams.size(),
                static_cast<double>(rss_kb() - before) / 1024.0);
    std::fflush(stdout);
    std::_Exit(0);
}
