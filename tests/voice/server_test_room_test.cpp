// The server audio test through the real room client, the test SFU's echo peer and the fake
// service, its media requests executed as the API worker executes them. A tone goes up as the
// test microphone and must come back at its frequency; the SFU's scripts give the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "platform/credential_store.hpp"
#include "rtc/livekit_client.hpp"
#include "service/auth/storage.hpp"
#include "service/media_api.hpp"
#include "service/service_fixtures.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/sfu/test_sfu.hpp"
#include "support/temp_dir.hpp"
#include "voice/server_test_fakes.hpp"
#include "voice/server_test_session.hpp"
#include "voice/server_test_texts.hpp"

namespace {

using namespace yurn;
using namespace yurn::voice;
using namespace std::chrono_literals;
namespace fakes = yurn::voice::testing;

// The share of a signal's power at one frequency (Goertzel), 0..1 for a pure tone.
double tone_share(const std::vector<std::int16_t>& samples, double frequency) {
    if (samples.empty()) return 0;
    const double w = 2 * std::numbers::pi * frequency / 48000.0;
    double s1 = 0, s2 = 0, power = 0;
    for (std::int16_t v : samples) {
        const double x = v / 32768.0;
        power += x * x;
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    if (power <= 0) return 0;
    const double magnitude = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * magnitude / (samples.size() * power);
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A signed-in client's server test: the handle, its threads over the real room client, a thread
// standing in for the API worker, and a microphone that sends a 440 Hz tone while the test runs.
struct TestClient {
    explicit TestClient(test::FakeService& service)
        : origin(test::origin_of(service)), client(test::trusting(service)),
          store(make_session_store(data.path(), origin.origin(), secrets)) {
        const test::IssuedSession issued = service.sign_in("u1");
        session = Session{{issued.user_id, issued.user_name}, issued.token, issued.expires_at, issued.refresh_token,
                          issued.refresh_expires_at, issued.session_id, std::nullopt};
        rtc::ClientOptions options;
        options.trusted_ca_file = service.ca_file();
        options.allow_loopback_candidates = true;
        auto environment = std::make_shared<ServerTestEnvironment>();
        environment->rooms = rtc::livekit_connector(options);
        const std::string signaling = service.ws_url("");
        environment->trusted_signaling_url = [signaling](std::string_view url) { return url.starts_with(signaling); };
        environment->audio = [this](std::shared_ptr<std::atomic<std::uint64_t>>) {
            auto made = std::make_shared<fakes::FakeTestAudio>();
            std::lock_guard lock(mutex);
            audio = made;
            return made;
        };
        auto media = make_channel<MediaRequest>();
        requests = std::move(media.receiver);
        test = ServerAudioTest(new_media_request_registry(std::move(media.sender), server_test_media_request_base),
                               server_test_threads(environment));
        worker = std::thread([this] {
            WorkerSession worker_session{client, origin, store, session, false, renewed_unsaved, session_check,
                                         sign_out, system_clock()};
            for (;;) {
                std::optional<MediaRequest> request = requests.recv();
                if (!request) return;
                const std::uint64_t id = request->id;
                MediaReplied answer = execute_media_request(worker_session, Media{std::move(*request), id});
                complete_media_request(test.requests, id, MediaReply{id, answer.status, std::move(answer.body)});
            }
        });
        microphone = std::thread([this] {
            PcmFrame frame{};
            std::uint64_t n = 0;
            auto next = std::chrono::steady_clock::now();
            while (!quit.load()) {
                std::shared_ptr<fakes::FakeTestAudio> current;
                {
                    std::lock_guard lock(mutex);
                    current = audio;
                }
                if (current) {
                    for (auto& v : frame) v = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * n++ / 48000.0));
                    current->capture(frame, test.shared->run_counter->load(), system_clock());
                }
                next += 10ms;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~TestClient() {
        stop_server_audio_test(test);
        eventually([&] { return !test.shared->busy.load(); }, 40s);
        quit.store(true);
        microphone.join();
        requests.close();
        worker.join();
    }

    ServerAudioTestStatus status() const { return server_audio_test_status(test); }
    std::vector<std::int16_t> returned() {
        std::lock_guard lock(mutex);
        return audio ? audio->returned() : std::vector<std::int16_t>{};
    }
    void start() {
        {
            std::lock_guard lock(mutex);
            audio.reset();
        }
        start_server_audio_test(test, "y1", "mic", "out");
    }
    bool ended() { return eventually([&] { return !test.shared->busy.load(); }, 40s); }

    test::TempDir data;
    MemoryCredentialStore secrets;
    ServiceUrl origin;
    HttpClient client;
    SessionStore store;
    std::optional<Session> session;
    bool renewed_unsaved = false;
    bool session_check = false;
    std::atomic<bool> sign_out{false};
    std::mutex mutex;
    std::shared_ptr<fakes::FakeTestAudio> audio;
    Receiver<MediaRequest> requests = make_channel<MediaRequest>().receiver;
    ServerAudioTest test;
    std::atomic<bool> quit{false};
    std::thread worker;
    std::thread microphone;
};

class ServerTestRoom : public ::testing::Test {
public:
    ServerTestRoom() {
        service.add_user("u1", "Ann");
        service.add_yurn("y1", "Room", "u1", {});
    }

    // The live test's id, from the service.
    std::string test_id() const {
        for (const test::FakeMediaIntent& intent : service.media_intents()) {
            if (intent.family == test::FakeMediaIntent::Family::Test) return intent.id;
        }
        return {};
    }

    test::FakeService service{test::FakeService::Tls::On};
    test::TestSfu sfu{service};
};

TEST_F(ServerTestRoom, TheToneComesBackThroughTheEchoAndStopDeletesTheTest) {
    TestClient ann(service);
    ann.start();
    ASSERT_TRUE(eventually([&] { return ann.status().receiving; })) << ann.status().text;
    EXPECT_EQ(ann.status().text, server_test_receiving_text);
    const std::string id = test_id();
    ASSERT_FALSE(id.empty());
    const auto participants = sfu.participants("yurn.echo." + id);
    ASSERT_EQ(participants.size(), 2u);

    ASSERT_TRUE(eventually([&] { return ann.returned().size() > 48000; }));
    {
        const std::vector<std::int16_t> heard = ann.returned();
        EXPECT_GT(tone_share({heard.end() - 24000, heard.end()}, 440), 0.5);
    }

    stop_server_audio_test(ann.test);
    ASSERT_TRUE(ann.ended());
    // Whichever of the task's ticks finds the run stopped first names the end.
    const std::string text = ann.status().text;
    EXPECT_TRUE(text == "Test stopped." + std::string(server_test_confirmed_piece) ||
                text == "Server test stopped or deadline reached." + std::string(server_test_confirmed_piece))
        << text;
    EXPECT_FALSE(ann.status().active);
    EXPECT_FALSE(ann.status().cleanup_unconfirmed);
    EXPECT_TRUE(test_id().empty()) << "the test is gone from the service";
    EXPECT_TRUE(eventually([&] { return sfu.participants("yurn.echo." + id).size() <= 1; })) << "the client left the room";
}

TEST_F(ServerTestRoom, TheSfuScriptsGiveTheirSentences) {
    struct Case {
        const char* name;
        std::function<void(ServerTestRoom&)> before;                         // before the start
        std::function<void(ServerTestRoom&, const std::string& id)> during;  // once audio returns
        std::string reason;
    };
    const std::vector<Case> cases{
        {"the publish answer is withheld",
         [](ServerTestRoom& t) { t.sfu.set_publish_answer(test::TestSfu::PublishAnswer::Withhold); }, nullptr,
         "Test microphone publication timed out"},
        {"the join answer names another room",
         [](ServerTestRoom& t) { t.sfu.misname_joins("yurn.echo.someone-else", ""); }, nullptr,
         "Server test room/identity mismatch."},
        {"the join answer gives another identity",
         [](ServerTestRoom& t) { t.sfu.misname_joins("", "echo.client.someone-else"); }, nullptr,
         "Server test room/identity mismatch."},
        {"the echo unpublishes its track", nullptr,
         [](ServerTestRoom& t, const std::string& id) {
             t.sfu.unpublish_own_track("yurn.echo." + id, test::echo_track_id(id));
         },
         "Server test connection ended. No automatic reconnect."},
        {"the echo leaves", nullptr,
         [](ServerTestRoom& t, const std::string& id) { t.sfu.remove_participant("yurn.echo." + id, "echo.worker." + id); },
         "Server test connection ended. No automatic reconnect."},
        {"a stranger publishes", nullptr,
         [](ServerTestRoom& t, const std::string& id) {
             t.sfu.add_tone_participant("yurn.echo." + id, "voice.stranger", "TR_stranger", 660);
         },
         "Unexpected server test track."},
        {"the echo peer publishes a video", nullptr,
         [](ServerTestRoom& t, const std::string& id) {
             t.sfu.add_pattern_participant("yurn.echo." + id, "echo.worker." + id, "TR_echo_video", 64, 48);
         },
         "Unexpected server test track."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before(*this);
        TestClient ann(service);
        ann.start();
        if (c.during) {
            ASSERT_TRUE(eventually([&] { return ann.status().receiving; })) << ann.status().text;
            c.during(*this, test_id());
        }
        ASSERT_TRUE(ann.ended());
        EXPECT_EQ(ann.status().text, c.reason + std::string(server_test_confirmed_piece));
        EXPECT_TRUE(test_id().empty());
        sfu.set_publish_answer(test::TestSfu::PublishAnswer::Answer);
        sfu.misname_joins("", "");
    }
}

}  // namespace
