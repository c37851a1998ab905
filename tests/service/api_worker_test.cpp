// The API worker loop against the fake service over TLS, with an in-memory credential store and a
// manual clock: saved-login restore, browser sign-in, the session check and its timing, cancel,
// sign-out with revocation, and the thread start.

#include "service/api_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/auth/session.hpp"
#include "service/auth/storage.hpp"
#include "service/image_queue.hpp"
#include "service/yurn_commands.hpp"
#include "service/service_fixtures.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using test::a_session;
using test::origin_of;
using test::trusting_options;

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeService;
using test::RecordedRequest;

constexpr std::int64_t kNow = 1'700'000'000'000;
const std::string kYurnsAnswer = R"({"yurns":[{"id":"y1","name":"One","owner":true}]})";

std::string session_json(const Session& s) { return write_session(s); }

// A short description of an event, for failure messages.
std::string describe(const ApiEvent& event) {
    return std::visit(
        [&](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            std::string text = "#" + std::to_string(event.index());
            if constexpr (requires { e.sentence; }) text += " \"" + e.sentence + "\"";
            if constexpr (std::is_same_v<E, SignedIn>) text += " SignedIn(" + e.user.id + ")";
            return text;
        },
        event);
}

// The in-memory store, with a hook run as a secret is written.
class HookedCredentials : public MemoryCredentialStore {
public:
    Status write(const std::string& target, const std::string& secret) override {
        if (on_write) on_write();
        return MemoryCredentialStore::write(target, secret);
    }
    std::function<void()> on_write;
};

class WorkerTest : public testing::Test {
protected:
    void start_worker() {
        auto command_channel = make_channel<ApiCommand>();
        auto event_channel = make_channel<ApiEvent>();
        commands.emplace(std::move(command_channel.sender));
        events.emplace(std::move(event_channel.receiver));
        auto client = HttpClient::make(client_options);
        ASSERT_TRUE(client.ok());
        worker = std::make_unique<ApiWorker>(ApiWorkerSetup{
            .origin = origin,
            .client = std::move(client).value(),
            .client_options = client_options,
            .store = store,
            .commands = std::move(command_channel.receiver),
            .events = std::move(event_channel.sender),
            .sign_out_requested = sign_out,
            .clock = &clock,
            .open_browser = opener,
            .image_runner = {},
            .data_folder = data.path(),
            .open_socket = {},
            .random = {},
        });
        worker->start();
    }

    // One pass, with `command` waiting for it.
    void command(ApiCommand command) {
        ASSERT_TRUE(commands->send(std::move(command)));
        ASSERT_TRUE(worker->run_pass());
    }
    // One pass without a command (it waits its 100 ms).
    void pass() { ASSERT_TRUE(worker->run_pass()); }

    std::vector<ApiEvent> take_events() {
        std::vector<ApiEvent> taken;
        while (auto got = events->try_recv()) taken.push_back(std::move(*got.value));
        return taken;
    }

    void expect_events(const std::vector<ApiEvent>& expected) {
        const std::vector<ApiEvent> got = take_events();
        std::string seen;
        for (const ApiEvent& e : got) seen += describe(e) + "; ";
        EXPECT_EQ(got, expected) << "got: " << seen;
    }

    void save_login(const Session& s = a_session()) { ASSERT_TRUE(persist_session(store, s).stored); }

    void profile_and_list_answer() {
        service.on("GET", "/v1/me").respond(200, R"({"id":"u1","name":"Ann"})");
        service.on("GET", "/v1/yurns").respond(200, kYurnsAnswer);
    }

    SignedIn signed_in_ann(std::string notice = "") {
        return SignedIn{User{"u1", "Ann"}, {Yurn{"y1", "One", true}}, std::move(notice)};
    }

