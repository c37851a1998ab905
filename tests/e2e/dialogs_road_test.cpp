// The Yurn dialogs as two people use them, each in a client of their own against the fake service
// over TLS: Ann creates a Yurn, renames it and makes its join code; Bo pastes her invitation and
// joins; Ann kicks and bans him, unbans him and deletes the Yurn after typing DELETE.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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

// Clicks the last painted text equal to `text`: a dialog paints after the screen under it.
bool click_last(AppDriver& app, std::string_view text) {
    const auto bounds = app.find_last_text(text);
    if (!bounds) return false;
    app.click_at(bounds->center());
    return true;
}

// Clicks into the text field whose placeholder or value is painted as `text`, near its start (a
// placeholder is painted as wide as the field allows).
bool click_field(AppDriver& app, std::string_view text) {
    const auto bounds = app.find_last_text(text);
    if (!bounds) return false;
    app.click_at(ui::Point{bounds->x + 2, bounds->y + bounds->height / 2});
    return true;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// One person's client: its own data folder, credential store and browser.
struct Person {
    test::TempDir home;
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
};

struct DialogsRoad : ::testing::Test {
    FakeService service{FakeService::Tls::On};
    Person ann;
    Person bo;

    void SetUp() override {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_yurn("ya", "Ann's den", "u1");
        service.add_yurn("yb", "Bo's place", "u2");
    }

    HttpClientOptions client_options() const {
        HttpClientOptions options;
        options.trusted_ca_file = service.ca_file();
        return options;
    }

    // The browser continues as `name` on the sign-in page.
    BrowserOpener browser(std::string name) {
        return [options = client_options(), origin = service.origin(), name](std::string_view url) -> Status {
            auto made = HttpClient::make(options);
            if (!made.ok()) return fail(made.error());
            HttpClient client = std::move(made).value();
            HttpRequest visit;
            visit.url = std::string(url);
            const std::optional<std::string> action = test::sign_in_page_action(client.send(visit).body, name);
            if (!action) return fail("the sign-in page offers no " + name);
            HttpRequest choose;
            choose.method = "POST";
            choose.url = origin + *action;
            if (client.send(choose).status != 200) return fail("continuing was refused");
            return {};
        };
    }

    BootEnvironment environment(Person& person, std::string name) {
        BootEnvironment env;
        env.data_folder = DataFolder{person.home.path(), ""};
        env.origin_text = service.origin();
        env.api_worker.credentials = person.credentials;
        env.api_worker.client_options = client_options();
        env.api_worker.open_browser = browser(std::move(name));
        return env;
    }

    static void sign_in(AppDriver& app, std::string_view first_yurn) {
        ASSERT_TRUE(app.wait_until([&] { return app.find_text("Continue with Google").has_value(); }))
            << joined(app.texts());
        ASSERT_TRUE(app.click_text("Continue with Google"));
        ASSERT_TRUE(app.wait_until([&] { return app.find_text(first_yurn).has_value(); })) << joined(app.texts());
    }

    // The id the service gave the Yurn named `name`, once a client has opened its chat.
    std::optional<std::string> yurn_id_named(const std::string& name) const {
        for (const auto& request : service.requests()) {
            const std::string prefix = "/v1/yurns/yurn-";
            if (!request.path.starts_with(prefix)) continue;
            const std::string id = request.path.substr(10, request.path.find('/', 10) - 10);
            if (auto yurn = service.yurn(id); yurn && yurn->name == name) return id;
        }
        return std::nullopt;
    }

    static void close(AppDriver& app) {
        app.request_close();
        ASSERT_TRUE(app.wait_until([&] { return app.exited(); }, 10s)) << joined(app.texts());
    }
};

TEST_F(DialogsRoad, CreateRenameInviteJoinKickBanUnbanAndDelete) {
    AppDriver first{environment(ann, "Ann")};
    sign_in(first, "Ann's den");

    // New: the dialog opens over the main screen; Enter in the name creates the Yurn and closes it.
    ASSERT_TRUE(first.click_text("New"));
    ASSERT_TRUE(first.wait_until([&] { return first.shows("Create a Yurn"); })) << joined(first.texts());
    ASSERT_TRUE(click_field(first, "Yurn name"));
    first.type("  Dune club ");
    first.key(ui::NamedKey::Enter);
    EXPECT_FALSE(first.shows("Create a Yurn"));
    ASSERT_TRUE(first.wait_until([&] { return first.find_text("Dune club").has_value(); })) << joined(first.texts());

    // Selecting it opens its chat; a click on the selected card opens its settings.
    ASSERT_TRUE(first.click_text("Dune club"));
    std::optional<std::string> id;
    ASSERT_TRUE(first.wait_until([&] { return (id = yurn_id_named("Dune club")).has_value(); }));
    ASSERT_TRUE(first.click_text("Dune club"));
    ASSERT_TRUE(first.wait_until([&] { return first.shows("Yurn settings") && first.shows("Save name"); }))
        << joined(first.texts());

    // The owner's dialog loads the share code and the bans first; until then its actions wait.
    ASSERT_TRUE(first.click_text("Members"));
    ASSERT_TRUE(first.wait_until([&] { return first.shows("No banned members."); })) << joined(first.texts());
    ASSERT_TRUE(first.click_text("General"));
    ASSERT_TRUE(first.wait_until([&] { return first.find_text("Save name").has_value(); }));

    // Rename: the name field is painted after the sidebar card of the same name.
    ASSERT_TRUE(click_field(first, "Dune club"));
    first.key(ui::NamedKey::None, "a", ui::Modifiers{.control = true});
    first.type("Dune readers");
    ASSERT_TRUE(first.click_text("Save name"));
    ASSERT_TRUE(first.wait_until([&] { return first.shows("Yurn renamed."); })) << joined(first.texts());
    EXPECT_EQ(service.yurn(*id)->name, "Dune readers");
    EXPECT_TRUE(first.wait_until([&] { return first.find_text("Dune readers").has_value(); }));

    // Invite: the Yurn has no share code yet; Advanced offers to make one, after a question.
    ASSERT_TRUE(first.click_text("Invite"));
    ASSERT_TRUE(first.wait_until([&] { return first.shows("This invite is disabled. Reset it under Advanced to invite friends."); }))
        << joined(first.texts());
    ASSERT_TRUE(first.click_text("Advanced \u25be"));
    ASSERT_TRUE(first.wait_until([&] { return first.find_text("Reset invite code").has_value(); }));
    ASSERT_TRUE(first.click_text("Reset invite code"));
    ASSERT_TRUE(first.wait_until([&] { return first.find_text("Reset code").has_value(); }));
    ASSERT_TRUE(first.click_text("Reset code"));
    ASSERT_TRUE(first.wait_until([&] { return first.find_text("Copy invite").has_value(); })) << joined(first.texts());
    ASSERT_TRUE(service.yurn(*id)->share_code_id);
    ASSERT_TRUE(first.click_text("Copy invite"));
    ASSERT_TRUE(first.platform().clipboard_text);
    const std::string invitation = *first.platform().clipboard_text;
    EXPECT_TRUE(invitation.starts_with("Join my Yurn, Dune readers.")) << invitation;

    // Bo pastes the whole invitation into the Join dialog of his own client: only the code stays.
    AppDriver second{environment(bo, "Bo")};
    sign_in(second, "Bo's place");
    ASSERT_TRUE(second.click_text("Join Yurn"));
    ASSERT_TRUE(second.wait_until([&] { return second.shows("Enter a private Yurn code"); }));
    ASSERT_TRUE(click_field(second, "Enter or paste private Yurn code"));
    second.platform().clipboard_text = invitation;
    second.key(ui::NamedKey::None, "v", ui::Modifiers{.control = true});
    const std::string code = invitation.substr(invitation.rfind(' ') + 1);
    ASSERT_TRUE(second.wait_until([&] { return second.find_text(code).has_value(); })) << joined(second.texts());
    second.key(ui::NamedKey::Enter);
    ASSERT_TRUE(second.wait_until([&] { return second.find_text("Dune readers").has_value(); })) << joined(second.texts());
    EXPECT_FALSE(second.shows("Enter a private Yurn code")) << "a successful join closes the dialog";
    EXPECT_TRUE(contains(service.yurn(*id)->member_ids, "u2"));

    // Ann's roster follows once the room has news; the owner may kick and ban Bo, each asked first.
    service.add_message(*id, "u2", "hello");
    ASSERT_TRUE(first.click_text("Members"));
    ASSERT_TRUE(first.wait_until([&] { return first.find_text("Bo").has_value() && first.find_text("Kick"); }))
        << joined(first.texts());
    ASSERT_TRUE(first.click_text("Kick"));
    ASSERT_TRUE(first.wait_until([&] { return first.shows("Kick Bo?"); }));
    ASSERT_TRUE(first.click_text("Confirm"));
    ASSERT_TRUE(first.wait_until([&] { return first.shows("Updated."); })) << joined(first.texts());
    EXPECT_FALSE(contains(service.yurn(*id)->member_ids, "u2"));

    // The roster has not heard yet, so Bo is still listed: ban him too.
    ASSERT_TRUE(first.wait_until([&] { return first.find_text("Ban").has_value(); }));
    ASSERT_TRUE(first.click_text("Ban"));
    ASSERT_TRUE(first.wait_until([&] { return first.shows("Ban Bo?"); }));
    ASSERT_TRUE(first.click_text("Confirm"));
    ASSERT_TRUE(first.wait_until([&] { return first.find_text("Unban").has_value(); })) << joined(first.texts());
    EXPECT_TRUE(contains(service.yurn(*id)->banned_ids, "u2"));
    ASSERT_TRUE(first.click_text("Unban"));
    ASSERT_TRUE(first.wait_until([&] { return first.shows("No banned members."); })) << joined(first.texts());
    EXPECT_FALSE(contains(service.yurn(*id)->banned_ids, "u2"));

    // Delete: the card asks for DELETE; a double click on its button sends one request.
    ASSERT_TRUE(first.click_text("General"));
    ASSERT_TRUE(first.wait_until([&] { return first.find_text("Save name").has_value(); }));
    ASSERT_TRUE(click_last(first, "Delete Yurn")) << "the button, below the heading of the same words";
    ASSERT_TRUE(first.wait_until([&] { return first.find_text("Type DELETE").has_value(); })) << joined(first.texts());
    ASSERT_TRUE(click_field(first, "Type DELETE"));
    first.type("DELETE");
    ASSERT_TRUE(first.wait_until([&] { return first.find_text("DELETE").has_value(); }));
    const auto button = first.find_last_text("Delete Yurn");
    ASSERT_TRUE(button);
    first.click_at(button->center());
    first.click_at(button->center());  // the second click of a double click finds the deletion under way
    ASSERT_TRUE(first.wait_until([&] { return !service.yurn(*id).has_value(); }));
    ASSERT_TRUE(first.wait_until([&] { return first.shows("Yurn deleted."); })) << joined(first.texts());
    EXPECT_EQ(service.requests("DELETE", "/v1/yurns/" + *id).size(), 1u);
    EXPECT_FALSE(first.find_text("Dune readers"));
    EXPECT_FALSE(first.shows("Delete Yurn")) << "the dialogs closed";

    close(second);
    close(first);
}

}  // namespace
}  // namespace yurn
