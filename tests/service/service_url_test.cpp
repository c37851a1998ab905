#include "service/service_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace yurn {
namespace {

using test::ScopedEnv;

const std::string kVar(kServerUrlVariable);
const std::string kHttps(kServerMustBeHttpsText);
const std::string kInvalid(kInvalidServerUrlText);

TEST(ServiceUrlConstants, BuiltInOriginsNameTheSameHost) {
    EXPECT_EQ(kDefaultServiceOrigin.size(), 31u);
    EXPECT_EQ(kDefaultWebSocketOrigin.size(), 29u);
    EXPECT_EQ(kDefaultServiceOrigin, "https://" + std::string(kDefaultServiceHost));
    EXPECT_EQ(kDefaultWebSocketOrigin, "wss://" + std::string(kDefaultServiceHost));
    EXPECT_EQ(kServerMustBeHttpsText.size(), 66u);
}

// Strict resolution of YURN_SERVER_URL: the origin text start-up keeps, or the failure text the
// API worker gets (the application then keeps "Invalid server configuration").
TEST(ResolveServiceOrigin, EdgeCases) {
    struct Case {
        std::optional<std::string> env;  // nullopt: unset
        bool ok;
        std::string expected;  // the origin when ok, else the failure text
    };
    const std::vector<Case> cases = {
        // Unset or not UTF-8: the built-in default.
        {std::nullopt, true, "https://api.yurnservice.invalid"},
        {std::string("https://other.example\xC3\x28"), true, "https://api.yurnservice.invalid"},
        // Several spellings of one origin.
        {"https://api.example.com", true, "https://api.example.com"},
        {"https://api.example.com/", true, "https://api.example.com"},
        {"  https://api.example.com/  ", true, "https://api.example.com"},
        {"\t\nhttps://api.example.com/\r\n", true, "https://api.example.com"},
        {"https://api.exa\tmple.com/", true, "https://api.example.com"},
        {"HTTPS://API.Example.COM/", true, "https://api.example.com"},
        {"https:api.example.com", true, "https://api.example.com"},
        {"https://ap%69.example.com/", true, "https://api.example.com"},
        {"https://@api.example.com/", true, "https://api.example.com"},
        {"https://api.example.com/./", true, "https://api.example.com"},
        {"https://api.example.com/v1/..", true, "https://api.example.com"},
        {"https://bücher.example/", true, "https://xn--bcher-kva.example"},
        {"https://BÜCHER.example/", true, "https://xn--bcher-kva.example"},
        // Ports: the default is dropped, another one stays.
        {"https://api.example.com:443/", true, "https://api.example.com"},
        {"https://api.example.com:8443", true, "https://api.example.com:8443"},
        {"https://api.example.com:08443/", true, "https://api.example.com:8443"},
        // http on the three loopback hosts, however they are written.
        {"http://localhost:8080", true, "http://localhost:8080"},
        {"http://LocalHost:8080/", true, "http://localhost:8080"},
        {"http://localhost:80/", true, "http://localhost"},
        {"http://127.0.0.1", true, "http://127.0.0.1"},
        {"http://127.1/", true, "http://127.0.0.1"},
        {"http://0x7f.0.0.1/", true, "http://127.0.0.1"},
        {"http://2130706433/", true, "http://127.0.0.1"},
        {"http://[::1]:9000", true, "http://[::1]:9000"},
        {"http://[0:0:0:0:0:0:0:1]/", true, "http://[::1]"},
        // http anywhere else.
        {"http://192.168.1.20:8080", false, kHttps},
        {"http://127.0.0.2/", false, kHttps},
        {"http://localhost.attacker.example/", false, kHttps},
        {"http://localhost./", false, kHttps},
        {"http://[::ffff:127.0.0.1]/", false, kHttps},
        {"http://api.example.com/", false, kHttps},
        // A path, user info, a query or a fragment.
        {"https://api.example.com/api", false, kHttps},
        {"https://api.example.com//", false, kHttps},
        {"https://user@api.example.com/", false, kHttps},
        {"https://:secret@api.example.com/", false, kHttps},
        {"https://api.example.com/?", false, kHttps},
        {"https://api.example.com/#", false, kHttps},
        {"https://api.example.com/?a=1", false, kHttps},
        {"https://api.example.com/#top", false, kHttps},
        // Other schemes, loopback or not.
        {"wss://api.example.com/", false, kHttps},
        {"ws://localhost:8080/", false, kHttps},
        {"ftp://localhost/", false, kHttps},
        {"file:///srv/yurn", false, kHttps},
        {"localhost:8080", false, kHttps},  // a scheme named "localhost"
        // Not a URL at all.
        {"api.example.com", false, kInvalid},
        {"127.0.0.1:8080", false, kInvalid},
        {"", false, kInvalid},
        {"   ", false, kInvalid},
        {"https://", false, kInvalid},
        {"https:///", false, kInvalid},
        {"https://user@/", false, kInvalid},
        {"https://api.example.com:65536/", false, kInvalid},
        {"https://api.example.com:8a/", false, kInvalid},
        {"https://exa mple.com/", false, kInvalid},
        {"https://ex%2Fample.com/", false, kInvalid},
        {"https://[::1/", false, kInvalid},
        {"http://1.2.3.256/", false, kInvalid},
        {"https://a\u200Cb.example/", false, kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.value_or("<unset>"));
        ScopedEnv env(kVar, c.env);
        const auto resolved = resolve_service_origin();
        ASSERT_EQ(resolved.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(resolved->origin(), c.expected);
            EXPECT_EQ(service_origin_text(resolved), c.expected);
            EXPECT_EQ(resolved->url().href(), c.expected + "/");
        } else {
            EXPECT_EQ(resolved.error(), c.expected);
            EXPECT_EQ(service_origin_text(resolved), "Invalid server configuration");
        }
    }
}

TEST(ResolveServiceOrigin, SpellingsOfOneOriginGiveEqualValues) {
    const auto a = resolve_service_origin("https://api.example.com");
    const auto b = resolve_service_origin("  HTTPS://API.EXAMPLE.COM:443/ ");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
}

TEST(ServiceUrlText, ValueIsTakenAsItStands) {
    {
        ScopedEnv env(kVar, std::nullopt);
        EXPECT_EQ(service_url(), kDefaultServiceOrigin);
    }
    {
        ScopedEnv env(kVar, " http://localhost:8080 ");
        EXPECT_EQ(service_url(), " http://localhost:8080 ");
    }
    {
        ScopedEnv env(kVar, std::string("\xFF"));
        EXPECT_EQ(service_url(), kDefaultServiceOrigin);
    }
}

TEST(ResolveServiceOriginLenient, ParsesWithoutChecksAndFallsBackToTheDefault) {
    struct Case {
        std::optional<std::string> env;
        std::string href;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "https://api.yurnservice.invalid/"},
        {"not a url", "https://api.yurnservice.invalid/"},
        {"", "https://api.yurnservice.invalid/"},
        {"https://[::1/", "https://api.yurnservice.invalid/"},
        {"http://192.168.1.20:7880", "http://192.168.1.20:7880/"},
        {"wss://Media.Example.com:8443/x?y", "wss://media.example.com:8443/x?y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.value_or("<unset>"));
        ScopedEnv env(kVar, c.env);
        EXPECT_EQ(resolve_service_origin_lenient().href(), c.href);
    }
}

TEST(ServiceUrlJoin, RequestAndWebSocketUrls) {
    struct Case {
        std::optional<std::string> env;
        std::string relative;
        std::string request;
        std::string websocket;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "v1/me", "https://api.yurnservice.invalid/v1/me", "wss://api.yurnservice.invalid/v1/me"},
        {"https://api.example.com", "v1/auth/refresh", "https://api.example.com/v1/auth/refresh",
         "wss://api.example.com/v1/auth/refresh"},
        {"https://api.example.com:8443/", "v1/presence/events", "https://api.example.com:8443/v1/presence/events",
         "wss://api.example.com:8443/v1/presence/events"},
        {"http://localhost:8080", "v1/presence/events", "http://localhost:8080/v1/presence/events",
         "ws://localhost:8080/v1/presence/events"},
        {"http://127.0.0.1", "v1/yurns?limit=5", "http://127.0.0.1/v1/yurns?limit=5",
         "ws://127.0.0.1/v1/yurns?limit=5"},
        {"http://[::1]:9000", "v1/voice/events", "http://[::1]:9000/v1/voice/events",
         "ws://[::1]:9000/v1/voice/events"},
        // Still the URL parser's rules, and never off the origin.
        {"https://api.example.com", "v1/a b", "https://api.example.com/v1/a%20b", "wss://api.example.com/v1/a%20b"},
        {"https://api.example.com", "v1/../../me", "https://api.example.com/me", "wss://api.example.com/me"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.value_or("<unset>") + " + " + c.relative);
        ScopedEnv env(kVar, c.env);
        const auto origin = resolve_service_origin();
        ASSERT_TRUE(origin.ok());
        EXPECT_EQ(origin->join(c.relative).href(), c.request);
        EXPECT_EQ(origin->websocket_url(c.relative).href(), c.websocket);
    }
}

