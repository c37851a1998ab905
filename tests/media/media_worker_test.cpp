#include "media/media_worker.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "support/fake_service/klipy_routes.hpp"
#include "support/test_images.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::FakeService;

// The worker on a thread of its own, talking to a fake provider that plays KLIPY's API and media
// hosts; the addresses are KLIPY's, only the connections go to the fake.
class MediaWorkerTest : public ::testing::Test {
public:
    MediaWorkerTest() { test::serve_fake_klipy(service, klipy); }
    ~MediaWorkerTest() override {
        requests.close();
        if (thread.joinable()) thread.join();
    }

    void start(MediaWorkerOptions options) {
        auto request_channel = make_channel<MediaWorkerRequest>(media_request_capacity);
        auto event_channel = make_channel<MediaWorkerEvent>();
        requests = std::move(request_channel.sender);
        events = std::move(event_channel.receiver);
        thread = std::thread([r = std::move(request_channel.receiver), e = std::move(event_channel.sender),
                              options = std::move(options)]() mutable {
            media_worker(std::move(r), std::move(e), std::move(options));
        });
    }

    MediaWorkerOptions fake_provider_options() {
        MediaWorkerOptions options;
        options.client.trusted_ca_file = service.ca_file();
        options.client.connect_to = {{test::fake_klipy_api_host, 443, "127.0.0.1", service.port()},
                                     {test::fake_klipy_media_host, 443, "127.0.0.1", service.port()}};
        options.secrets = store;
        return options;
    }

    MediaWorkerEvent next_event() {
        RecvResult<MediaWorkerEvent> event = events.recv_for(20s);
        if (!event) {
            ADD_FAILURE() << "the worker did not answer";
            return media_worker_event::KeyResult{};
        }
        return std::move(*event.value);
    }

    media_worker_event::PageResult fetch(media_worker_request::FetchPage request) {
        if (request.klipy_key.empty()) request.klipy_key = klipy.app_key;
        if (request.customer_id.empty()) request.customer_id = customer;
        EXPECT_EQ(requests.try_send(request), TrySend::Sent);
        MediaWorkerEvent event = next_event();
        if (auto* page = std::get_if<media_worker_event::PageResult>(&event)) return std::move(*page);
        ADD_FAILURE() << "not a page result";
        return {};
    }

    media_worker_event::PreviewResult download(std::string url, std::uint64_t generation = 1) {
        EXPECT_EQ(requests.try_send(media_worker_request::DownloadPreview{std::move(url), generation}), TrySend::Sent);
        MediaWorkerEvent event = next_event();
        if (auto* preview = std::get_if<media_worker_event::PreviewResult>(&event)) return std::move(*preview);
        ADD_FAILURE() << "not a preview result";
        return {};
    }

    media_worker_event::KeyResult key_answer(MediaWorkerRequest request) {
        EXPECT_EQ(requests.try_send(std::move(request)), TrySend::Sent);
        MediaWorkerEvent event = next_event();
        if (auto* key = std::get_if<media_worker_event::KeyResult>(&event)) return std::move(*key);
        ADD_FAILURE() << "not a key result";
        return {};
    }

    static const MediaPage& page_of(const media_worker_event::PageResult& result) {
        static const MediaPage none;
        if (const auto* page = std::get_if<MediaPage>(&result.result)) return *page;
        ADD_FAILURE() << "page failed: " << std::get<std::string>(result.result);
        return none;
    }

    static std::string error_of(const media_worker_event::PageResult& result) {
        const auto* text = std::get_if<std::string>(&result.result);
        return text ? *text : "(a page)";
    }

    std::string last_target() const {
        const auto all = service.requests();
        return all.empty() ? "" : all.back().target;
    }

    const std::string customer = "0f8fad5b-d9cb-469f-a165-70867728950e";
    test::FakeKlipyOptions klipy;
    FakeService service{FakeService::Tls::On, test::FakeServiceOptions{.server_names = test::fake_klipy_server_names()}};
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    Sender<MediaWorkerRequest> requests = make_channel<MediaWorkerRequest>().sender;
    Receiver<MediaWorkerEvent> events = make_channel<MediaWorkerEvent>().receiver;
    std::thread thread;
};

struct PageCase {
    const char* name;
    media_worker_request::FetchPage request;
    std::string target;  // the request the provider saw
    std::size_t items;
    std::string first_slug;
    bool has_next;
};

class MediaWorkerPageTest : public MediaWorkerTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(MediaWorkerPageTest, EachTabAsksItsEndpointAndReadsThePage) {
    start(fake_provider_options());
    const PageCase& c = GetParam();
    const media_worker_event::PageResult result = fetch(c.request);
    EXPECT_EQ(result.search_generation, c.request.search_generation);
    const MediaPage& page = page_of(result);
    EXPECT_EQ(last_target(), c.target);
    ASSERT_EQ(page.items.size(), c.items);
    EXPECT_EQ(page.has_next, c.has_next);
    if (c.items == 0) return;
    EXPECT_EQ(page.items.front().slug, c.first_slug);
    EXPECT_EQ(page.items.front().kind, c.request.kind);
    for (const MediaItem& item : page.items) {
        EXPECT_TRUE(item.preview_url.starts_with("https://static.klipy.com/fake/")) << item.preview_url;
        EXPECT_TRUE(item.media_url.ends_with("-md.gif")) << item.media_url;
    }
}

