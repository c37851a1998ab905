// The voice road: clients, each a whole program in a process of its own with its own speakers and
// microphone on the audio server, in one Yurn's voice room through the test SFU and the built-in
// host. Two of them hear each other's tone at their speaker monitors; Mute stops it, Deafen
// silences the other, Leave removes the participant on both sides and deletes the intent on the
// service; afterwards no room token appears in either client's trace, standard error or copied
// voice diagnostics. One client among eight speakers plays seven and counts the eighth.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/sfu/test_sfu.hpp"
#include "support/temp_dir.hpp"
#include "support/voice_road.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ClientProcess;
using test::eventually;
using test::SourceRecorder;

constexpr char kRoom[] = "yurn.voice.y1";
// Heard: the tone stands well out of what the Opus round trip leaves of a 0.3 amplitude tone.
constexpr double kHeard = 0.1;
constexpr double kSilent = 0.005;

bool goes_quiet(SourceRecorder& speakers) {
    return eventually([&] {
        const std::size_t now = speakers.size();
        std::optional<double> level;
        // A half second recorded wholly after the moment asked about.
        if (!eventually([&] { return (level = speakers.level_after(now)).has_value(); }, 5s)) return false;
        return *level < kSilent;
    });
}

struct VoiceRoad : ::testing::Test {
    void SetUp() override {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_yurn("y1", "Game room", "u1", {"u2"});
        ASSERT_TRUE(host);
    }

    // The grant names the built-in host; YURN_CONNECT_TO takes the clients' sockets to the
    // service, which shows a certificate for that name from an authority they trust.
    std::unique_ptr<ClientProcess> client(const std::string& user, const std::string& devices, const fs::path& data) {
        return std::make_unique<ClientProcess>(YURN_VOICE_CLIENT_PROBE, service, user, devices, data,
                                               test::builtin_host_env(service));
    }

    // The service confirms the connections and lists their people in the room, as it does once the
    // media server reports them; returns the list.
    std::vector<test::FakeParticipant> confirm_all() {
        std::vector<test::FakeParticipant> roster;
        for (const test::FakeMediaIntent& intent : service.media_intents()) {
            service.set_media_intent_state(intent.id, "connected");
            roster.push_back({intent.user_id, intent.id, intent.user_id == "u1" ? "Ann" : "Bo"});
        }
        service.set_voice_participants("y1", roster);
        return roster;
    }

    test::FakeService service{test::FakeService::Tls::On, test::builtin_host_service()};
    test::TestSfu sfu{service};
    std::shared_ptr<AudioHost> host = test::real_host();
};