TEST(ServiceUrlJoin, AppendedSegmentsStayOneSegmentEach) {
    const auto origin = resolve_service_origin("https://api.example.com:8443");
    ASSERT_TRUE(origin.ok());
    Url url = origin->url();
    url.append_path_segment("v1");
    url.append_path_segment("yurns");
    url.append_path_segment("a/b\\c%2e?d#e f");
    url.append_path_segment("events");
    url.append_query_pair("yurn_id", "a b&c=d");
    EXPECT_EQ(url.href(), "https://api.example.com:8443/v1/yurns/a%2Fb%5Cc%252e%3Fd%23e%20f/events?yurn_id=a+b%26c%3Dd");
    EXPECT_EQ(origin->websocket_form(url).href(),
              "wss://api.example.com:8443/v1/yurns/a%2Fb%5Cc%252e%3Fd%23e%20f/events?yurn_id=a+b%26c%3Dd");
    // What is written is what a parser reads back.
    EXPECT_EQ(Url::parse(url.href()), url);
}

TEST(ServiceUrlJoinDeathTest, PathsThatCouldLeaveTheOriginAreProgrammingErrors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto origin = resolve_service_origin("https://api.example.com");
    ASSERT_TRUE(origin.ok());
    EXPECT_DEATH((void)origin->join("/v1/me"), "not relative");
    EXPECT_DEATH((void)origin->join("//evil.example/v1/me"), "not relative");
    EXPECT_DEATH((void)origin->join("\\\\evil.example/v1/me"), "not relative");
    EXPECT_DEATH((void)origin->join("wss:evil.example"), "not relative");
    EXPECT_DEATH((void)origin->websocket_form(*Url::parse("https://evil.example/")), "another origin");
    Url url = origin->url();
    EXPECT_DEATH(url.append_path_segment(".."), "dot path segment");
    EXPECT_DEATH(url.append_path_segment(""), "dot path segment");
}