media_worker_request::FetchPage page_request(std::string query, std::uint32_t page, MediaKind kind, std::uint8_t tab,
                                      std::vector<std::string> slugs = {}) {
    media_worker_request::FetchPage request;
    request.query = std::move(query);
    request.page = page;
    request.kind = kind;
    request.tab = tab;
    request.search_generation = 7;
    request.favorite_slugs = std::move(slugs);
    return request;
}

media_worker_request::FetchPage for_customer(media_worker_request::FetchPage request, std::string customer) {
    request.customer_id = std::move(customer);
    return request;
}

const std::string key_path = "/api/v1/test-klipy-key/";
const std::string customer_query = "customer_id=0f8fad5b-d9cb-469f-a165-70867728950e";

INSTANTIATE_TEST_SUITE_P(
    Tabs, MediaWorkerPageTest,
    ::testing::Values(
        PageCase{"trending", page_request("", 1, MediaKind::Gifs, 0),
                 key_path + "gifs/trending?page=1&per_page=24&" + customer_query, 24, "gif-1", true},
        PageCase{"trending_last_page", page_request("", 3, MediaKind::Gifs, 0),
                 key_path + "gifs/trending?page=3&per_page=24&" + customer_query, 12, "gif-49", false},
        PageCase{"search", page_request("Party time", 1, MediaKind::Gifs, 0),
                 key_path + "gifs/search?q=Party+time&page=1&per_page=24&" + customer_query, 0, "", false},
        PageCase{"search_memes", page_request("party", 1, MediaKind::Memes, 0),
                 key_path + "static-memes/search?q=party&page=1&per_page=24&" + customer_query, 10, "meme-3", false},
        PageCase{"recent", page_request("ignored", 1, MediaKind::Gifs, 1),
                 key_path + "gifs/recent/0f8fad5b-d9cb-469f-a165-70867728950e?page=1&per_page=24", 5, "gif-1", false},
        PageCase{"recent_of_another_customer",
                 for_customer(page_request("", 1, MediaKind::Memes, 1), "1b4e28ba-2fa1-11d2-883f-0016d3cca427"),
                 key_path + "static-memes/recent/1b4e28ba-2fa1-11d2-883f-0016d3cca427?page=1&per_page=24", 5, "meme-1",
                 false},
        PageCase{"favourites_in_their_order", page_request("", 1, MediaKind::Gifs, 2, {"gif-9", "gif-2", "gif-999"}),
                 key_path + "gifs/items?slugs=gif-9%2Cgif-2%2Cgif-999", 2, "gif-9", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaWorkerTest, PreviewsDownloadAndDecodeIntoTimedFrames) {
    start(fake_provider_options());
    const media_worker_event::PageResult result = fetch(page_request("", 1, MediaKind::Gifs, 0));
    const MediaItem item = page_of(result).items.at(0);
    const media_worker_event::PreviewResult preview = download(item.preview_url, 42);
    EXPECT_EQ(preview.media_url, item.preview_url);
    EXPECT_EQ(preview.preview_generation, 42u);
    const auto* decoded = std::get_if<MediaPreview>(&preview.result);
    ASSERT_NE(decoded, nullptr) << std::get<std::string>(preview.result);
    ASSERT_EQ(decoded->frames.size(), 6u);
    EXPECT_EQ(decoded->frames.front().width, 120u);
    EXPECT_EQ(decoded->frames.front().height, 90u);
    EXPECT_EQ(decoded->total_time, 480ms);
    // The bar moves: the first and the second frame differ.
    EXPECT_NE(decoded->frames[0].rgba, decoded->frames[1].rgba);
}

TEST_F(MediaWorkerTest, HostileAnswersGiveSentencesAndNothingElse) {
    start(fake_provider_options());
    const std::string trending = key_path + "gifs/trending";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    };
    std::string deep(5000, '[');
    const std::vector<Case> cases = {
        {"a 20 MB answer", [&] { service.on("GET", trending).respond(200, std::string(20 << 20, ' ')); },
         std::string(klipy_unreadable_text)},
        {"deep nesting", [&] { service.on("GET", trending).respond(200, R"({"data":)" + deep); },
         std::string(klipy_unreadable_text)},
        {"not JSON", [&] { service.on("GET", trending).respond(200, "<html>hi</html>"); }, std::string(klipy_unreadable_text)},
        {"a refused key", [&] { service.on("GET", trending).respond(401, R"({"result":false})"); },
         std::string(klipy_refused_key_text)},
        {"a redirect", [&] { service.on("GET", trending).respond(302, "", {{"Location", "https://api.klipy.com/loop"}}); },
         std::string(klipy_failed_text)},
        {"a cut-off answer", [&] { service.on("GET", trending).respond_partially(200, R"({"data":{"data":[)", 5000, 100ms); },
         std::string(klipy_unreadable_text)},
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(error_of(fetch(page_request("", 1, MediaKind::Gifs, 0))), c.text) << c.name;
    }
}

TEST_F(MediaWorkerTest, UnusablePreviewsAreRefused) {
    start(fake_provider_options());
    const std::string path = "/fake/gifs/bad.gif";
    const std::string url = std::string("https://static.klipy.com") + path;
    // A picture too large to decode, one cut off before its first frame, a redirect loop: each a sentence.
    service.on("GET", path).respond(200, test::png_claiming(30000, 30000, 64));
    EXPECT_TRUE(std::holds_alternative<std::string>(download(url).result));
    std::string cut = test::fake_animated_gif(40, 30, 3, 1);
    cut.resize(40);  // inside the colour table, before any frame
    service.on("GET", path).respond(200, cut);
    EXPECT_TRUE(std::holds_alternative<std::string>(download(url).result));
    service.on("GET", path).respond(301, "", {{"Location", url}});
    EXPECT_EQ(std::get<std::string>(download(url).result), preview_failed_text);

    // Addresses off KLIPY's media host are never asked for.
    const std::size_t before = service.requests().size();
    for (const std::string& other : std::vector<std::string>{"http://static.klipy.com/fake/gifs/gif-1-sm.gif", "https://api.klipy.com/x.gif",
                                    "file:///etc/passwd"}) {
        EXPECT_EQ(std::get<std::string>(download(other).result), preview_failed_text) << other;
    }
    EXPECT_EQ(service.requests().size(), before);
}

TEST_F(MediaWorkerTest, NoNetworkIsSaidAsSuch) {
    MediaWorkerOptions options = fake_provider_options();
    // A port nothing listens on.
    FakeService* gone = new FakeService(FakeService::Tls::On);
    const std::uint16_t port = gone->port();
    delete gone;
    for (ConnectTo& entry : options.client.connect_to) entry.connect_port = port;
    start(std::move(options));
    EXPECT_EQ(error_of(fetch(page_request("", 1, MediaKind::Gifs, 0))), klipy_unreachable_text);
}

TEST_F(MediaWorkerTest, KeyComesFromTheEnvironmentThenTheStore) {
    struct Case {
        const char* name;
        std::optional<std::string> environment;
        std::optional<std::string> stored;
        bool locked;
        std::string key;    // the answer's key
        std::string error;  // or its error
    };
    const std::vector<Case> cases = {
        {"environment first", "env-key_1", "stored", false, "env-key_1", ""},
        {"a malformed environment value falls back", "bad key", "stored", false, "stored", ""},
        {"stored", std::nullopt, "stored", false, "stored", ""},
        {"none kept", std::nullopt, std::nullopt, false, "", ""},
        {"a stored value that is no key", std::nullopt, "x/../y", false, "", ""},
        {"locked store", std::nullopt, "stored", true, "", std::string(klipy_key_read_failure)},
    };
    for (const Case& c : cases) {
        store = std::make_shared<MemoryCredentialStore>();
        if (c.stored) store->entries[std::string(klipy_key_credential_target)] = *c.stored;
        store->set_locked(c.locked);
        MediaWorkerOptions options = fake_provider_options();
        options.environment_key = c.environment;
        requests.close();
        if (thread.joinable()) thread.join();
        start(std::move(options));
        const media_worker_event::KeyResult result = key_answer(media_worker_request::LoadKey{});
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << c.name;
            EXPECT_EQ(std::get<0>(result.result), c.key) << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(std::get<1>(result.result), c.error) << c.name;
        }
    }
}

TEST_F(MediaWorkerTest, SavedKeysGoToTheStoreOnly) {
    start(fake_provider_options());
    const media_worker_event::KeyResult saved = key_answer(media_worker_request::SaveKey{"new-Key_2"});
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(std::get<0>(saved.result), "new-Key_2");
    EXPECT_EQ(store->entries.at(std::string(klipy_key_credential_target)), "new-Key_2");

    const media_worker_event::KeyResult invalid = key_answer(media_worker_request::SaveKey{"has space"});
    EXPECT_EQ(std::get<1>(invalid.result), invalid_klipy_key_text);
    store->fail_write = true;
    const media_worker_event::KeyResult refused = key_answer(media_worker_request::SaveKey{"other"});
    EXPECT_EQ(std::get<1>(refused.result), klipy_key_save_failure);
    EXPECT_EQ(store->entries.at(std::string(klipy_key_credential_target)), "new-Key_2");
}

}  // namespace
}  // namespace yurn
