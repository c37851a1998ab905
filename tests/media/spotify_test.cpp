#include "media/spotify.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/loopback_callback.hpp"
#include "support/fake_service/spotify_routes.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::FakeService;

constexpr const char* client_id = "0123456789abcdef0123456789ABCDEF";
const std::string key = spotify_credential_key("https://yurn.example", "u-1");
const std::string link = "https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC";

HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

// The user's browser: it asks the fake authorisation page, which agrees at once, and follows its
// redirect to the loopback callback, as a browser would; `meddle` may change the callback first.
class SpotifyTest : public ::testing::Test {
public:
    SpotifyTest() {
        options.endpoints.authorize = service.url(std::string(test::fake_spotify_authorize_path).substr(1));
        options.endpoints.token = service.url(std::string(test::fake_spotify_token_path).substr(1));
        options.endpoints.currently_playing = service.url(std::string(test::fake_spotify_playing_path).substr(1));
        options.client.trusted_ca_file = service.ca_file();
        options.secrets = store;
        options.callback_port = 0;
        options.open_browser = [this](std::string_view url) -> Status {
            ++browser_opened;
            browsers.emplace_back([this, url = std::string(url)] { browse(url); });
            return {};
        };
    }
    ~SpotifyTest() override {
        for (std::thread& t : browsers) t.join();
    }

    SpotifyAnswer share() { return run_spotify_request(client_id, key, false, options); }

    void browse(const std::string& url) {
        HttpClientOptions trusted;
        trusted.trusted_ca_file = service.ca_file();
        Result<HttpClient> client = HttpClient::make(trusted);
        const HttpResponse page = client->send(get(url));
        const std::optional<std::string_view> location = page.header("Location");
        if (!location) return;
        std::string callback(*location);
        if (meddle) callback = meddle(callback);
        const HttpResponse answer = client->send(get(callback));
        std::lock_guard lock(mutex);
        callback_url = callback;
        callback_status = answer.status;
        callback_body = answer.body;
        // A second visit of the same address after the answer: nobody listens any more.
        second_visit = client->send(get(callback)).failure;
    }

    std::optional<std::string> stored() const {
        auto found = store->entries.find(spotify_credential_target(key));
        return found == store->entries.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

    FakeService service{FakeService::Tls::On};
    test::FakeSpotify spotify{service, client_id};
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    SpotifyOptions options;
    std::function<std::string(std::string)> meddle;
    std::vector<std::thread> browsers;
    int browser_opened = 0;
    std::mutex mutex;
    std::string callback_url;
    unsigned callback_status = 0;
    std::string callback_body;
    HttpFailure second_visit = HttpFailure::None;
};

TEST_F(SpotifyTest, FirstShareSignsInThroughTheBrowserAndKeepsOnlyTheRefreshToken) {
    EXPECT_EQ(share(), (SpotifyAnswer{false, link}));
    for (std::thread& t : browsers) t.join();
    browsers.clear();
    EXPECT_EQ(browser_opened, 1);
    EXPECT_EQ(spotify.sign_ins(), 1u);
    EXPECT_EQ(callback_status, 200u);
    EXPECT_NE(callback_body.find("Spotify is connected"), std::string::npos);
    EXPECT_TRUE(callback_url.find(std::string(spotify_callback_path)) != std::string::npos) << callback_url;
    EXPECT_EQ(second_visit, HttpFailure::NoAnswer);
    ASSERT_TRUE(stored());
    EXPECT_TRUE(stored()->starts_with("refresh-"));

    // Later shares renew the connection without the browser.
    spotify.play("0VjIjW4GlUZAMYd2vXMi3b");
    EXPECT_EQ(share(), (SpotifyAnswer{false, "https://open.spotify.com/track/0VjIjW4GlUZAMYd2vXMi3b"}));
    EXPECT_EQ(browser_opened, 1);
    // A rotated refresh token replaces the kept one.
    spotify.rotate_refresh_tokens(true);
    const std::string before = *stored();
    EXPECT_FALSE(share().failed);
    EXPECT_NE(*stored(), before);
    // A connection removed on Spotify's side signs in again.
    spotify.revoke_refresh_tokens();
    EXPECT_EQ(share(), (SpotifyAnswer{false, "https://open.spotify.com/track/0VjIjW4GlUZAMYd2vXMi3b"}));
    EXPECT_EQ(browser_opened, 2);
    EXPECT_EQ(spotify.sign_ins(), 2u);
}

TEST_F(SpotifyTest, WhatPlaysDecidesTheAnswer) {
    struct Case {
        std::optional<std::string> id;
        std::string type;
        SpotifyAnswer answer;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "track", {true, std::string(spotify_nothing_playing_text)}},
        {"6rqhFgbbKwnb9MLmUQDhG6", "episode", {true, std::string(spotify_not_a_song_text)}},
        {"../../evil", "track", {true, std::string(spotify_not_a_song_text)}},
        {"6rqhFgbbKwnb9MLmUQDhG6", "track", {false, "https://open.spotify.com/track/6rqhFgbbKwnb9MLmUQDhG6"}},
    };
    for (const Case& c : cases) {
        spotify.play(c.id, c.type);
        EXPECT_EQ(share(), c.answer) << c.id.value_or("nothing") << " " << c.type;
    }
}