// The server audio test's check, against the configured origin of the moment.
TEST(TrustedServerTestSignalingUrl, MatchesTheConfiguredOrigin) {
    struct Case {
        std::optional<std::string> env;
        std::string signaling;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"https://media.example.com", "wss://media.example.com/", true},
        {"https://media.example.com", "wss://media.example.com", true},
        {"https://media.example.com", "wss://media.example.com:443/", true},
        {"https://media.example.com", "WSS://MEDIA.Example.COM/", true},
        {"https://media.example.com", "ws://media.example.com/", false},
        {"https://media.example.com", "wss://media.example.com:8443/", false},
        {"https://media.example.com", "wss://media.example.com/rtc", false},
        {"https://media.example.com", "wss://media.example.com/?room=1", false},
        {"https://media.example.com", "wss://media.example.com/?", false},
        {"https://media.example.com", "wss://media.example.com/#x", false},
        {"https://media.example.com", "wss://user:pw@media.example.com/", false},
        {"https://media.example.com", "wss://other.example.com/", false},
        {"https://media.example.com", "wss://media.example.com.evil.example/", false},
        {"https://media.example.com", "https://media.example.com/", false},
        {"https://media.example.com", "", false},
        {"https://media.example.com", "not a url", false},
        {"https://media.example.com:8443/", "wss://media.example.com:8443/", true},
        {"https://media.example.com:8443/", "wss://media.example.com/", false},
        {"http://127.0.0.1:7880", "ws://127.0.0.1:7880/", true},
        {"http://127.0.0.1:7880", "ws://127.1:7880", true},
        {"http://127.0.0.1:7880", "wss://127.0.0.1:7880/", false},
        {"http://127.0.0.1:7880", "ws://127.0.0.1/", false},
        {"http://127.0.0.1:7880", "ws://localhost:7880/", false},
        // Unset or not UTF-8: the built-in default origin.
        {std::nullopt, "wss://api.yurnservice.invalid/", true},
        {std::nullopt, "wss://media.example.com/", false},
        {std::string("\xFF"), "wss://api.yurnservice.invalid/", true},
        // Set but unparsable: nothing is trusted, not even the default.
        {"not a url", "wss://api.yurnservice.invalid/", false},
        {"", "wss://api.yurnservice.invalid/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.value_or("<unset>") + " / " + c.signaling);
        ScopedEnv env(kVar, c.env);
        EXPECT_EQ(is_trusted_server_test_signaling_url(c.signaling), c.trusted);
    }
}

