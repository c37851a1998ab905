// The development service: the fake service on 127.0.0.1 over plain HTTP and WebSocket, seeded
// with a few accounts, Yurns and messages, so the client can be run, signed in and chat without the
// real service. Its streams (a Yurn's events, presence, voice events) are live: messages posted by
// one client reach the others, heartbeats keep quiet streams open, and the seeded accounts post a
// line now and then. Media rooms are served by the test SFU, on loopback only, and the media
// server's reports are played: in Game Night's voice room Bo plays a 440 Hz tone, and a client that
// joins a voice room is connected and listed in it, shown speaking while its activity reports say
// so; a sharer's or viewer's screen intent is connected once its client is in the share's room,
// and a share is announced on its Yurn's event streams once its video arrives; server tests meet
// the SFU's echo peer.
//
//     yurn-dev-service [--port N]
//
// The first line on standard output is the origin ("http://127.0.0.1:<port>"). Each family's
// grants name the room listener its client trusts. Screen and server test grants name the origin
// itself (ws://127.0.0.1:<port>/), where a test SFU serves their rooms. Voice grants name the
// client's built-in host: those rooms listen on a second port with TLS and a certificate for that
// host, and the second line says how to reach them: "media <port> <CA file>" (the client gets
// YURN_CONNECT_TO=<built-in host>:443:127.0.0.1:<port> and trusts the CA). The same listener plays
// KLIPY for the GIF picker (app key "dev-klipy-key", hosts api.klipy.com and static.klipy.com).
// Each answered request is logged on standard error. Runs until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <ctime>
#include <iterator>
#include <map>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "service/service_url.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/klipy_routes.hpp"
#include "support/fake_service/room_token.hpp"
#include "support/sfu/test_sfu.hpp"
#include "screen_rooms.hpp"
#include "voice_rooms.hpp"

