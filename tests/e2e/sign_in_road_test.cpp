// The first road of the product, as a person takes it: start signed out, sign in through the
// browser, see the Yurns, switch to another, see who is present, close. The program runs whole (its
// API worker on its own thread) on the fake platform against the fake service over TLS.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "service/http_client.hpp"
#include "support/app_driver.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "toolkit/testing.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::AppDriver;
using test::FakeService;

// Every text shown, for failure messages.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += "[" + t + "] ";
    return out;
}

const char* shots_folder() {
    const char* folder = std::getenv("YURN_ROAD_SHOTS");
    return folder != nullptr && *folder != '\0' ? folder : nullptr;
}

// Painting into images wants the offscreen event loop object, one for the whole test program.
class PaintingEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        if (shots_folder() == nullptr) return;
        app_ = std::make_unique<ui::testing::OffscreenApp>();
        const Status fonts = ui::testing::OffscreenApp::load_noto_sans();
        ASSERT_TRUE(fonts.ok()) << fonts.error();
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<ui::testing::OffscreenApp> app_;
};
[[maybe_unused]] auto* const painting = ::testing::AddGlobalTestEnvironment(new PaintingEnvironment);

// With YURN_ROAD_SHOTS naming a folder, the window as it is now goes there as <name>.png, for a
// person to look at.
void shot(AppDriver& app, const std::string& name) {
    const char* folder = shots_folder();
    if (folder == nullptr) return;
    const Status saved = app.save_png(std::string(folder) + "/" + name + ".png");
    EXPECT_TRUE(saved.ok()) << saved.error();
}

struct SignInRoad : ::testing::Test {
    FakeService service{FakeService::Tls::On};
    test::TempDir home;
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<std::atomic<int>> browser_visits = std::make_shared<std::atomic<int>>(0);

    void SetUp() override {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_user("u3", "Cy");
        service.add_yurn("ya", "Ann's den", "u1");
        service.add_yurn("yb", "Bo's place", "u2", {"u1"});
        service.add_yurn("yc", "Cy's corner", "u3", {"u1", "u2"});
    }

    HttpClientOptions client_options() const {
        HttpClientOptions options;
        options.trusted_ca_file = service.ca_file();
        return options;
    }

    // The person's browser: opens the sign-in page and continues as Ann. Runs on the worker's thread.
    BrowserOpener browser() {
        return [options = client_options(), origin = service.origin(), visits = browser_visits](std::string_view url) -> Status {
            ++*visits;
            auto made = HttpClient::make(options);
            if (!made.ok()) return fail(made.error());
            HttpClient client = std::move(made).value();
            HttpRequest visit;
            visit.url = std::string(url);
            const HttpResponse page = client.send(visit);
            const std::optional<std::string> action = test::sign_in_page_action(page.body, "Ann");
            if (!action) return fail("the sign-in page offers no Ann: " + page.body);
            HttpRequest choose;
            choose.method = "POST";
            choose.url = origin + *action;
            if (client.send(choose).status != 200) return fail("continuing as Ann was refused");
            return {};
        };
    }

    BootEnvironment environment() {
        BootEnvironment env;
        env.data_folder = DataFolder{home.path(), ""};
        env.origin_text = service.origin();
        env.api_worker.credentials = credentials;
        env.api_worker.client_options = client_options();
        env.api_worker.open_browser = browser();
        return env;
    }

    // The list of the sidebar is there once every Yurn's name is.
    static bool shows_all_yurns(AppDriver& app) {
        return app.find_text("Ann's den") && app.find_text("Bo's place") && app.find_text("Cy's corner");
    }

    // Closes the window and lets the program end.
    static void close(AppDriver& app) {
        app.request_close();
        EXPECT_TRUE(app.shows("Closing Yurn\u2026")) << joined(app.texts());
        shot(app, "road-closing");
        ASSERT_TRUE(app.wait_until([&] { return app.exited(); }, 10s)) << joined(app.texts());
        ASSERT_TRUE(app.exit_status());
        EXPECT_EQ(*app.exit_status(), 0);
    }

    // Signs in through the browser from a fresh start and waits for the Yurn list.
    void sign_in(AppDriver& app) {
        ASSERT_TRUE(app.wait_until([&] { return app.find_text("Continue with Google").has_value(); }))
            << joined(app.texts());
        shot(app, "road-sign-in");
        ASSERT_TRUE(app.click_text("Continue with Google"));
        ASSERT_TRUE(app.wait_until([&] { return shows_all_yurns(app); })) << joined(app.texts());
    }
};