TEST(TrustedServerTestSignalingUrl, BuiltInOriginCanPointAtALocalServer) {
    ScopedEnv env(kVar, std::nullopt);
    EXPECT_TRUE(is_trusted_server_test_signaling_url("wss://127.0.0.1:7443/", "https://127.0.0.1:7443"));
    EXPECT_FALSE(is_trusted_server_test_signaling_url("wss://api.yurnservice.invalid/", "https://127.0.0.1:7443"));
}

TEST(TrustedSignalingUrl, AnOriginWithoutHostTrustsNothing) {
    // The lenient origin keeps a scheme-only text such as "localhost:8080" as it parses.
    const Url opaque = resolve_service_origin_lenient("localhost:8080");
    EXPECT_FALSE(opaque.host().has_value());
    EXPECT_FALSE(is_trusted_signaling_url("ws://localhost:8080/", opaque));
    EXPECT_FALSE(is_trusted_signaling_url("wss://localhost:8080/", opaque));
}

// The voice session's check: the built-in WebSocket origin only, whatever YURN_SERVER_URL says.
TEST(TrustedVoiceSignalingUrl, OnlyTheBuiltInWebSocketOrigin) {
    struct Case {
        std::optional<std::string> env;
        std::string signaling;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "wss://api.yurnservice.invalid/", true},
        {std::nullopt, "wss://api.yurnservice.invalid", true},
        {std::nullopt, "wss://api.yurnservice.invalid:443/", true},
        {std::nullopt, "WSS://API.YURNSERVICE.INVALID:443", true},
        {"https://media.example.com", "wss://api.yurnservice.invalid/", true},
        {std::nullopt, "ws://api.yurnservice.invalid/", false},
        {std::nullopt, "wss://api.yurnservice.invalid:8443/", false},
        {std::nullopt, "wss://api.yurnservice.invalid/rtc", false},
        {std::nullopt, "wss://api.yurnservice.invalid//", false},
        {std::nullopt, "wss://api.yurnservice.invalid/?", false},
        {std::nullopt, "wss://api.yurnservice.invalid/#", false},
        {std::nullopt, "wss://u@api.yurnservice.invalid/", false},
        {std::nullopt, "wss://:p@api.yurnservice.invalid/", false},
        {std::nullopt, "https://api.yurnservice.invalid/", false},
        {std::nullopt, "wss://media.example.com/", false},
        {"https://media.example.com", "wss://media.example.com/", false},
        {"http://127.0.0.1:7880", "ws://127.0.0.1:7880/", false},
        {std::nullopt, "", false},
        {std::nullopt, "not a url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.value_or("<unset>") + " / " + c.signaling);
        ScopedEnv env(kVar, c.env);
        EXPECT_EQ(is_trusted_voice_signaling_url(c.signaling), c.trusted);
    }
}

TEST(TrustedVoiceSignalingUrl, BuiltInOriginCanPointAtALocalServer) {
    EXPECT_TRUE(is_trusted_voice_signaling_url("wss://127.0.0.1:7443/", "wss://127.0.0.1:7443"));
    EXPECT_FALSE(is_trusted_voice_signaling_url("wss://127.0.0.1/", "wss://127.0.0.1:7443"));
    EXPECT_FALSE(is_trusted_voice_signaling_url("ws://127.0.0.1:7443/", "wss://127.0.0.1:7443"));
    EXPECT_FALSE(is_trusted_voice_signaling_url("wss://api.yurnservice.invalid/", "wss://127.0.0.1:7443"));
}