TEST_F(SpotifyTest, ACallbackWithAnotherStateIsRefused) {
    meddle = [](std::string url) {
        const std::size_t at = url.find("state=");
        return url.substr(0, at) + "state=forged";
    };
    EXPECT_EQ(share(), (SpotifyAnswer{true, std::string(spotify_wrong_state_text)}));
    for (std::thread& t : browsers) t.join();
    browsers.clear();
    EXPECT_EQ(callback_status, 400u);
    EXPECT_FALSE(stored());
}

TEST_F(SpotifyTest, SignInFailuresAreSentences) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"the store refuses the refresh token", [&] { store->fail_write = true; }, std::string(spotify_keep_failed_text)},
        {"the store cannot be read", [&] { store->fail_read = true; }, std::string(spotify_read_failed_text)},
        {"no browser", [&] { options.open_browser = [](std::string_view) -> Status { return fail(std::string("no")); }; },
         std::string(spotify_browser_failed_text)},
        {"nobody comes back",
         [&] {
             options.open_browser = [](std::string_view) -> Status { return {}; };
             options.sign_in_timeout = 300ms;
         },
         std::string(spotify_sign_in_timeout_text)},
        {"the user says no", [&] { meddle = [](std::string url) { return url.replace(url.find("code="), 5, "error=access_denied&x="); }; },
         std::string(spotify_denied_text)},
    };
    const SpotifyOptions original = options;
    for (const Case& c : cases) {
        *store = MemoryCredentialStore{};
        options = original;
        meddle = nullptr;
        c.arrange();
        EXPECT_EQ(share(), (SpotifyAnswer{true, c.text})) << c.name;
        for (std::thread& t : browsers) t.join();
        browsers.clear();
        EXPECT_FALSE(stored()) << c.name;
    }
}

TEST_F(SpotifyTest, NoNetworkIsSaidAsSuch) {
    store->entries[spotify_credential_target(key)] = "refresh-kept";
    auto gone = std::make_unique<FakeService>(FakeService::Tls::On);
    const std::string closed = gone->url("token");
    gone.reset();
    options.endpoints.token = closed;
    EXPECT_EQ(share(), (SpotifyAnswer{true, std::string(spotify_unreachable_text)}));
    // The kept connection stays for the next try.
    EXPECT_EQ(stored(), "refresh-kept");
}

TEST_F(SpotifyTest, DisconnectRemovesTheKeptConnection) {
    store->entries[spotify_credential_target(key)] = "refresh-kept";
    store->entries["org.yurn.desktop/other"] = "stays";
    store->fail_erase = true;
    EXPECT_EQ(run_spotify_request(client_id, key, true, options),
              (SpotifyAnswer{true, "Could not remove Spotify connection. Unlock your credential store and retry."}));
    store->fail_erase = false;
    EXPECT_EQ(run_spotify_request(client_id, key, true, options),
              (SpotifyAnswer{false, "Spotify disconnected from this Yurn account on this device."}));
    EXPECT_FALSE(stored());
    EXPECT_EQ(store->entries.size(), 1u);
    EXPECT_EQ(browser_opened, 0);
}

TEST(SpotifyClientId, TheVariableOrTheBuiltInOne) {
    EXPECT_EQ(*spotify_client_id(std::nullopt), builtin_spotify_client_id);
    EXPECT_EQ(*spotify_client_id(std::string_view(" \t")), builtin_spotify_client_id);
    EXPECT_EQ(*spotify_client_id(std::string_view(client_id)), client_id);
    for (const char* bad : {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdefa",
                            "0123456789abcdef0123456789abcdeg", " 0123456789abcdef0123456789abcde"}) {
        Result<std::string> id = spotify_client_id(std::string_view(bad));
        ASSERT_FALSE(id) << bad;
        EXPECT_EQ(id.error(), spotify_not_configured_text);
    }
    EXPECT_EQ(builtin_spotify_client_id.size(), 32u);
}

TEST(SpotifyCredentialKey, NamesOneAccountOnOneService) {
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(key, spotify_credential_key("https://yurn.example", "u-1"));
    EXPECT_NE(key, spotify_credential_key("https://yurn.example", "u-2"));
    EXPECT_NE(key, spotify_credential_key("https://other.example", "u-1"));
}

TEST(LoopbackQuery, DecodesParameters) {
    const auto p = parse_query_parameters("code=a%2Fb&state=x+y&state=second&bad=%zz&=none&flag");
    EXPECT_EQ(p.at("code"), "a/b");
    EXPECT_EQ(p.at("state"), "x y");
    EXPECT_EQ(p.at("bad"), "%zz");
    EXPECT_EQ(p.at("flag"), "");
    EXPECT_FALSE(p.contains(""));
}

}  // namespace
}  // namespace yurn
