// The development service as a program: it prints its origin first, answers as the service does,
// serves a live chat over its streams, and stops cleanly on SIGTERM.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "service/event_socket.hpp"
#include "service/http_client.hpp"
#include "service/service_url.hpp"
#include "support/fake_service/fake_service.hpp"
#include "screen_rooms.hpp"
#include "voice_rooms.hpp"

extern char** environ;

namespace yurn {
namespace {

using namespace std::chrono_literals;

// The program running with its standard output on a pipe; killed if a test leaves it running.
class DevService {
public:
    explicit DevService(std::vector<std::string> args = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> argv_text{YURN_DEV_SERVICE_PATH};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, YURN_DEV_SERVICE_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        if (spawned != 0) throw std::runtime_error("posix_spawn");
    }
    ~DevService() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    // The first line of its standard output, without the line feed; empty when none came in 30 s.
    std::string first_line() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c = 0;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }

    // Sends the signal and waits for the exit; the exit status, or -1 when it did not end normally.
    int stop(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST(DevService, PrintsItsOriginAndAnswersAsTheService) {
    DevService service;
    const std::string origin = service.first_line();
    ASSERT_TRUE(origin.starts_with("http://127.0.0.1:")) << origin;
    ASSERT_GT(origin.size(), std::string("http://127.0.0.1:").size());

    auto client = HttpClient::make();
    ASSERT_TRUE(client.ok());
    HttpRequest me;
    me.url = origin + "/v1/me";
    EXPECT_EQ(client.value().send(me).status, 401);

    // Signed out, a sign-in starts and its browser page offers the seeded accounts.
    HttpRequest start;
    start.method = "POST";
    start.url = origin + "/v1/auth/google/start";
    start.json_body = R"({"handoff_challenge":"47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU","label":"Yurn desktop"})";
    const HttpResponse started = client.value().send(start);
    ASSERT_EQ(started.status, 201);
    const std::string browser_url = nlohmann::json::parse(started.body).at("browser_url").get<std::string>();
    EXPECT_TRUE(browser_url.starts_with(origin + "/v1/auth/google/browser?flow_id=")) << browser_url;
    HttpRequest page;
    page.url = browser_url;
    const HttpResponse shown = client.value().send(page);
    EXPECT_EQ(shown.status, 200);
    EXPECT_NE(shown.body.find("Continue as Ann"), std::string::npos);

    // Media rooms are served on the room listener over TLS: a room token is asked for at /rtc, and
    // /rtc/v1 is not there.
    std::istringstream media(service.first_line());
    std::string word, port, ca;
    media >> word >> port >> ca;
    ASSERT_EQ(word, "media");
    HttpClientOptions trusting;
    trusting.trusted_ca_file = ca;
    auto rooms = HttpClient::make(trusting);
    ASSERT_TRUE(rooms.ok());
    const std::string rooms_origin = "https://127.0.0.1:" + port;
    HttpRequest validate;
    validate.url = rooms_origin + "/rtc/validate";
    EXPECT_EQ(rooms.value().send(validate).status, 401);
    HttpRequest single;
    single.url = rooms_origin + "/rtc/v1/validate";
    EXPECT_EQ(rooms.value().send(single).status, 404);

    EXPECT_EQ(service.stop(SIGTERM), 0);
}

// A verifier (base64url of the bytes 0 to 31) and its challenge (base64url of its SHA-256).
constexpr std::string_view kVerifier = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr std::string_view kChallenge = "6oZqdX5MOLq_qBJ8vppAnT4fk6AP8UiP9zX8-Rev_9A";

// Signs in as the seeded account with this name through the browser page; the access token.
std::string sign_in(HttpClient& client, const std::string& origin, const std::string& name) {
    HttpRequest start;
    start.method = "POST";
    start.url = origin + "/v1/auth/google/start";
    start.json_body = nlohmann::json{{"handoff_challenge", kChallenge}}.dump();
    const nlohmann::json started = nlohmann::json::parse(client.send(start).body);
    HttpRequest page;
    page.url = started.at("browser_url").get<std::string>();
    const auto action = test::sign_in_page_action(client.send(page).body, name);
    if (!action) return {};
    HttpRequest choose;
    choose.method = "POST";
    choose.url = origin + *action;
    client.send(choose);
    HttpRequest complete;
    complete.method = "POST";
    complete.url = origin + "/v1/auth/google/complete";
    complete.json_body = nlohmann::json{{"flow_id", started.at("flow_id")}, {"handoff_verifier", kVerifier}}.dump();
    const HttpResponse done = client.send(complete);
    if (done.status != 200) return {};
    return nlohmann::json::parse(done.body).at("token").get<std::string>();
}

// The next text message as JSON; null when the socket closed or nothing came within ~10 s.
nlohmann::json next(EventSocket& socket) {
    for (int i = 0; i < 2000; ++i) {
        SocketRead r = socket.read(5ms);
        if (auto* text = std::get_if<SocketText>(&r)) return nlohmann::json::parse(text->text);
        if (std::holds_alternative<SocketClosed>(r)) return nullptr;
    }
    return nullptr;
}

TEST(DevService, ServesALiveChat) {
    DevService service;
    const std::string origin = service.first_line();
    ASSERT_TRUE(origin.starts_with("http://")) << origin;
    auto client = HttpClient::make();
    ASSERT_TRUE(client.ok());
    const std::string token = sign_in(client.value(), origin, "Ann");
    ASSERT_FALSE(token.empty());

    const auto get = [&](const std::string& path) {
        HttpRequest request;
        request.url = origin + path;
        request.bearer_token = token;
        return client.value().send(request);
    };

    // Ann is in five Yurns, each with a chat to show.
    const HttpResponse listed = get("/v1/yurns");
    ASSERT_EQ(listed.status, 200);
    const nlohmann::json yurns = nlohmann::json::parse(listed.body).at("yurns");
    EXPECT_EQ(yurns.size(), 5u) << yurns.dump();
    for (const nlohmann::json& yurn : yurns) {
        const HttpResponse answered = get("/v1/yurns/" + yurn.at("id").get<std::string>() + "/messages?limit=100");
        ASSERT_EQ(answered.status, 200);
        EXPECT_FALSE(nlohmann::json::parse(answered.body).at("messages").empty()) << yurn.dump();
    }

    const HttpResponse page = get("/v1/yurns/study-hall/messages?limit=100");
    ASSERT_EQ(page.status, 200);
    const nlohmann::json messages = nlohmann::json::parse(page.body).at("messages");
    ASSERT_FALSE(messages.empty());

    const std::string events_url = "ws" + origin.substr(4) + "/v1/yurns/study-hall/events?after=" +
                                   std::to_string(messages.back().at("id").get<std::uint64_t>());
    auto events = open_event_socket(*Url::parse(events_url), events_url, token);
    ASSERT_TRUE(events.ok());
    const nlohmann::json ready = next(**events);
    EXPECT_EQ(ready["type"], "ready");
    EXPECT_EQ(ready["yurn"]["name"], "Study Hall");
    // The room's screen state comes at once: a client that is sharing or watching keeps going.
    EXPECT_EQ(ready["screen"]["status"], "ready");
    EXPECT_TRUE(ready["screen"]["share"].is_null()) << ready.dump();

    HttpRequest post;
    post.method = "POST";
    post.url = origin + "/v1/yurns/study-hall/messages";
    post.bearer_token = token;
    post.json_body = R"({"body":"hello from the test","client_message_id":"c1"})";
    ASSERT_EQ(client.value().send(post).status, 201);
    const nlohmann::json created = next(**events);
    EXPECT_EQ(created["type"], "message.created");
    EXPECT_EQ(created["message"]["body"], "hello from the test");

    const std::string presence_url = "ws" + origin.substr(4) + "/v1/presence/events";
    auto presence = open_event_socket(*Url::parse(presence_url), presence_url, token);
    ASSERT_TRUE(presence.ok());
    EXPECT_EQ(next(**presence)["type"], "presence.snapshot");

    EXPECT_EQ(service.stop(SIGTERM), 0);
}

// Every family's grant names a room listener that the client trusts for it and where an SFU takes
// the grant's token; the second line of standard output tells where the built-in host is served.
TEST(DevService, EachFamilysGrantLeadsToARoomItsClientTrusts) {
    DevService service;
    const std::string origin = service.first_line();
    ASSERT_TRUE(origin.starts_with("http://127.0.0.1:")) << origin;
    std::istringstream media(service.first_line());
    std::string word, media_port, ca;
    media >> word >> media_port >> ca;
    ASSERT_EQ(word, "media");

    auto client = HttpClient::make();
    ASSERT_TRUE(client.ok());
    HttpClientOptions trusting;
    trusting.trusted_ca_file = ca;
    auto rooms = HttpClient::make(trusting);
    ASSERT_TRUE(rooms.ok());
    const std::string token = sign_in(client.value(), origin, "Ann");
    ASSERT_FALSE(token.empty());
    const Url service_origin = *Url::parse(origin);
    const std::string builtin_host(kDefaultWebSocketOrigin.substr(6));

    struct Case {
        const char* family;
        const char* path;
        const char* body;
    };
    const Case cases[] = {
        {"voice", "v1/yurns/game-night/voice/intents", R"({"request_id":"r-voice"})"},
        {"screen", "v1/yurns/game-night/screen/intents", R"({"request_id":"r-screen","role":"sharer"})"},
        {"server test", "v1/yurns/game-night/voice-tests", R"({"request_id":"r-test"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        HttpRequest create;
        create.method = "POST";
        create.url = origin + "/" + c.path;
        create.bearer_token = token;
        create.json_body = c.body;
        const HttpResponse made = client.value().send(create);
        ASSERT_EQ(made.status, 201) << made.body;
        const nlohmann::json grant = nlohmann::json::parse(made.body).at("grant");
        const std::string url = grant.at("signaling_url").get<std::string>();
        const std::string room_token = grant.at("token").get<std::string>();

        // The client's own check of the family, and where its sockets go for that URL.
        std::string validate;
        HttpClient* http = &client.value();
        if (std::string_view(c.family) == "voice") {
            EXPECT_TRUE(is_trusted_voice_signaling_url(url)) << url;
            EXPECT_FALSE(is_trusted_signaling_url(url, service_origin)) << url;
            validate = "https://127.0.0.1:" + media_port + "/rtc/validate";  // YURN_CONNECT_TO of the built-in host
            http = &rooms.value();
        } else {
            EXPECT_TRUE(is_trusted_signaling_url(url, service_origin)) << url;
            EXPECT_FALSE(is_trusted_voice_signaling_url(url)) << url;
            validate = origin + "/rtc/validate";
        }
        HttpRequest admitted;
        admitted.url = validate + "?access_token=" + room_token;
        EXPECT_EQ(http->send(admitted).status, 200);
        HttpRequest refused;
        refused.url = validate + "?access_token=" + room_token + "x";
        EXPECT_EQ(http->send(refused).status, 401);
    }
    EXPECT_EQ(service.stop(SIGTERM), 0);
}

// The stand-in for the media server on screen sharing: a sharer's or viewer's client in its room is
// connected; a share is announced once its video is live, with its sound once that is.
TEST(DevServiceScreenRooms, AShareIsAnnouncedOnceItsVideoArrives) {
    using test::FakeMediaIntent;
    using test::SfuParticipant;
    using test::SfuTrack;
    const auto intent = [](std::string id, std::string role, std::string state) {
        FakeMediaIntent i;
        i.family = FakeMediaIntent::Family::Screen;
        i.id = id;
        i.yurn_id = "game-night";
        i.user_id = "ann";
        i.state = std::move(state);
        i.role = role;
        i.share_id = "5f0c6e3a-3c1b-4d2e-9a40-1b2c3d4e5f60";
        i.room = "yurn.screen." + i.share_id;
        i.identity = role == "sharer" ? "screen." + i.share_id : "viewer." + id;
        return i;
    };
    const SfuTrack video{"TR_video", "Yurn screen", false, false, true, "screen_share"};
    const SfuTrack sound{"TR_sound", "Shared application audio", true, false, true, "screen_share_audio"};
    SfuTrack starting = video;
    starting.live = false;
    const SfuTrack camera{"TR_camera", "camera", false, false, true, "camera"};
    struct Case {
        const char* name;
        FakeMediaIntent intent;
        std::vector<SfuTrack> tracks;  // of the intent's participant; none: not in the room
        bool in_room;
        std::vector<std::string> connected;
        std::string share;  // track:audio track, or empty for no share
    };
    const Case cases[] = {
        {"joined", intent("i1", "sharer", "pending"), {}, true, {"i1"}, ""},
        {"not_in_the_room_yet", intent("i1", "sharer", "pending"), {}, false, {}, ""},
        {"video_not_arrived", intent("i1", "sharer", "connected"), {starting}, true, {}, ""},
        {"video_live", intent("i1", "sharer", "connected"), {camera, video}, true, {}, "TR_video:-"},
        {"with_sound", intent("i1", "sharer", "connected"), {sound, video}, true, {}, "TR_video:TR_sound"},
        {"ended", intent("i1", "sharer", "ended"), {video}, true, {}, ""},
        {"a_viewer_joined", intent("i2", "viewer", "pending"), {}, true, {"i2"}, ""},
    };
    const std::map<std::string, std::string> names{{"ann", "Ann"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto participants = [&](const std::string& room) {
            std::vector<SfuParticipant> in;
            if (c.in_room && room == c.intent.room) in.push_back({"PA_1", c.intent.identity, false, c.tracks, {}, {}});
            return in;
        };
        const dev::ScreenRoomsReport report = dev::screen_rooms_report({c.intent}, participants, names);
        EXPECT_EQ(report.newly_connected, c.connected);
        if (c.share.empty()) {
            EXPECT_TRUE(report.shares.empty());
            continue;
        }
        ASSERT_EQ(report.shares.count("game-night"), 1u);
        const test::FakeShare& share = report.shares.at("game-night");
        EXPECT_EQ(share.track_id + ":" + share.audio_track_id.value_or("-"), c.share);
        EXPECT_EQ(share.share_id, c.intent.share_id);
        EXPECT_EQ(share.name, "Ann");
        EXPECT_EQ(share.state, "active");
    }
}

// The stand-in for the media server: a client that joined its voice room is connected once and
// listed there, and speaks when unmuted and its report says so; anything else leaves the rooms as
// scripted.
TEST(DevServiceVoiceRooms, AJoinedIntentIsConnectedAndListedInItsRoom) {
    using test::FakeMediaIntent;
    const auto intent = [](std::string id, std::string user, std::string state,
                           FakeMediaIntent::Family family = FakeMediaIntent::Family::Voice) {
        FakeMediaIntent i;
        i.family = family;
        i.id = id;
        i.yurn_id = "game-night";
        i.user_id = std::move(user);
        i.state = std::move(state);
        i.room = "yurn.voice.game-night";
        i.identity = "voice." + id;
        return i;
    };
    const dev::Rosters scripted{{"game-night", {{"bo", "bo-voice", "Bo", "connected", "unmuted"}}}, {"study-hall", {}}};
    const std::map<std::string, std::string> names{{"ann", "Ann"}, {"bo", "Bo"}};
    struct Case {
        const char* name;
        FakeMediaIntent intent;
        bool in_room;
        std::vector<std::string> connected;
        std::vector<std::string> game_night;  // name:participant:microphone
        std::vector<std::string> speaking;    // user ids
    };
    FakeMediaIntent unmuted = intent("i1", "ann", "connected");
    unmuted.publish_allowed = true;
    FakeMediaIntent speaking = unmuted;
    speaking.speaking = true;
    FakeMediaIntent muted_speaking = intent("i1", "ann", "connected");
    muted_speaking.speaking = true;
    const Case cases[] = {
        {"joined", intent("i1", "ann", "pending"), true, {"i1"}, {"Bo:bo-voice:unmuted", "Ann:i1:muted"}, {"bo"}},
        {"not_in_the_room_yet", intent("i1", "ann", "pending"), false, {}, {"Bo:bo-voice:unmuted"}, {"bo"}},
        {"connected_and_unmuted", unmuted, true, {}, {"Bo:bo-voice:unmuted", "Ann:i1:unmuted"}, {"bo"}},
        {"connected_and_speaking", speaking, true, {}, {"Bo:bo-voice:unmuted", "Ann:i1:unmuted"}, {"bo", "ann"}},
        {"speaking_while_muted", muted_speaking, true, {}, {"Bo:bo-voice:unmuted", "Ann:i1:muted"}, {"bo"}},
        {"ended", intent("i1", "ann", "ended"), true, {}, {"Bo:bo-voice:unmuted"}, {"bo"}},
        {"a_screen_intent", intent("i1", "ann", "pending", FakeMediaIntent::Family::Screen), true, {}, {"Bo:bo-voice:unmuted"}, {"bo"}},
        {"a_scripted_person_joins_for_real", intent("i2", "bo", "pending"), true, {"i2"}, {"Bo:i2:muted"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in_room = [&](const std::string& room, const std::string& identity) {
            return c.in_room && room == c.intent.room && identity == c.intent.identity;
        };
        const dev::VoiceRoomsReport report = dev::voice_rooms_report({c.intent}, in_room, names, scripted);
        EXPECT_EQ(report.newly_connected, c.connected);
        std::vector<std::string> listed;
        for (const test::FakeParticipant& p : report.rosters.at("game-night"))
            listed.push_back(p.name + ":" + p.participant_id + ":" + p.microphone);
        EXPECT_EQ(listed, c.game_night);
        EXPECT_EQ(report.speakers.at("game-night"), c.speaking);
        // A room everyone left is still reported, so its last leaver is taken off and nobody speaks there.
        EXPECT_TRUE(report.rosters.at("study-hall").empty());
        EXPECT_TRUE(report.speakers.at("study-hall").empty());
    }
}

// A Yurn made while the service runs has no scripted room: once its last person leaves (the
// intent is deleted, so nothing names the room any more), it is still reported, empty.
TEST(DevServiceVoiceRooms, ARoomReportedBeforeIsReportedEmptyOnceEveryoneLeft) {
    const auto nobody_in_room = [](const std::string&, const std::string&) { return false; };
    const dev::Rosters scripted{{"game-night", {{"bo", "bo-voice", "Bo", "connected", "unmuted"}}}};
    const dev::VoiceRoomsReport report =
        dev::voice_rooms_report({}, nobody_in_room, {{"ann", "Ann"}}, scripted, {"walkers", "game-night"});
    ASSERT_TRUE(report.rosters.contains("walkers"));
    EXPECT_TRUE(report.rosters.at("walkers").empty());
    EXPECT_TRUE(report.speakers.at("walkers").empty());
    // A scripted room keeps its script, and a room never reported stays unknown.
    EXPECT_EQ(report.rosters.at("game-night").size(), 1u);
    EXPECT_FALSE(report.rosters.contains("kitchen"));
}

TEST(DevService, RefusesABadPort) {
    auto status = run_and_wait(YURN_DEV_SERVICE_PATH, {"--port", "70000"});
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value(), 2);
}

}  // namespace
}  // namespace yurn