// The parser itself, where it normalises beyond what the origin cases show.
TEST(UrlParse, FollowsTheUrlStandard) {
    struct Case {
        std::string input;
        std::optional<std::string> href;  // nullopt: does not parse
    };
    const std::vector<Case> cases = {
        {"http://EXAMPLE.com", "http://example.com/"},
        {"ws://example.com:80/", "ws://example.com/"},
        {"wss://example.com:443", "wss://example.com/"},
        {"ftp://example.com:21/", "ftp://example.com/"},
        {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        {"https://example.com/a/./b/../c", "https://example.com/a/c"},
        {"https://example.com/a/%2e%2E/c/.", "https://example.com/c/"},
        {"https://example.com/a b?c d#e f", "https://example.com/a%20b?c%20d#e%20f"},
        {"https://example.com/{x}^?'`#`", "https://example.com/%7Bx%7D%5E?%27`#%60"},
        {"https://example.com/é?é#é", "https://example.com/%C3%A9?%C3%A9#%C3%A9"},
        {"https://example.com/a?b#c?d#e", "https://example.com/a?b#c?d#e"},
        {"https://a@b:c@d@example.com/", "https://a%40b:c%40d@example.com/"},
        {"https://example.com:/", "https://example.com/"},
        // IPv4 in all its spellings.
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://1.2.3.4./", "http://1.2.3.4/"},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://4294967296/", std::nullopt},
        {"http://1.2.3.09/", std::nullopt},
        {"http://1..2/", std::nullopt},
        {"http://256.1.1/", std::nullopt},
        {"http://1.2.3.4.5/", std::nullopt},
        {"http://example.1/", std::nullopt},
        {"http://1.example/", "http://1.example/"},
        // IPv6.
        {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
        {"http://[0:0:1:0:0:0:0:0]/", "http://[0:0:1::]/"},
        {"http://[::]/", "http://[::]/"},
        {"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
        {"http://[ABCD::]/", "http://[abcd::]/"},
        {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
        {"http://[1::2::3]/", std::nullopt},
        {"http://[::1]x/", std::nullopt},
        {"http://[]/", std::nullopt},
        {"http://[::1.2.3]/", std::nullopt},
        // Domains through IDNA (non-transitional, no hyphen or length checks).
        {"https://faß.de/", "https://xn--fa-hia.de/"},
        {"https://XN--BCHER-KVA.example/", "https://xn--bcher-kva.example/"},
        {"https://-x-.example/", "https://-x-.example/"},
        {"https://a..b/", "https://a..b/"},
        {"https://exa%00mple.com/", std::nullopt},
        {"https://ex<ample.com/", std::nullopt},
        {"https://\xD7\x90" "a.example/", std::nullopt},
        {"https://example.com\xFF/", std::nullopt},
        // Other schemes stay opaque.
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"Foo://bar/baz?q#f", "foo://bar/baz?q#f"},
        {"1http://example.com/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = Url::parse(c.input);
        ASSERT_EQ(url.has_value(), c.href.has_value());
        if (url) {
            EXPECT_EQ(url->href(), *c.href);
            EXPECT_EQ(Url::parse(url->href()), url) << "serialization reads back the same";
        }
    }
}

TEST(UrlParse, ComponentsAndOrigin) {
    const auto url = Url::parse("WSS://u:p@Media.Example.com:8443/a?b#c");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "wss");
    EXPECT_EQ(url->username(), "u");
    EXPECT_EQ(url->password(), "p");
    EXPECT_EQ(url->host(), "media.example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a");
    EXPECT_EQ(url->query(), "b");
    EXPECT_EQ(url->fragment(), "c");
    EXPECT_EQ(url->origin(), "wss://media.example.com:8443");

    const auto plain = Url::parse("wss://media.example.com");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->port(), std::nullopt);
    EXPECT_EQ(plain->port_or_known_default(), 443);
    EXPECT_EQ(plain->query(), std::nullopt);

    const auto opaque = Url::parse("mailto:a@example.com");
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->is_network());
    EXPECT_EQ(opaque->host(), std::nullopt);
    EXPECT_EQ(opaque->origin(), "null");
}

}  // namespace
}  // namespace yurn
