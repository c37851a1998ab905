// The worker's HTTPS client against the fake service over TLS with the test CA.

#include "service/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/test_ca.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::FakeService;

HttpClient make_client(HttpClientOptions options) {
    auto client = HttpClient::make(std::move(options));
    if (!client.ok()) throw std::runtime_error(client.error());
    return std::move(client).value();
}

HttpClient trusting(const FakeService& service) {
    HttpClientOptions options;
    options.trusted_ca_file = service.ca_file();
    return make_client(options);
}

HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

class HttpClientTest : public testing::Test {
protected:
    FakeService service{FakeService::Tls::On};
    HttpClient client = trusting(service);
};

TEST_F(HttpClientTest, SendsTheBearerTokenAndNothingOfItsOwn) {
    service.on("GET", "/v1/me").respond(200, R"({"id":"u"})", {{"X-Answer", "yes"}});
    HttpRequest request = get(service.url("v1/me"));
    request.bearer_token = "tok.en-1";
    const HttpResponse answer = client.send(request);

    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"id":"u"})");
    EXPECT_EQ(answer.header("x-answer"), "yes");

    const auto sent = service.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok.en-1");
    EXPECT_FALSE(sent[0].header("User-Agent"));
    EXPECT_FALSE(sent[0].header("Content-Type"));
    EXPECT_TRUE(sent[0].body.empty());
}

TEST_F(HttpClientTest, SendsJsonBodiesWithEveryMethod) {
    struct Case {
        std::string method;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {"POST", R"({"a":1})"}, {"POST", std::nullopt}, {"PUT", R"({"b":2})"}, {"PATCH", R"({"c":3})"},
        {"DELETE", std::nullopt}, {"DELETE", R"({"d":4})"}, {"GET", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body.value_or("(no body)"));
        service.on(c.method, "/v1/thing").respond(204);
        HttpRequest request = get(service.url("v1/thing"));
        request.method = c.method;
        request.json_body = c.body;
        request.headers = {{"X-Empty", ""}};
        EXPECT_EQ(client.send(request).status, 204);

        const test::RecordedRequest sent = service.requests().back();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.body, c.body.value_or(""));
        EXPECT_EQ(sent.header("Content-Type"), c.body ? std::optional<std::string>("application/json") : std::nullopt);
        EXPECT_EQ(sent.header("X-Empty"), "");
        EXPECT_FALSE(sent.header("Expect"));
    }
}

TEST_F(HttpClientTest, KeepsOneConnectionForConsecutiveRequests) {
    service.on("GET", "/v1/a").respond(200, "{}");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.send(get(service.url("v1/a"))).status, 200);
    const auto sent = service.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].connection, sent[1].connection);
    EXPECT_EQ(sent[1].connection, sent[2].connection);
}

TEST_F(HttpClientTest, NeverSendsARequestOtherThanGetTwice) {
    // A connection is open from an earlier request when the service takes the next one in and
    // closes without an answer.
    service.on("GET", "/v1/a").respond(200, "{}");
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
        SCOPED_TRACE(method);
        ASSERT_EQ(client.send(get(service.url("v1/a"))).status, 200);
        service.on(method, "/v1/once").close().once().respond(200, "{}");
        HttpRequest request = get(service.url("v1/once"));
        request.method = method;
        request.json_body = "{}";
        EXPECT_EQ(client.send(request).failure, HttpFailure::NoAnswer);
        EXPECT_EQ(service.requests(method, "/v1/once").size(), 1u);
    }
}