    void start_answers(std::int64_t expires_in_ms = 600'000) {
        service.on("POST", "/v1/auth/google/start")
            .respond(201, json{{"flow_id", "f1"},
                               {"browser_url", service.url("v1/auth/google/browser?flow_id=f1")},
                               {"expiresAt", kNow + expires_in_ms}}
                              .dump());
    }

    std::size_t count(std::string_view method, std::string_view path) const {
        return service.requests(method, path).size();
    }

    ManualClock clock{kNow};
    FakeService service{FakeService::Tls::On, {.clock = &clock}};
    HttpClientOptions client_options = trusting_options(service);
    ServiceUrl origin = origin_of(service.origin());
    HookedCredentials credentials;
    test::TempDir data;
    SessionStore store = make_session_store(data.path(), origin.origin(), credentials);
    std::shared_ptr<std::atomic<bool>> sign_out = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> opened;
    std::function<void(std::string_view)> on_open;
    BrowserOpener opener = [this](std::string_view url) -> Status {
        opened.emplace_back(url);
        if (on_open) on_open(url);
        return {};
    };
    std::optional<Sender<ApiCommand>> commands;
    std::optional<Receiver<ApiEvent>> events;
    std::unique_ptr<ApiWorker> worker;
};

// ---- start and restore ------------------------------------------------------------------------

