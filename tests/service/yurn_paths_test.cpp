#include "service/yurn_paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace yurn {
namespace {

ServiceUrl origin(const char* text) { return resolve_service_origin(text).value(); }

std::optional<std::string> href(const std::optional<Url>& url) {
    if (!url) return std::nullopt;
    return url->href();
}

TEST(SafePathSegment, RefusesOnlyEmptyAndDotSegments) {
    struct Case {
        const char* segment;
        bool safe;
    };
    const Case cases[] = {
        {"", false},    {".", false},   {"..", false},  {"...", true},   {".x", true},  {"x.", true},
        {"%2e", true},  {"%2e%2e", true}, {"/", true},  {"a/b", true},   {" ", true},   {"y1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_path_segment(c.segment), c.safe) << '"' << c.segment << '"';
}

TEST(YurnApiUrl, AppendsEachPartAsOneEncodedSegment) {
    const auto service = origin("https://svc.example:8443");
    struct Case {
        const char* yurn_id;
        const char* segment;
        const char* expected;
    };
    const Case cases[] = {
        {"y1", "members", "https://svc.example:8443/v1/yurns/y1/members"},
        {"y1", "events", "https://svc.example:8443/v1/yurns/y1/events"},
        {"a/b", "messages", "https://svc.example:8443/v1/yurns/a%2Fb/messages"},
        {"a b", "members", "https://svc.example:8443/v1/yurns/a%20b/members"},
        {"50%", "members", "https://svc.example:8443/v1/yurns/50%25/members"},
        {"%2e%2e", "members", "https://svc.example:8443/v1/yurns/%252e%252e/members"},
        {"a\\b?c#d", "members", "https://svc.example:8443/v1/yurns/a%5Cb%3Fc%23d/members"},
        {"...", "members", "https://svc.example:8443/v1/yurns/.../members"},
        {"é", "members", "https://svc.example:8443/v1/yurns/%C3%A9/members"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(href(yurn_api_url(service, c.yurn_id, c.segment)), c.expected) << c.yurn_id;
    }
}

TEST(YurnApiUrl, RefusesDotOrEmptyIdsAnywhereInThePath) {
    const auto service = origin("https://svc.example");
    for (const char* bad : {"", ".", ".."}) {
        EXPECT_EQ(yurn_api_url(service, bad, "members"), std::nullopt) << '"' << bad << '"';
        EXPECT_EQ(yurn_api_url(service, bad), std::nullopt) << '"' << bad << '"';
        EXPECT_EQ(yurn_api_url(service, "y1", {"join-codes", bad, "replace"}), std::nullopt) << '"' << bad << '"';
        EXPECT_EQ(yurn_api_url(service, "y1", {"bans", bad}), std::nullopt) << '"' << bad << '"';
    }
}

TEST(YurnApiUrl, NamesTheYurnItselfOrADeeperResource) {
    const auto service = origin("http://127.0.0.1:8080/");
    EXPECT_EQ(href(yurn_api_url(service, "y 1")), "http://127.0.0.1:8080/v1/yurns/y%201");
    EXPECT_EQ(href(yurn_api_url(service, "y1", {"join-codes", "c/1", "replace"})),
              "http://127.0.0.1:8080/v1/yurns/y1/join-codes/c%2F1/replace");
    // The same resource as joining the relative path, when nothing needs escaping.
    EXPECT_EQ(yurn_api_url(service, "y1", "share-code"), service.join("v1/yurns/y1/share-code"));
}

TEST(AppendSafePathSegments, BuildsUnderAnyServicePathOrNothingAtAll) {
    const auto service = origin("https://svc.example");
    EXPECT_EQ(href(append_safe_path_segments(service.join("v1/voice/intents"), {"i/1", "lease"})),
              "https://svc.example/v1/voice/intents/i%2F1/lease");
    EXPECT_EQ(href(append_safe_path_segments(service.url(), {"v1"})), "https://svc.example/v1");
    EXPECT_EQ(append_safe_path_segments(service.join("v1/voice/intents"), {"i1", ".."}), std::nullopt);
    EXPECT_EQ(href(append_safe_path_segments(service.join("v1/me"), {})), "https://svc.example/v1/me");
}

}  // namespace
}  // namespace yurn