namespace {

using yurn::test::FakeService;

// Well inside the clients' 35-second silence limit.
constexpr std::chrono::seconds kHeartbeat{15};

constexpr std::string_view kUsage = "usage: yurn-dev-service [--port N]   (N from 0 to 65535; 0 takes a free port)\n";

// The request target for the log, with the value of an access_token parameter left out.
std::string loggable_target(const std::string& target) {
    std::string out = target;
    for (std::size_t at = out.find("access_token="); at != std::string::npos; at = out.find("access_token=", at + 1)) {
        if (at > 0 && out[at - 1] != '?' && out[at - 1] != '&') continue;
        const std::size_t value = at + 13;
        const std::size_t end = out.find('&', value);
        out.replace(value, end == std::string::npos ? std::string::npos : end - value, "...");
    }
    return out;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The accounts and Yurns a developer finds on the sign-in page and after signing in.
void seed(FakeService& service) {
    service.add_user("ann", "Ann");
    service.add_user("bo", "Bo");
    service.add_user("cy", "Cy");
    service.add_yurn("study-hall", "Study Hall", "ann", {"bo"});
    service.add_yurn("game-night", "Game Night", "bo", {"ann", "cy"});
    service.add_yurn("book-club", "Book Club", "cy");
    service.add_yurn("film-society", "Film Society", "ann", {"bo", "cy"});
    service.add_yurn("trail-runners", "Trail Runners", "cy", {"ann"});
    service.add_yurn("kitchen-lab", "Kitchen Lab", "bo", {"ann"});
    service.add_join_code("book-club", "BOOKCLUB");
    service.add_join_code("study-hall");
    service.add_ban("study-hall", "cy");
    service.add_message("study-hall", "bo", "Anyone up for the reading list tonight?");
    service.add_message("study-hall", "ann", "Yes, after eight.");
    service.add_message("game-night", "cy", "Bring snacks!");
    service.add_message("film-society", "cy", "Friday's pick is the silent one with the clock tower.");
    service.add_message("film-society", "ann", "I'll bring the projector.");
    service.add_message("trail-runners", "cy", "Ridge loop on Sunday, 7 am at the car park.");
    service.add_message("kitchen-lab", "bo", "Sourdough starter is alive again.");
    service.add_message("kitchen-lab", "ann", "Save me a jar of it!");
}

const std::map<std::string, std::string> kNames{{"ann", "Ann"}, {"bo", "Bo"}, {"cy", "Cy"}};

// Who is in each Yurn's voice room besides the people who join from a client.
const yurn::dev::Rosters kScriptedVoice{
    {"study-hall", {}},
    {"game-night", {{"bo", "bo-voice", "Bo", "connected", "unmuted"}, {"cy", "cy-voice", "Cy", "connected", "muted"}}},
    {"book-club", {}},
    {"film-society", {}},
    {"trail-runners", {}},
    {"kitchen-lab", {}},
};

// Plays the media server's reports: a client in its voice room is connected and listed there.
class VoiceUpkeep {
public:
    void tick(FakeService& service, const yurn::test::TestSfu& sfu) {
        const auto in_room = [&](const std::string& room, const std::string& identity) {
            for (const yurn::test::SfuParticipant& p : sfu.participants(room))
                if (p.identity == identity) return true;
            return false;
        };
        const yurn::dev::VoiceRoomsReport report =
            yurn::dev::voice_rooms_report(service.media_intents(), in_room, kNames, kScriptedVoice, reported_);
        for (const std::string& id : report.newly_connected) service.set_media_intent_state(id, "connected");
        for (const auto& [yurn_id, roster] : report.rosters) {
            std::string signature = yurn::dev::roster_signature(roster);
            auto& sent = sent_[yurn_id];
            if (sent && *sent == signature) continue;
            service.set_voice_participants(yurn_id, roster);
            sent = std::move(signature);
            reported_.insert(yurn_id);
        }
        // A report holds its speakers for two seconds: renewed each second while anyone speaks.
        const auto now = std::chrono::system_clock::now();
        const std::int64_t now_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        for (const auto& [yurn_id, speaking] : report.speakers) {
            Speakers& last = speakers_[yurn_id];
            const bool due = !speaking.empty() && now - last.at >= std::chrono::seconds(1);
            if (speaking == last.user_ids && !due) continue;
            service.set_voice_speakers(yurn_id, speaking, now_ms + 2000);
            last = {speaking, now};
        }
    }

private:
    struct Speakers {
        std::vector<std::string> user_ids;
        std::chrono::system_clock::time_point at;
    };
    std::map<std::string, std::optional<std::string>> sent_;
    std::set<std::string> reported_;  // Yurns whose rosters were sent
    std::map<std::string, Speakers> speakers_;
};

// Plays the media server's reports on screen sharing: intents connected, shares announced and
// withdrawn.
class ScreenUpkeep {
public:
    void tick(FakeService& service, const yurn::test::TestSfu& sfu) {
        const yurn::dev::ScreenRoomsReport report = yurn::dev::screen_rooms_report(
            service.media_intents(), [&](const std::string& room) { return sfu.participants(room); }, kNames);
        for (const std::string& id : report.newly_connected) service.set_media_intent_state(id, "connected");
        for (const auto& [yurn_id, share] : report.shares) {
            std::string signature = yurn::dev::share_signature(share);
            auto& sent = sent_[yurn_id];
            if (sent == signature) continue;
            // Viewers read the sound's track from their intents before the announcement names it.
            if (share.audio_track_id) service.set_share_audio_track(share.share_id, *share.audio_track_id);
            service.set_screen_share(yurn_id, share);
            sent = std::move(signature);
        }
        for (auto it = sent_.begin(); it != sent_.end();) {
            if (report.shares.contains(it->first)) {
                ++it;
                continue;
            }
            service.set_screen_share(it->first, std::nullopt);
            it = sent_.erase(it);
        }
    }

private:
    std::map<std::string, std::string> sent_;  // by Yurn id, the share announced
};

// What the seeded accounts say now and then, so a newcomer's chat is not silent.
struct Chatter {
    const char* yurn;
    const char* user;
    const char* body;
};
constexpr Chatter kChatter[] = {
    {"study-hall", "bo", "Chapter four is shorter than it looks."},
    {"game-night", "cy", "I can host next week: https://maps.example.com/place/42"},
    {"study-hall", "bo", "Taking a break, back in ten."},
    {"game-night", "bo", "Who is bringing the board with the long rules?"},
    {"study-hall", "bo", "Found a good summary: https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
    {"game-night", "cy", "Snacks are on me this time."},
};
constexpr std::chrono::seconds kChatterEvery{40};
constexpr std::chrono::milliseconds kMediaUpkeepEvery{250};

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::optional<std::uint16_t> parsed;
        if (arg == "--port" && i + 1 < argc) {
            parsed = parse_port(argv[++i]);
        } else if (arg.starts_with("--port=")) {
            parsed = parse_port(arg.substr(7));
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (!parsed) {
            std::cerr << kUsage;
            return 2;
        }
        port = *parsed;
    }

    // Blocked before the server thread starts, so only the wait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    yurn::test::FakeServiceOptions options;
    options.port = port;
    options.record_requests = false;  // it runs for hours; nobody reads the record
    options.stream_heartbeat = kHeartbeat;
    options.on_answer = [](const yurn::test::RecordedRequest& request, unsigned status) {
        std::fprintf(stderr, "yurn-dev-service: %s %s -> %u\n", request.method.c_str(), loggable_target(request.target).c_str(), status);
    };

    // The built-in host without its scheme: "wss://host" -> "host".
    const std::string builtin_host(yurn::kDefaultWebSocketOrigin.substr(6));
    const yurn::test::RoomKey room_key = yurn::test::random_room_key();
    options.room_key = room_key;
    options.voice_signaling_url = std::string(yurn::kDefaultWebSocketOrigin) + "/";
    options.announce_screen_rooms = true;

    yurn::test::FakeServiceOptions media_options;
    media_options.record_requests = false;
    media_options.room_key = room_key;  // the rooms accept the service's grants
    media_options.server_names = {"DNS:" + builtin_host, "IP:127.0.0.1"};
    // The same listener plays KLIPY's API and media hosts for the GIF picker.
    for (const std::string& name : yurn::test::fake_klipy_server_names()) media_options.server_names.push_back(name);

    try {
        FakeService service(FakeService::Tls::Off, std::move(options));
        seed(service);
        FakeService rooms(FakeService::Tls::On, std::move(media_options));
        yurn::test::SfuOptions media;
        media.record_requests = false;
        // Voice rooms behind the built-in host; screen and server test rooms at the origin, where
        // the SFU meets the service's tests with their echo peers.
        yurn::test::TestSfu sfu(rooms, media);
        sfu.add_tone_participant("yurn.voice.game-night", "voice.bo-voice", "TR_bo_tone", 440);
        yurn::test::TestSfu origin_sfu(service, media);
        yurn::test::FakeKlipyOptions klipy;
        klipy.app_key = "dev-klipy-key";
        yurn::test::serve_fake_klipy(rooms, klipy);
        std::cout << service.origin() << "\n"
                  << "media " << rooms.port() << " " << rooms.ca_file().string() << std::endl;
        std::cerr << "yurn-dev-service: accounts Ann, Bo and Cy; join code BOOKCLUB joins Book Club.\n";

        VoiceUpkeep voice;
        voice.tick(service, sfu);
        ScreenUpkeep screen;
        const timespec wait{0, static_cast<long>(std::chrono::nanoseconds(kMediaUpkeepEvery).count())};
        const long ticks_per_line = kChatterEvery / kMediaUpkeepEvery;
        std::size_t next = 0;
        for (long tick = 1;; ++tick) {
            if (sigtimedwait(&stop_signals, nullptr, &wait) >= 0) break;  // a stop signal
            voice.tick(service, sfu);
            screen.tick(service, origin_sfu);
            if (tick % ticks_per_line != 0) continue;
            const Chatter& line = kChatter[next];
            service.add_message(line.yurn, line.user, line.body);
            next = (next + 1) % std::size(kChatter);
        }
        std::cerr << "yurn-dev-service: stopping.\n";
    } catch (const std::exception& e) {
        std::cerr << "yurn-dev-service: cannot serve on 127.0.0.1:" << port << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