TEST_F(WorkerTest, WithoutASavedLoginTheFirstPassAsksToSignInAndNothingElse) {
    start_worker();
    pass();
    expect_events({SignedOut{"Sign in to Yurn with Google."}});
    pass();
    expect_events({});
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(WorkerTest, AnUnreadableSavedLoginIsReportedOnceAndTheWorkerRunsOnSignedOut) {
    test::write_file(store.selection_path, "u1");
    credentials.fail_read = true;
    start_worker();
    expect_events({SignedOut{std::string(kCredentialReadFailure)}});
    pass();
    pass();
    expect_events({});
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(WorkerTest, ASavedLoginIsConfirmedAndCheckedAgainEverySixtySeconds) {
    save_login();
    profile_and_list_answer();
    start_worker();
    pass();
    expect_events({signed_in_ann()});
    ASSERT_EQ(count("GET", "/v1/me"), 1u);
    EXPECT_EQ(service.requests("GET", "/v1/me")[0].header("Authorization"), "Bearer tok-1");

    clock.advance(59'999ms);
    pass();
    pass();
    EXPECT_EQ(count("GET", "/v1/me"), 1u);

    clock.advance(1ms);
    pass();  // the timer has passed: the next pass checks
    EXPECT_EQ(count("GET", "/v1/me"), 1u);
    pass();
    EXPECT_EQ(count("GET", "/v1/me"), 2u);
    expect_events({signed_in_ann()});
}

TEST_F(WorkerTest, CheckSessionWhileSignedOutLoadsTheSavedLoginForTheNextPass) {
    start_worker();
    pass();
    expect_events({SignedOut{"Sign in to Yurn with Google."}});

    save_login();
    profile_and_list_answer();
    command(CheckSession{});
    expect_events({});
    pass();
    expect_events({signed_in_ann()});
}

TEST_F(WorkerTest, CheckSessionWhileASignInIsPendingChecksTheSavedLoginAndTheCompletionReplacesIt) {
    Session completed = a_session();
    completed.token = "tok-2";
    completed.refresh_token = "ref-2";
    start_answers();
    service.on("POST", "/v1/auth/google/complete").respond(202).once().respond(200, session_json(completed));
    profile_and_list_answer();
    start_worker();
    pass();
    take_events();
    command(StartSignIn{});
    expect_events({SignInOpened{}});

    save_login();  // a login saved meanwhile, as by another start of the client
    command(CheckSession{});
    expect_events({});
    pass();
    expect_events({signed_in_ann()});
    ASSERT_TRUE(worker->session());
    EXPECT_EQ(worker->session()->token, "tok-1");
    EXPECT_TRUE(worker->sign_in_pending());

    clock.advance(2s);
    pass();  // 202: the poll goes on
    EXPECT_TRUE(worker->sign_in_pending());
    clock.advance(2s);
    pass();  // 200: the completed sign-in replaces the checked session
    EXPECT_FALSE(worker->sign_in_pending());
    ASSERT_TRUE(worker->session());
    EXPECT_EQ(worker->session()->token, "tok-2");
    pass();
    expect_events({signed_in_ann()});
}

TEST_F(WorkerTest, CheckSessionWithAnUnreadableStoreEndsThePassWithItsSentence) {
    start_worker();
    pass();
    take_events();
    test::write_file(store.selection_path, "u1");
    credentials.fail_read = true;
    command(CheckSession{});
    expect_events({SignedOut{std::string(kCredentialReadFailure)}});
    EXPECT_FALSE(worker->session_check_pending());
}

// ---- the session check ------------------------------------------------------------------------

TEST_F(WorkerTest, ANetworkOutageKeepsTheSession) {
    save_login();
    service.on("GET", "/v1/me").close();
    start_worker();
    pass();
    expect_events({SessionUnconfirmed{"Server unreachable. Your saved session has been retained. Retry to reconnect."}});
    EXPECT_TRUE(worker->session());
    EXPECT_EQ(credentials.entries.size(), 1u);
}

TEST_F(WorkerTest, ARefusedTokenWithoutRenewalNeedsAFreshSignInAndForgetsTheSavedLogin) {
    Session s = a_session();
    s.refresh_token.reset();
    s.refresh_expires_at.reset();
    save_login(s);
    service.on("GET", "/v1/me").respond(401);
    start_worker();
    pass();
    expect_events({SignedOut{"Session expired or revoked. Sign in again."}});
    EXPECT_FALSE(worker->session());
    EXPECT_TRUE(credentials.entries.empty());
    EXPECT_FALSE(std::filesystem::exists(store.selection_path));
}

TEST_F(WorkerTest, AFailedEraseIsCarriedIntoTheSentenceAndRetriedAtSignOut) {
    Session s = a_session(-1);  // expired, no refresh token: fresh authentication without a request
    s.refresh_token.reset();
    s.refresh_expires_at.reset();
    save_login(s);
    credentials.fail_erase = true;
    start_worker();
    pass();
    expect_events({SignedOut{"Session expired or revoked. Sign in again. " + std::string(kCredentialEraseFailure)}});
    EXPECT_TRUE(service.requests().empty());

    credentials.fail_erase = false;
    command(SignOut{});
    expect_events({SignedOut{"Signed out locally."}});
    EXPECT_TRUE(credentials.entries.empty());
}

TEST_F(WorkerTest, ASessionCloseToExpiryIsRenewedBeforeItIsValidated) {
    struct Case {
        std::int64_t expires_in_ms;
        std::size_t renewals;
    };
    for (const Case c : {Case{90'000, 1}, Case{180'000, 0}}) {
        SCOPED_TRACE(c.expires_in_ms);
        service.on("POST", "/v1/auth/refresh").respond(200, session_json(a_session()));
        profile_and_list_answer();
        const std::size_t before = count("POST", "/v1/auth/refresh");
        save_login(a_session(c.expires_in_ms));
        start_worker();
        pass();
        expect_events({signed_in_ann()});
        EXPECT_EQ(count("POST", "/v1/auth/refresh") - before, c.renewals);
    }
}

TEST_F(WorkerTest, ARefusedTokenIsRenewedOnceAndValidatedAgain) {
    Session renewed = a_session();
    renewed.token = "tok-2";
    renewed.refresh_token = "ref-2";
    struct Case {
        bool refused_again;
        ApiEvent event;
    };
    for (const Case& c :
         {Case{false, signed_in_ann()},
          Case{true, SessionUnconfirmed{"Access validation failed after renewal. Retry saved session; credentials are retained."}}}) {
        SCOPED_TRACE(c.refused_again);
        save_login();
        if (c.refused_again)
            service.on("GET", "/v1/me").respond(401);
        else
            service.on("GET", "/v1/me").respond(401).once().respond(200, R"({"id":"u1","name":"Ann"})");
        service.on("GET", "/v1/yurns").respond(200, kYurnsAnswer);
        service.on("POST", "/v1/auth/refresh").respond(200, session_json(renewed));
        const std::size_t before = count("GET", "/v1/me");
        start_worker();
        pass();
        expect_events({c.event});
        const auto profiles = service.requests("GET", "/v1/me");
        ASSERT_EQ(profiles.size() - before, 2u);
        EXPECT_EQ(profiles.back().header("Authorization"), "Bearer tok-2");
        ASSERT_TRUE(worker->session());
        EXPECT_EQ(worker->session()->token, "tok-2");
    }
}

TEST_F(WorkerTest, AConfirmedSessionIsNotAnnouncedWhileSignOutIsRequested) {
    save_login();
    profile_and_list_answer();
    *sign_out = true;
    start_worker();
    pass();
    expect_events({});
    EXPECT_EQ(count("GET", "/v1/yurns"), 1u);
}

// ---- browser sign-in --------------------------------------------------------------------------

TEST_F(WorkerTest, SignInThroughTheBrowserThenRestoreAtTheNextStart) {
    start_answers();
    service.on("POST", "/v1/auth/google/complete").respond(202).once().respond(200, session_json(a_session()));
    profile_and_list_answer();
    start_worker();
    pass();
    take_events();

    command(StartSignIn{});
    expect_events({SignInOpened{}});
    EXPECT_EQ(opened, std::vector<std::string>{service.url("v1/auth/google/browser?flow_id=f1")});
    EXPECT_TRUE(worker->sign_in_pending());

    pass();  // not two seconds yet
    EXPECT_EQ(count("POST", "/v1/auth/google/complete"), 0u);
    clock.advance(2s);
    pass();  // 202: still waiting
    EXPECT_EQ(count("POST", "/v1/auth/google/complete"), 1u);
    expect_events({});
    clock.advance(2s);
    pass();  // 200: the session is held and stored, confirmed by the next pass
    EXPECT_EQ(count("POST", "/v1/auth/google/complete"), 2u);
    EXPECT_FALSE(worker->sign_in_pending());
    EXPECT_TRUE(worker->session_check_pending());
    expect_events({});
    pass();
    expect_events({signed_in_ann()});

    // The hand-off: the completion proves the verifier behind the start's challenge.
    const json start = json::parse(service.requests("POST", "/v1/auth/google/start")[0].body);
    const json complete = json::parse(service.requests("POST", "/v1/auth/google/complete")[1].body);
    EXPECT_EQ(complete["flow_id"], "f1");
    EXPECT_EQ(handoff_challenge(complete["handoff_verifier"].get<std::string>()), start["handoff_challenge"]);
    EXPECT_FALSE(start.contains("invitation_code"));

    EXPECT_EQ(test::read_file(store.selection_path), "u1");
    ASSERT_EQ(credentials.entries.size(), 1u);

    worker.reset();
    start_worker();
    pass();
    expect_events({signed_in_ann()});
    EXPECT_EQ(count("POST", "/v1/auth/google/start"), 1u);
}

TEST_F(WorkerTest, AMemoryOnlySessionCarriesItsNotice) {
    start_answers();
    service.on("POST", "/v1/auth/google/complete").respond(200, session_json(a_session()));
    profile_and_list_answer();
    credentials.fail_write = true;
    start_worker();
    pass();
    take_events();
    command(StartSignIn{});
    clock.advance(2s);
    pass();
    pass();
    expect_events({SignInOpened{}, signed_in_ann(std::string(kCredentialWriteFailure))});
}

TEST_F(WorkerTest, ASecondStartWhileAFlowIsPendingIsIgnored) {
    start_answers();
    start_worker();
    command(StartSignIn{});
    take_events();
    command(StartSignIn{});
    expect_events({});
    EXPECT_EQ(count("POST", "/v1/auth/google/start"), 1u);
}

TEST_F(WorkerTest, StartingASignInForgetsTheHeldSessionButNotTheSavedOne) {
    save_login();
    profile_and_list_answer();
    start_answers();
    start_worker();
    pass();
    take_events();
    command(StartSignIn{});
    EXPECT_FALSE(worker->session());
    EXPECT_EQ(credentials.entries.size(), 1u);
}

TEST_F(WorkerTest, TheFlowIsGivenUpAtItsDeadline) {
    start_answers(30'000);
    service.on("POST", "/v1/auth/google/complete").respond(202);
    start_worker();
    command(StartSignIn{});
    take_events();
    clock.advance(30s);
    pass();
    expect_events({SignedOut{"Sign-in expired or lost after a server restart. Start again."}});
    EXPECT_FALSE(worker->sign_in_pending());
    clock.advance(2s);
    pass();
    EXPECT_EQ(count("POST", "/v1/auth/google/complete"), 0u);
}

TEST_F(WorkerTest, CancelDropsTheFlowAndIsAnsweredAlsoWithoutOne) {
    start_answers();
    service.on("POST", "/v1/auth/google/complete").respond(202);
    start_worker();
    command(StartSignIn{});
    take_events();
    *sign_out = true;
    command(CancelSignIn{});
    expect_events({SignedOut{"Sign-in cancelled. You can start again."}});
    EXPECT_FALSE(worker->sign_in_pending());
    clock.advance(2s);
    pass();
    EXPECT_EQ(count("POST", "/v1/auth/google/complete"), 0u);

    command(CancelSignIn{});
    expect_events({SignedOut{"Sign-in cancelled. You can start again."}});
}

TEST_F(WorkerTest, ASessionThatCompletesAfterACancelIsRevokedAndNotKept) {
    start_answers();
    service.on("POST", "/v1/auth/google/complete").respond(200, session_json(a_session()));
    service.on("POST", "/v1/auth/logout").respond(204);
    start_worker();
    command(StartSignIn{});
    take_events();
    *sign_out = true;  // the application's cancel; its command has not arrived yet
    clock.advance(2s);
    pass();
    expect_events({});
    EXPECT_FALSE(worker->session());
    EXPECT_TRUE(credentials.entries.empty());
    const auto logouts = service.requests("POST", "/v1/auth/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(json::parse(logouts[0].body), json({{"refreshToken", "ref-1"}}));
}

TEST_F(WorkerTest, ASignOutWhileTheNewSessionIsSavedRevokesAndErasesIt) {
    start_answers();
    service.on("POST", "/v1/auth/google/complete").respond(200, session_json(a_session()));
    service.on("POST", "/v1/auth/logout").respond(204);
    profile_and_list_answer();
    start_worker();
    command(StartSignIn{});
    take_events();
    // The sign-out lands while the completed session is being saved.
    credentials.on_write = [this] { *sign_out = true; };
    clock.advance(2s);
    pass();
    expect_events({});
    EXPECT_FALSE(worker->session());
    EXPECT_FALSE(worker->session_check_pending());
    EXPECT_TRUE(credentials.entries.empty());
    EXPECT_FALSE(std::filesystem::exists(store.selection_path));
    ASSERT_EQ(service.requests("POST", "/v1/auth/logout").size(), 1u);
    EXPECT_EQ(json::parse(service.requests("POST", "/v1/auth/logout")[0].body), json({{"refreshToken", "ref-1"}}));
    pass();
    expect_events({});
    EXPECT_EQ(count("GET", "/v1/me"), 0u);
}

TEST_F(WorkerTest, AStartFailureIsASignedOutWithItsSentence) {
    service.on("POST", "/v1/auth/google/start").respond(503);
    start_worker();
    pass();
    take_events();
    command(StartSignIn{});
    expect_events({SignedOut{"Google sign-in is not configured on this server."}});
    EXPECT_FALSE(worker->sign_in_pending());
    EXPECT_TRUE(opened.empty());
}

// ---- sign-out ---------------------------------------------------------------------------------

TEST_F(WorkerTest, SignOutRevokesTheSessionAndErasesTheSavedLogin) {
    struct Case {
        unsigned status;
        std::string sentence;
    };
    for (const Case& c : {Case{204, "Signed out. Server session revoked."},
                          Case{500, "Signed out locally. Server revocation was not confirmed."}}) {
        SCOPED_TRACE(c.status);
        save_login();
        profile_and_list_answer();
        service.on("POST", "/v1/auth/logout").respond(c.status);
        const std::size_t before = count("POST", "/v1/auth/logout");
        start_worker();
        pass();
        take_events();
        command(SignOut{});
        expect_events({SignedOut{c.sentence}});
        EXPECT_FALSE(worker->session());
        EXPECT_TRUE(credentials.entries.empty());
        EXPECT_FALSE(std::filesystem::exists(store.selection_path));
        EXPECT_EQ(count("POST", "/v1/auth/logout") - before, 1u);
    }
}

TEST_F(WorkerTest, SignOutWhileSignedOutRevokesTheSavedLoginWhenThereIsOne) {
    start_worker();
    pass();
    take_events();
    command(SignOut{});
    expect_events({SignedOut{"Signed out locally."}});
    EXPECT_TRUE(service.requests().empty());

    save_login();
    service.on("POST", "/v1/auth/logout").respond(204);
    command(SignOut{});
    expect_events({SignedOut{"Signed out. Server session revoked."}});
    EXPECT_TRUE(credentials.entries.empty());
}

TEST_F(WorkerTest, AnEraseThatFailsAtSignOutIsNamedAndRetriedNextTime) {
    save_login();
    profile_and_list_answer();
    service.on("POST", "/v1/auth/logout").respond(204);
    start_worker();
    pass();
    take_events();

    credentials.fail_erase = true;
    command(SignOut{});
    expect_events({SignedOut{"Signed out. Server session revoked. " + std::string(kCredentialEraseFailure)}});
    EXPECT_EQ(credentials.entries.size(), 1u);

    credentials.fail_erase = false;
    command(SignOut{});
    expect_events({SignedOut{"Signed out locally."}});
    EXPECT_TRUE(credentials.entries.empty());
}

// ---- the other commands -----------------------------------------------------------------------

TEST_F(WorkerTest, CommandsWhileSignedOutAreAnsweredWithoutARequest) {
    start_worker();
    pass();
    take_events();

    command(JoinByCode{"CODE", 7});
    expect_events({YurnActionFailed{std::string(kSignInToManageYurnsText), 7}});
    command(ManageYurn{YurnOperation::Rename, "New", "y1", 8});
    expect_events({YurnActionFailed{std::string(kSignInToManageYurnsText), 8}});
    command(CreateInvitation{"y1", 9});
    expect_events({YurnActionFailed{std::string(kSignInBeforeInvitingText), 9}});
    command(CreateYurn{"Mine"});
    const auto created = take_events();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ActionFailed>(created[0])) << describe(created[0]);

    MediaRequest config;
    config.id = 1ULL << 62;
    command(Media{config, 5});
    expect_events({MediaReplied{5, 401, nullptr}});

    ImageJob load{ImageLoad{ImageKey{"y1", "img", false}, 3}};
    command(load);
    expect_events({image_job_failed(load, kImageAccessUnavailableText)});

    command(SendChatMessage{"y1", "hello", "m-1"});
    expect_events({ActionFailed{"Select a Yurn before sending.", "m-1"}});

    for (ApiCommand quiet : {ApiCommand{OpenChat{"y1"}}, ApiCommand{ReportActivity{}}, ApiCommand{Typing{"y1", true}},
                             ApiCommand{RetryOutbox{}}, ApiCommand{DiscardOutboxEntry{"m-1"}},
                             ApiCommand{LoadOlderMessages{}}}) {
        command(std::move(quiet));
        expect_events({});
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(WorkerTest, AYurnCommandAnswered401ChecksTheSessionOnTheNextPass) {
    save_login();
    profile_and_list_answer();
    start_worker();
    pass();
    take_events();
    service.on("POST", "/v1/yurn-joins").respond(401);
    command(JoinByCode{"CODE", 4});
    const auto got = take_events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<YurnActionFailed>(got[0]));
    EXPECT_TRUE(worker->session_check_pending());
    pass();
    EXPECT_EQ(count("GET", "/v1/me"), 2u);
}

TEST_F(WorkerTest, ClosingTheCommandChannelEndsTheWorker) {
    start_worker();
    pass();
    commands.reset();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker->run_pass());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_FALSE(worker->run_pass());
}

// ---- start to end against the service's own behaviour -----------------------------------------

TEST_F(WorkerTest, SignInRestoreListCreateJoinManageAndSignOut) {
    service.add_user("u1", "Ann");
    service.add_user("u2", "Bo");
    service.add_yurn("yb", "Bo's place", "u2");
    const test::FakeJoinCode invite = service.add_join_code("yb");

    // The user's browser: shows the page and continues as Ann.
    auto browser_client = HttpClient::make(client_options);
    ASSERT_TRUE(browser_client.ok());
    HttpClient browser = std::move(browser_client).value();
    on_open = [&](std::string_view url) {
        HttpRequest visit;
        visit.url = std::string(url);
        const HttpResponse page = browser.send(visit);
        const std::optional<std::string> action = test::sign_in_page_action(page.body, "Ann");
        ASSERT_TRUE(action) << page.body;
        HttpRequest choose;
        choose.method = "POST";
        choose.url = service.origin() + *action;
        EXPECT_EQ(browser.send(choose).status, 200);
    };

    start_worker();
    pass();
    expect_events({SignedOut{"Sign in to Yurn with Google."}});
    command(StartSignIn{});
    expect_events({SignInOpened{}});
    clock.advance(2s);
    pass();
    pass();
    expect_events({SignedIn{User{"u1", "Ann"}, {}, ""}});

    // Created and joined Yurns reach the list through the next session check.
    command(CreateYurn{"Ann's room"});
    expect_events({});
    pass();
    auto listed = take_events();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<SignedIn>(listed[0])) << describe(listed[0]);
    const std::vector<Yurn> after_create = std::get<SignedIn>(listed[0]).yurns;
    ASSERT_EQ(after_create.size(), 1u);
    EXPECT_EQ(after_create[0].name, "Ann's room");
    EXPECT_TRUE(after_create[0].owner);
    const std::string mine = after_create[0].id;

    command(JoinByCode{invite.code, 1});
    auto joined = take_events();
    ASSERT_EQ(joined.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<YurnJoined>(joined[0])) << describe(joined[0]);
    EXPECT_EQ(std::get<YurnJoined>(joined[0]).yurn.id, "yb");
    EXPECT_EQ(std::get<YurnJoined>(joined[0]).generation, 1u);
    pass();
    listed = take_events();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<SignedIn>(listed[0]));
    EXPECT_EQ(std::get<SignedIn>(listed[0]).yurns.size(), 2u);

    command(ManageYurn{YurnOperation::Rename, "Ann's den", mine, 2});
    auto renamed = take_events();
    ASSERT_EQ(renamed.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<YurnNameChanged>(renamed[0])) << describe(renamed[0]);
    EXPECT_EQ(std::get<YurnNameChanged>(renamed[0]).yurn.name, "Ann's den");
    pass();
    take_events();

    command(CreateInvitation{mine, 3});
    auto invited = take_events();
    ASSERT_EQ(invited.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<InvitationCreated>(invited[0])) << describe(invited[0]);
    EXPECT_EQ(std::get<InvitationCreated>(invited[0]).generation, 3u);

    command(ManageYurn{YurnOperation::ListInvitations, std::nullopt, mine, 4});
    auto codes = take_events();
    ASSERT_EQ(codes.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<InvitationsLoaded>(codes[0])) << describe(codes[0]);
    EXPECT_EQ(std::get<InvitationsLoaded>(codes[0]).invitations.size(), 1u);

    command(ManageYurn{YurnOperation::Rename, "Taken", "yb", 5});
    expect_events({YurnActionFailed{"Only the Yurn owner can change its settings.", 5}});

    command(ManageYurn{YurnOperation::Delete, std::nullopt, mine, 6});
    expect_events({YurnDeleted{mine, 6}});
    EXPECT_FALSE(service.yurn(mine));

    // The next start restores the login.
    worker.reset();
    start_worker();
    pass();
    expect_events({SignedIn{User{"u1", "Ann"}, {Yurn{"yb", "Bo's place", false}}, ""}});
    ASSERT_TRUE(worker->session());
    ASSERT_TRUE(worker->session()->session_id);
    const std::string session_id = *worker->session()->session_id;

    command(SignOut{});
    expect_events({SignedOut{"Signed out. Server session revoked."}});
    EXPECT_TRUE(service.is_revoked(session_id));
    EXPECT_TRUE(credentials.entries.empty());
}

// ---- the thread -------------------------------------------------------------------------------

TEST(ApiWorkerThread, ABadOriginIsOneSignedOutAndTheWorkerEnds) {
    auto command_channel = make_channel<ApiCommand>();
    auto event_channel = make_channel<ApiEvent>();
    test::TempDir data;
    ASSERT_TRUE(start_api_worker_thread(std::move(command_channel.receiver), std::move(event_channel.sender),
                                        data.path(), fail(std::string(kServerMustBeHttpsText)),
                                        std::make_shared<std::atomic<bool>>(false))
                    .ok());
    auto first = event_channel.receiver.recv_for(10s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first.value, ApiEvent{SignedOut{std::string(kServerMustBeHttpsText)}});
    EXPECT_EQ(event_channel.receiver.recv_for(10s).status, RecvStatus::Closed);
    EXPECT_FALSE(command_channel.sender.send(CheckSession{}));
}

TEST(ApiWorkerThread, RunsUntilItsCommandsCloseAndReleasesEverything) {
    FakeService service{FakeService::Tls::On};
    test::TempDir data;
    auto command_channel = make_channel<ApiCommand>();
    auto event_channel = make_channel<ApiEvent>();
    ApiWorkerThreadOptions options;
    options.credentials = std::make_shared<MemoryCredentialStore>();
    options.client_options = trusting_options(service);
    ASSERT_TRUE(start_api_worker_thread(std::move(command_channel.receiver), std::move(event_channel.sender),
                                        data.path(), resolve_service_origin(service.origin()),
                                        std::make_shared<std::atomic<bool>>(false), std::move(options))
                    .ok());
    auto first = event_channel.receiver.recv_for(10s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first.value, ApiEvent{SignedOut{"Sign in to Yurn with Google."}});

    ASSERT_TRUE(command_channel.sender.send(SendChatMessage{"y1", "hi", "m-1"}));
    auto answer = event_channel.receiver.recv_for(10s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer.value, (ApiEvent{ActionFailed{"Select a Yurn before sending.", "m-1"}}));

    // Every event sender (the worker's and its image threads') goes when the worker ends.
    { auto gone = std::move(command_channel.sender); }
    EXPECT_EQ(event_channel.receiver.recv_for(10s).status, RecvStatus::Closed);
}

}  // namespace
}  // namespace yurn
