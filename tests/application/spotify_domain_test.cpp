#include "application/spotify_domain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "application/router.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

const std::string song = "https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC";

class SpotifyDomainTest : public ::testing::Test {
public:
    SpotifyDomainTest() {
        unsetenv("YURN_SPOTIFY_CLIENT_ID");
        context.clock = &clock;
        state.user = User{"u-1", "Ann"};
        state.selected_yurn = "y-1";
        state.service_origin = "https://yurn.example";
        state.spotify_runner = [this](const std::string& id, const std::string& key, bool disconnect) {
            calls.push_back({id, key, disconnect});
            return SpotifyAnswer{false, song};
        };
    }
    ~SpotifyDomainTest() override { unsetenv("YURN_SPOTIFY_CLIENT_ID"); }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }

    // The answer of the request, as the task would bring it.
    void answer(bool failed, std::string text, bool disconnect = false, std::optional<std::uint64_t> generation = {}) {
        update(msg::SpotifyFinished{failed, std::move(text), generation.value_or(state.pasted_images.image_generation), disconnect});
    }

    const Notice* spotify_notice() const {
        for (const Notice& n : state.notices.list)
            if (n.source == notice_source::spotify) return &n;
        return nullptr;
    }

    struct Call {
        std::string id, key;
        bool disconnect;
    };
    std::vector<Call> calls;
    ManualClock clock;
    UpdateContext context;
    AppState state;
};

TEST_F(SpotifyDomainTest, ShareSongStartsOneRequestWhenItMay) {
    struct Case {
        const char* name;
        std::function<void(AppState&)> arrange;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"ready", [](AppState&) {}, true},
        {"busy", [](AppState& s) { s.spotify_busy = true; }, false},
        {"signed out", [](AppState& s) { s.user.reset(); }, false},
        {"no Yurn", [](AppState& s) { s.selected_yurn.reset(); }, false},
        {"a message on its way", [](AppState& s) { s.pending_send = PendingSend{}; }, false},
        {"an image on its way", [](AppState& s) { s.pasted_images.sending = true; }, false},
    };
    for (const Case& c : cases) {
        AppState fresh;
        fresh.user = User{"u-1", "Ann"};
        fresh.selected_yurn = "y-1";
        fresh.spotify_runner = state.spotify_runner;
        c.arrange(fresh);
        const bool was_busy = fresh.spotify_busy;
        const ui::Task task = update_spotify(fresh, msg::ShareSong{}, context);
        EXPECT_EQ(!task.actions().empty(), c.starts) << c.name;
        EXPECT_EQ(fresh.spotify_busy, c.starts || was_busy) << c.name;
        EXPECT_TRUE(fresh.notices.list.empty()) << c.name;
    }
}

TEST_F(SpotifyDomainTest, DisconnectNeedsOnlyASignedInUser) {
    state.selected_yurn.reset();
    state.pasted_images.sending = true;
    EXPECT_FALSE(update(msg::DisconnectSpotify{}).actions().empty());
    EXPECT_TRUE(state.spotify_busy);
    // A second press while it runs starts nothing.
    EXPECT_TRUE(update(msg::DisconnectSpotify{}).actions().empty());
    answer(false, "Spotify disconnected from this Yurn account on this device.", true);
    EXPECT_FALSE(state.spotify_busy);
    ASSERT_NE(spotify_notice(), nullptr);
    EXPECT_EQ(spotify_notice()->text, "Spotify disconnected from this Yurn account on this device.");
    EXPECT_FALSE(spotify_notice()->sticky);
}

TEST_F(SpotifyDomainTest, AMalformedClientIdIsNotConfigured) {
    setenv("YURN_SPOTIFY_CLIENT_ID", "not-hex", 1);
    EXPECT_TRUE(update(msg::ShareSong{}).actions().empty());
    EXPECT_FALSE(state.spotify_busy);
    ASSERT_NE(spotify_notice(), nullptr);
    EXPECT_EQ(spotify_notice()->text,
              "Spotify sharing is not configured in this build yet. You can still paste a Spotify song link.");
    EXPECT_TRUE(spotify_notice()->sticky);
}

TEST_F(SpotifyDomainTest, TheSongJoinsTheDraft) {
    struct Case {
        std::string composer;
        std::string link;
        std::optional<std::string> result;
    };
    const std::string link30(30, 'l');
    const std::vector<Case> cases = {
        {"hello", song, "hello " + song},
        {"hello ", song, "hello " + song},
        {"hello\n", song, "hello\n" + song},
        {"", song, song},
        {"see " + song + " again", song, "see " + song + " again"},
        {std::string(3970, 'a'), link30, std::nullopt},
        {std::string(3969, 'a'), link30, std::string(3969, 'a') + " " + link30},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(composer_with_song(cases[i].composer, cases[i].link), cases[i].result) << i;
    }
    // Characters, not bytes: 3,969 two-byte letters and a link of 30 still fit.
    std::string accents;
    for (int i = 0; i < 3969; ++i) accents += "\u00e9";
    EXPECT_EQ(composer_with_song(accents, link30), accents + " " + link30);
}

TEST_F(SpotifyDomainTest, AnswersArriveAsNoticesOrInTheComposer) {
    (void)update(msg::ShareSong{});
    state.composer = "listen";
    answer(false, song);
    EXPECT_EQ(state.composer, "listen " + song);
    EXPECT_FALSE(state.spotify_busy);

    // A failure is a sticky notice and leaves the draft alone.
    answer(true, "Nothing is playing on Spotify right now.");
    ASSERT_NE(spotify_notice(), nullptr);
    EXPECT_TRUE(spotify_notice()->sticky);
    EXPECT_EQ(state.composer, "listen " + song);

    // While a message is being sent the link waits for another click.
    state.composer = "x";
    state.pending_send = PendingSend{};
    answer(false, song);
    EXPECT_EQ(state.composer, "x");
    EXPECT_EQ(spotify_notice()->text, "Finish sending your message, then click Share song again.");
    state.pending_send.reset();

    state.composer = std::string(3990, 'a');
    answer(false, song);
    EXPECT_EQ(state.composer, std::string(3990, 'a'));
    EXPECT_EQ(spotify_notice()->text, "Your message is too long to add the song. Shorten it and click Share song again.");
}

TEST_F(SpotifyDomainTest, AnAnswerFromBeforeASignOutIsDropped) {
    (void)update(msg::ShareSong{});
    const std::uint64_t generation = state.pasted_images.image_generation;
    state.composer = "draft";
    answer(false, song, false, generation + 1);
    EXPECT_FALSE(state.spotify_busy);
    EXPECT_EQ(state.composer, "draft");
    EXPECT_EQ(spotify_notice(), nullptr);
}

}  // namespace
}  // namespace yurn
