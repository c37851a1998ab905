// The server audio test through the real room client, the test SFU's echo peer and the fake
// service, its media requests executed as the API worker executes them. A tone goes up as the
// test microphone and must come back at its frequency; the SFU's scripts give the failures.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "rtc/livekit_client.hpp"
#include "service/media_api.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/room_fixture.hpp"
#include "support/server_test_scripts.hpp"
#include "support/sfu/test_sfu.hpp"
#include "voice/server_test_fakes.hpp"
#include "voice/server_test_session.hpp"
#include "voice/server_test_texts.hpp"

namespace {

using namespace yurn;
using namespace yurn::voice;
using namespace std::chrono_literals;
namespace fakes = yurn::voice::testing;
using test::eventually;
using test::tone_share;

// A signed-in client's server test: the handle, its threads over the real room client, a thread
// standing in for the API worker, and a microphone that sends a 440 Hz tone while the test runs.
struct TestClient {
    explicit TestClient(test::FakeService& service) : worker(service, "u1") {
        auto environment = std::make_shared<ServerTestEnvironment>();
        environment->rooms = rtc::livekit_connector(test::room_client_options(service));
        const std::string signaling = service.ws_url("");
        environment->trusted_signaling_url = [signaling](std::string_view url) { return url.starts_with(signaling); };
        environment->audio = [this](std::shared_ptr<std::atomic<std::uint64_t>>) {
            auto made = std::make_shared<fakes::FakeTestAudio>();
            std::lock_guard lock(mutex);
            audio = made;
            return made;
        };
        auto media = make_channel<MediaRequest>();
        test = ServerAudioTest(new_media_request_registry(std::move(media.sender), server_test_media_request_base),
                               server_test_threads(environment));
        worker.start(std::move(media.receiver), [this](std::uint64_t id, MediaReplied answer) {
            complete_media_request(test.requests, id, MediaReply{id, answer.status, std::move(answer.body)});
        });
        microphone = std::thread([this] {
            PcmFrame frame{};
            test::ToneWave tone{440, 8000};
            auto next = std::chrono::steady_clock::now();
            while (!quit.load()) {
                std::shared_ptr<fakes::FakeTestAudio> current;
                {
                    std::lock_guard lock(mutex);
                    current = audio;
                }
                if (current) {
                    tone.fill(frame);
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
        worker.stop();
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

    test::SignedInWorker worker;
    std::mutex mutex;
    std::shared_ptr<fakes::FakeTestAudio> audio;
    ServerAudioTest test;
    std::atomic<bool> quit{false};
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
    for (const test::ServerTestScript& script : test::server_test_scripts()) {
        SCOPED_TRACE(script.name);
        if (script.before) script.before(sfu);
        TestClient ann(service);
        ann.start();
        if (script.during) {
            ASSERT_TRUE(eventually([&] { return ann.status().receiving; })) << ann.status().text;
            script.during(sfu, test_id());
        }
        ASSERT_TRUE(ann.ended());
        EXPECT_EQ(ann.status().text, script.reason + std::string(server_test_confirmed_piece));
        EXPECT_TRUE(test_id().empty());
        test::reset_server_test_scripts(sfu);
    }
}

}  // namespace