TEST_F(VoiceRoad, TwoClientsHearEachOtherMuteDeafenAndLeave) {
    test::Devices ann_devices("yurn_road_ann"), bo_devices("yurn_road_bo");
    test::TonePlayer ann_voice(*host, "yurn_road_ann_feed", 440, 0.3);
    test::TonePlayer bo_voice(*host, "yurn_road_bo_feed", 660, 0.3);
    SourceRecorder ann_ears(*host, "yurn_road_ann_out.monitor"), bo_ears(*host, "yurn_road_bo_out.monitor");

    test::TempDir ann_data, bo_data;
    std::vector<std::string> tokens;
    {
        auto ann = client("Ann", "yurn_road_ann", ann_data.path());
        auto bo = client("Bo", "yurn_road_bo", bo_data.path());
        ASSERT_TRUE(ann->sign_in_and_join());
        ASSERT_TRUE(bo->sign_in_and_join());
        ASSERT_TRUE(eventually([&] { return sfu.participants(kRoom).size() == 2; }))
            << test::read_file(ann->stderr_path()) << test::read_file(bo->stderr_path());
        for (const test::FakeMediaIntent& intent : service.media_intents()) tokens.push_back(intent.grant_token);
        std::vector<test::FakeParticipant> roster = confirm_all();
        ASSERT_TRUE(ann->ok("wait Mute Bo for you"));
        ASSERT_TRUE(bo->ok("wait Mute Ann for you"));

        // Each hears the other.
        EXPECT_TRUE(eventually([&] { return ann_ears.hears(660) > kHeard && bo_ears.hears(440) > kHeard; }))
            << ann_ears.hears(660) << " " << bo_ears.hears(440);

        // Ann mutes: Bo's speakers go quiet; she unmutes and he hears her again.
        ASSERT_TRUE(ann->ok("tip Mute microphone"));
        ASSERT_TRUE(ann->ok("wait Unmute microphone"));
        EXPECT_TRUE(goes_quiet(bo_ears));
        EXPECT_GT(ann_ears.hears(660), kHeard);
        ASSERT_TRUE(ann->ok("tip Unmute microphone"));
        EXPECT_TRUE(eventually([&] { return bo_ears.hears(440) > kHeard; }));

        // Bo deafens: his speakers go quiet while Ann still speaks.
        ASSERT_TRUE(bo->ok("tip Deafen"));
        ASSERT_TRUE(bo->ok("wait Undeafen"));
        EXPECT_TRUE(goes_quiet(bo_ears));
        ASSERT_TRUE(bo->ok("tip Undeafen"));
        EXPECT_TRUE(eventually([&] { return bo_ears.hears(440) > kHeard; }));

        // Both copy their voice diagnostics while connected.
        for (ClientProcess* c : {ann.get(), bo.get()}) {
            ASSERT_TRUE(c->ok("tip Settings"));
            ASSERT_TRUE(c->ok("click Test & diagnostics"));
            ASSERT_TRUE(c->ok("click Copy voice diagnostics"));
            ASSERT_TRUE(c->ok("clipboard " + c->clipboard_path().string()));
            ASSERT_TRUE(c->ok("tip Close settings"));
        }
        EXPECT_NE(test::read_file(bo->clipboard_path()), "");

        // Ann leaves: she is gone from the room and from Bo's panel, and her intent from the service.
        ASSERT_TRUE(ann->ok("click Leave voice"));
        ASSERT_TRUE(ann->ok("wait Join voice"));
        EXPECT_TRUE(eventually([&] { return sfu.participants(kRoom).size() == 1; }));
        std::erase_if(roster, [](const test::FakeParticipant& p) { return p.user_id == "u1"; });
        service.set_voice_participants("y1", roster);
        EXPECT_TRUE(bo->ok("gone Mute Ann for you"));
        EXPECT_TRUE(goes_quiet(bo_ears));
        EXPECT_TRUE(eventually([&] {
            const auto intents = service.media_intents();
            return intents.size() == 1 && intents[0].user_id == "u2";
        }));

        ASSERT_TRUE(ann->ok("quit"));
        ASSERT_TRUE(bo->ok("quit"));
        EXPECT_TRUE(eventually([&] { return sfu.participants(kRoom).empty(); }));
    }

    ASSERT_EQ(tokens.size(), 2u);
    for (const fs::path& data : {ann_data.path(), bo_data.path()}) {
        const std::string seen = test::client_outputs(data);
        EXPECT_NE(seen.find("app.start"), std::string::npos) << "no trace in " << data;
        for (const std::string& token : tokens) EXPECT_EQ(seen.find(token), std::string::npos) << data;
        // Nor any other signed token, or an address carrying one.
        EXPECT_EQ(seen.find("eyJ"), std::string::npos) << data;
        EXPECT_EQ(seen.find("token="), std::string::npos) << data;
    }
}

TEST_F(VoiceRoad, AmongEightSpeakersSevenPlayAndTheEighthIsCounted) {
    std::vector<double> tones;
    for (int i = 0; i < 8; ++i) {
        tones.push_back(400 + 100 * i);
        sfu.add_tone_participant(kRoom, "voice.speaker" + std::to_string(i), "TR_speaker" + std::to_string(i), tones.back());
    }
    test::Devices devices("yurn_road_eight");
    SourceRecorder ears(*host, "yurn_road_eight_out.monitor");
    test::TempDir data;
    auto ann = client("Ann", "yurn_road_eight", data.path());
    ASSERT_TRUE(ann->sign_in_and_join());
    ASSERT_TRUE(eventually([&] { return sfu.participants(kRoom).size() == 9; })) << test::read_file(ann->stderr_path());
    confirm_all();
    ASSERT_TRUE(ann->ok("wait Mute microphone"));

    // Seven tones stand out of the mix and one stays away, whichever came last.
    std::vector<double> levels;
    const auto heard = [&] {
        levels.clear();
        for (double tone : tones) levels.push_back(ears.hears(tone));
        const double loudest = *std::max_element(levels.begin(), levels.end());
        // What stays of a missing tone is the others' leakage into its frequency.
        const auto count = std::count_if(levels.begin(), levels.end(), [&](double l) { return l > loudest / 2; });
        const auto away = std::count_if(levels.begin(), levels.end(), [&](double l) { return l < loudest / 4; });
        return loudest > kHeard / 4 && count == 7 && away == 1;
    };
    EXPECT_TRUE(eventually(heard)) << ::testing::PrintToString(levels);

    ASSERT_TRUE(ann->ok("tip Settings"));
    ASSERT_TRUE(ann->ok("click Test & diagnostics"));
    ASSERT_TRUE(ann->ok("click Copy voice diagnostics"));
    ASSERT_TRUE(ann->ok("clipboard " + ann->clipboard_path().string()));
    EXPECT_NE(test::read_file(ann->clipboard_path()).find(" \u00b7 notices 1 \u00b7"), std::string::npos)
        << test::read_file(ann->clipboard_path());
    ASSERT_TRUE(ann->ok("quit"));
}

}  // namespace
}  // namespace yurn
