// The chat road: read a Yurn's history, write and send, see the message once; messages written
// while the live chat is down wait in the outbox and arrive once; a restart between queueing and
// delivery sends nothing twice. The program runs whole on the fake platform against the fake
// service over TLS.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store.hpp"
#include "service/http_client.hpp"
#include "support/app_driver.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::AppDriver;
using test::FakeService;

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += "[" + t + "] ";
    return out;
}
std::string joined(AppDriver& app) { return joined(app.texts()) + "/ " + joined(app.rich_texts()); }

struct ChatRoad : ::testing::Test {
    FakeService service{FakeService::Tls::On};
    test::TempDir home;
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();

    void SetUp() override {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_yurn("yb", "Bo's place", "u2", {"u1"});
        service.add_message("yb", "u2", "Welcome to my place");
        service.add_message("yb", "u2", "Snacks are in the kitchen");
    }

    HttpClientOptions client_options() const {
        HttpClientOptions options;
        options.trusted_ca_file = service.ca_file();
        return options;
    }

    BrowserOpener browser() {
        return [options = client_options(), origin = service.origin()](std::string_view url) -> Status {
            auto made = HttpClient::make(options);
            if (!made.ok()) return fail(made.error());
            HttpClient client = std::move(made).value();
            HttpRequest visit;
            visit.url = std::string(url);
            const HttpResponse page = client.send(visit);
            const std::optional<std::string> action = test::sign_in_page_action(page.body, "Ann");
            if (!action) return fail("the sign-in page offers no Ann");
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

    // The service's copies of a body.
    std::size_t delivered(std::string_view body) const {
        const auto all = service.messages("yb");
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const test::FakeMessage& m) { return m.body == body; }));
    }

    static void open_history(AppDriver& app) {
        // A fresh start signs in; a restart finds the saved login.
        ASSERT_TRUE(app.wait_until([&] { return app.shows("Bo's place") || app.find_text("Continue with Google"); }))
            << joined(app);
        if (!app.shows("Bo's place")) {
            ASSERT_TRUE(app.click_text("Continue with Google"));
        }
        ASSERT_TRUE(app.wait_until([&] { return app.shows_rich_text("Welcome to my place"); }))
            << joined(app);
    }

    static void send(AppDriver& app, std::string_view text) {
        // The composer empties once the worker has taken the last message.
        std::optional<ui::Rectangle> input;
        ASSERT_TRUE(app.wait_until([&] { return (input = app.find_text("Message, link, paste or drop an image\u2026")).has_value(); }))
            << joined(app);
        // An input's text runs unbounded to the right: click near its start.
        app.click_at({input->x + 8, input->y + input->height / 2});
        app.type_text(text);
        app.press_key(ui::NamedKey::Enter);
    }

    static void close(AppDriver& app) {
        app.request_close();
        ASSERT_TRUE(app.wait_until([&] { return app.exited(); }, 10s)) << joined(app);
    }
};

TEST_F(ChatRoad, ReadTheHistorySendAndSeeTheMessageOnce) {
    AppDriver app{environment()};
    open_history(app);
    EXPECT_TRUE(app.shows_rich_text("Snacks are in the kitchen"));
    EXPECT_TRUE(app.shows("Bo"));

    send(app, "Hello from Ann");
    ASSERT_TRUE(app.wait_until([&] { return delivered("Hello from Ann") == 1 && !app.shows("You \u00b7 queued"); }))
        << joined(app);
    ASSERT_TRUE(app.wait_until([&] { return app.shows_rich_text("Hello from Ann"); })) << joined(app);
    for (int i = 0; i < 20; ++i) app.pump();
    EXPECT_EQ(delivered("Hello from Ann"), 1u);
    close(app);
}

TEST_F(ChatRoad, MessagesWrittenWhileTheChatIsDownArriveOnce) {
    AppDriver app{environment()};
    open_history(app);
    test::FakeStream events = service.stream("/v1/yurns/yb/events");
    ASSERT_TRUE(app.wait_until([&] { return events.open_connections() == 1; }));

    // The stream goes away and the messages route with it, so nothing can be delivered.
    service.on("POST", "/v1/yurns/yb/messages").respond(503);
    events.refuse(503);
    events.drop();
    ASSERT_TRUE(app.wait_until([&] { return app.shows("Chat is offline") || app.shows_containing("Disconnected"); }))
        << joined(app);
    send(app, "first while offline");
    send(app, "second while offline");
    ASSERT_TRUE(app.wait_until([&] { return app.shows("2 messages queued"); })) << joined(app);

    service.reset("POST", "/v1/yurns/yb/messages");
    events.accept();
    ASSERT_TRUE(app.wait_until([&] {
        return delivered("first while offline") == 1 && delivered("second while offline") == 1 &&
               !app.shows_containing("messages queued");
    }, 60s)) << joined(app);
    for (int i = 0; i < 20; ++i) app.pump();
    EXPECT_EQ(delivered("first while offline"), 1u);
    EXPECT_EQ(delivered("second while offline"), 1u);
    close(app);
}

TEST_F(ChatRoad, ARestartBetweenQueueingAndDeliverySendsNothingTwice) {
    {
        AppDriver app{environment()};
        open_history(app);
        service.on("POST", "/v1/yurns/yb/messages").respond(503);
        send(app, "kept across a restart");
        ASSERT_TRUE(app.wait_until([&] { return app.shows("1 messages queued"); })) << joined(app);
        close(app);
    }
    EXPECT_EQ(delivered("kept across a restart"), 0u);
    service.reset("POST", "/v1/yurns/yb/messages");

    AppDriver again{environment()};
    open_history(again);
    ASSERT_TRUE(again.wait_until([&] {
        return delivered("kept across a restart") == 1 && !again.shows_containing("messages queued");
    }, 60s)) << joined(again);
    for (int i = 0; i < 20; ++i) again.pump();
    EXPECT_EQ(delivered("kept across a restart"), 1u);
    close(again);
}

}  // namespace
}  // namespace yurn