TEST_F(SignInRoad, SignInSeeTheYurnsSwitchSeePresenceAndClose) {
    AppDriver app{environment()};
    ASSERT_FALSE(app.runtime().failure()) << *app.runtime().failure();

    // At first the saved login is looked for: the busy card, no sign-in button yet.
    EXPECT_FALSE(app.shows("Continue with Google")) << joined(app.texts());
    EXPECT_FALSE(app.shows("Ann's den"));

    sign_in(app);
    EXPECT_EQ(*browser_visits, 1);
    EXPECT_FALSE(app.shows("Continue with Google"));
    EXPECT_FALSE(credentials->entries.empty()) << "the login was not saved";

    // The first Yurn is selected after sign-in, with its chat open.
    test::FakeStream ann_chat = service.stream("/v1/yurns/ya/events");
    test::FakeStream bo_chat = service.stream("/v1/yurns/yb/events");
    ASSERT_TRUE(app.wait_until([&] { return ann_chat.open_connections() == 1; })) << joined(app.texts());
    EXPECT_EQ(bo_chat.accepted(), 0u);

    // Another Yurn's card: it becomes the selected one, its chat opens and the first one's closes.
    ASSERT_TRUE(app.click_text("Bo's place"));
    ASSERT_TRUE(app.wait_until([&] { return bo_chat.open_connections() == 1 && ann_chat.open_connections() == 0; }))
        << joined(app.texts());

    // Who is present comes from the presence stream, and follows its changes.
    service.set_presence_people("yb", std::vector<test::FakePerson>{{"u2", "Bo", "active"}, {"u3", "Cy", "away"}});
    ASSERT_TRUE(app.wait_until([&] { return app.find_tooltip("Bo \u00b7 Active") && app.find_tooltip("Cy \u00b7 Away"); }))
        << joined(app.texts());
    shot(app, "road-presence");
    service.set_presence_people("yb", std::vector<test::FakePerson>{});
    ASSERT_TRUE(app.wait_until([&] { return app.shows("No one here"); })) << joined(app.texts());
    EXPECT_FALSE(app.find_tooltip("Cy \u00b7 Away"));
    shot(app, "road-main");

    close(app);
}

TEST_F(SignInRoad, TheNextStartRestoresTheSavedLoginAndTheLastYurnWithoutTheBrowser) {
    test::FakeStream cy_chat = service.stream("/v1/yurns/yc/events");
    {
        AppDriver first{environment()};
        sign_in(first);
        ASSERT_TRUE(first.click_text("Cy's corner"));
        ASSERT_TRUE(first.wait_until([&] { return cy_chat.open_connections() == 1; })) << joined(first.texts());
        close(first);
    }
    ASSERT_EQ(*browser_visits, 1);
    ASSERT_TRUE(cy_chat.wait_for_open(0, 10s));

    AppDriver again{environment()};
    bool asked_to_sign_in = false;
    ASSERT_TRUE(again.wait_until([&] {
        asked_to_sign_in = asked_to_sign_in || again.shows("Continue with Google");
        return shows_all_yurns(again);
    })) << joined(again.texts());
    EXPECT_FALSE(asked_to_sign_in);
    EXPECT_EQ(*browser_visits, 1);
    // The Yurn open at the end of the last run is the one selected again.
    EXPECT_TRUE(again.wait_until([&] { return cy_chat.open_connections() == 1; })) << joined(again.texts());
    close(again);
}

// Standard error of the whole process goes to a file while this lives.
class StderrToFile {
public:
    explicit StderrToFile(const std::filesystem::path& file) : saved_(::dup(STDERR_FILENO)) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
    }
    ~StderrToFile() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    int saved_;
};

// Every access and refresh token that went over the wire: bearer headers and refresh bodies.
std::vector<std::string> tokens_sent(const FakeService& service) {
    std::vector<std::string> tokens;
    auto add = [&](std::string token) {
        if (!token.empty() && std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(token);
    };
    for (const test::RecordedRequest& r : service.requests()) {
        if (auto bearer = r.header("Authorization"); bearer && bearer->starts_with("Bearer ")) add(bearer->substr(7));
        if (r.path == "/v1/auth/refresh" || r.path == "/v1/auth/logout") {
            const auto body = nlohmann::json::parse(r.body, nullptr, false);
            if (body.is_object() && body.contains("refreshToken") && body["refreshToken"].is_string())
                add(body["refreshToken"].get<std::string>());
        }
    }
    return tokens;
}

TEST_F(SignInRoad, NoTokenReachesStandardErrorTheWindowOrAnyFileAfterASignInAndARenewal) {
    // The first check finds the new token refused, so the session is renewed at once.
    service.on("GET", "/v1/me").respond(401).once();
    test::TempDir elsewhere;
    const std::filesystem::path errors = elsewhere / "stderr.txt";
    std::vector<std::string> shown;
    {
        StderrToFile capture(errors);
        AppDriver app{environment()};
        sign_in(app);
        ASSERT_EQ(service.requests("POST", "/v1/auth/refresh").size(), 1u) << "no renewal happened";
        shown = app.texts();
        for (const test::ShownText& t : app.painted_texts()) shown.push_back(t.content);
        close(app);
    }

    const std::vector<std::string> tokens = tokens_sent(service);
    // The first access and refresh tokens, and the renewed access token at least.
    ASSERT_GE(tokens.size(), 3u);
    std::vector<std::pair<std::string, std::string>> places{{"standard error", test::read_file(errors)}};
    for (const std::string& text : shown) places.emplace_back("the window", text);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        if (entry.is_regular_file()) places.emplace_back(entry.path().string(), test::read_file(entry.path()));
    ASSERT_GT(places.size(), 2u);
    for (const std::string& token : tokens)
        for (const auto& [where, text] : places) EXPECT_EQ(text.find(token), std::string::npos) << "a token in " << where;
}

}  // namespace
}  // namespace yurn