TEST_F(HttpClientTest, RefusesAnUntrustedCertificate) {
    service.on("GET", "/v1/me").respond(200, "{}");
    // The system's CAs do not know the test CA.
    HttpClient plain = make_client({});
    const HttpResponse answer = plain.send(get(service.url("v1/me")));
    EXPECT_EQ(answer.failure, HttpFailure::NoAnswer);
    EXPECT_EQ(answer.status, 0);

    // Signed by another CA than the one trusted.
    const test::TestCa other = test::TestCa::generate("Other CA");
    FakeService stranger{FakeService::Tls::On, {.ca = &other}};
    EXPECT_EQ(client.send(get(stranger.url("v1/me"))).failure, HttpFailure::NoAnswer);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(HttpClientTest, RefusesACertificateForAnotherHost) {
    FakeService elsewhere{FakeService::Tls::On, {.server_names = {"DNS:elsewhere.test"}}};
    elsewhere.on("GET", "/v1/me").respond(200, "{}");
    EXPECT_EQ(client.send(get(elsewhere.url("v1/me"))).failure, HttpFailure::NoAnswer);
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(HttpClientTest, ReturnsARedirectWithoutFollowingIt) {
    service.on("GET", "/v1/me").respond(302, {}, {{"Location", service.url("v1/elsewhere")}});
    const HttpResponse answer = client.send(get(service.url("v1/me")));
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.header("Location"), service.url("v1/elsewhere"));
    EXPECT_TRUE(service.requests("GET", "/v1/elsewhere").empty());
}

TEST_F(HttpClientTest, BoundsTheAnswerBody) {
    const std::string body(1000, 'x');
    service.on("GET", "/v1/sized").respond(200, body, {{"Content-Type", "text/plain"}});
    service.on("GET", "/v1/chunked").respond(200, body, {{"Transfer-Encoding", "chunked"}});

    for (const char* path : {"v1/sized", "v1/chunked"}) {
        SCOPED_TRACE(path);
        HttpRequest request = get(service.url(path));
        request.body_limit = 1000;
        const HttpResponse whole = client.send(request);
        EXPECT_TRUE(whole.answered());
        EXPECT_EQ(whole.body, body);

        request.body_limit = 999;
        const HttpResponse over = client.send(request);
        EXPECT_EQ(over.failure, HttpFailure::BodyTooLarge);
        EXPECT_TRUE(over.body_unreadable());
        EXPECT_EQ(over.status, 200);
        EXPECT_TRUE(over.body.empty());
    }
}

TEST_F(HttpClientTest, BoundsAChunkedBodyThatArrivesInManySmallPieces) {
    // 64 chunks of 100 bytes: each piece is far under the limit, the whole is not.
    std::string body;
    for (int i = 0; i < 6400; ++i) body += static_cast<char>('a' + i % 26);
    service.on("GET", "/v1/pieces").respond_in_chunks(200, body, 100);
    HttpRequest request = get(service.url("v1/pieces"));
    for (const std::size_t limit : {std::size_t{6400}, std::size_t{6399}, std::size_t{150}}) {
        SCOPED_TRACE(limit);
        request.body_limit = limit;
        const HttpResponse answer = client.send(request);
        EXPECT_EQ(answer.status, 200);
        if (limit >= body.size()) {
            EXPECT_TRUE(answer.answered());
            EXPECT_EQ(answer.body, body);
        } else {
            EXPECT_EQ(answer.failure, HttpFailure::BodyTooLarge);
            EXPECT_TRUE(answer.body.empty());
        }
    }
}

TEST_F(HttpClientTest, TellsNoAnswerFromACutOffBody) {
    service.on("GET", "/v1/hold").hold();
    service.on("GET", "/v1/close").close();
    service.on("GET", "/v1/part").respond_partially(200, R"({"id":"u)", 64);

    HttpRequest request = get(service.url("v1/hold"));
    request.timeout = 200ms;
    const HttpResponse held = client.send(request);
    EXPECT_EQ(held.failure, HttpFailure::NoAnswer);
    EXPECT_TRUE(held.no_answer());
    EXPECT_EQ(held.status, 0);

    request.url = service.url("v1/close");
    EXPECT_EQ(client.send(request).failure, HttpFailure::NoAnswer);

    // The status arrives at once; only the rest of the body runs into the time-out.
    request.url = service.url("v1/part");
    request.timeout = 1s;
    const HttpResponse part = client.send(request);
    EXPECT_EQ(part.failure, HttpFailure::BodyCutOff);
    EXPECT_TRUE(part.body_unreadable());
    EXPECT_FALSE(part.no_answer());
    EXPECT_EQ(part.status, 200);
}

TEST_F(HttpClientTest, UsesTheClientTimeOutWhenTheRequestNamesNone) {
    HttpClientOptions options;
    options.trusted_ca_file = service.ca_file();
    options.timeout = 200ms;
    HttpClient quick = make_client(options);
    service.on("GET", "/v1/hold").hold();
    EXPECT_EQ(quick.send(get(service.url("v1/hold"))).failure, HttpFailure::NoAnswer);
}

TEST_F(HttpClientTest, NoServiceListeningIsNoAnswer) {
    std::string url;
    {
        FakeService gone{FakeService::Tls::On};
        url = gone.url("v1/me");
    }
    EXPECT_EQ(client.send(get(url)).failure, HttpFailure::NoAnswer);
}

TEST_F(HttpClientTest, RefusesRequestsThatCannotBeBuilt) {
    struct Case {
        const char* name;
        HttpRequest request;
    };
    auto with_token = [&](std::string token) {
        HttpRequest r = get(service.url("v1/me"));
        r.bearer_token = std::move(token);
        return r;
    };
    auto with_header = [&](std::string name, std::string value) {
        HttpRequest r = get(service.url("v1/me"));
        r.headers = {{std::move(name), std::move(value)}};
        return r;
    };
    auto with_method = [&](std::string method) {
        HttpRequest r = get(service.url("v1/me"));
        r.method = std::move(method);
        return r;
    };
    const Case cases[] = {
        {"token with line feed", with_token("abc\nX-Injected: 1")},
        {"token with carriage return", with_token("abc\r")},
        {"token with NUL", with_token(std::string("ab\0c", 4))},
        {"token with tab", with_token("ab\tc")},
        {"token with DEL", with_token("ab\x7f")},
        {"token with other control", with_token("ab\x01")},
        {"header value with line feed", with_header("X-A", "1\r\nX-B: 2")},
        {"header name with colon", with_header("X-A: 1", "2")},
        {"empty header name", with_header("", "2")},
        {"method with space", with_method("GET /x")},
        {"empty method", with_method("")},
        {"ftp URL", get("ftp://127.0.0.1:" + std::to_string(service.port()) + "/v1/me")},
        {"file URL", get("file:///etc/passwd")},
        {"empty URL", get("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse answer = client.send(c.request);
        EXPECT_EQ(answer.failure, HttpFailure::NotSent);
        EXPECT_TRUE(answer.no_answer());
        EXPECT_EQ(answer.status, 0);
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST(BearerToken, ControlCharactersMakeItInvalid) {
    EXPECT_TRUE(is_valid_bearer_token("eyJ.abc-_~+/="));
    EXPECT_TRUE(is_valid_bearer_token(""));
    EXPECT_TRUE(is_valid_bearer_token("caf\xc3\xa9"));
    for (char c : {'\0', '\t', '\n', '\r', '\x1b', '\x7f'}) EXPECT_FALSE(is_valid_bearer_token(std::string("a") + c + "b")) << int(c);
}

TEST(HttpClientPlain, WorksOverPlainHttpToo) {
    FakeService service{FakeService::Tls::Off};
    service.on("GET", "/v1/me").respond(200, "{}");
    HttpClient client = make_client({});
    EXPECT_EQ(client.send(get(service.url("v1/me"))).status, 200);
}

}  // namespace
}  // namespace yurn
