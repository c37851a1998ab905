#pragma once
// Small HTTP helpers of the fake service: answers, request bodies, paths and queries, HTML text.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.hpp"

namespace yurn::test::detail {

bool ascii_iequal(std::string_view a, std::string_view b);
bool has_header(const FakeHeaders& headers, std::string_view name);

FakeReply json_reply(unsigned status, std::string body);
FakeReply json_reply(unsigned status, const nlohmann::ordered_json& body);
FakeReply empty_reply(unsigned status);
// A refusal with {"error": text}.
FakeReply error_reply(unsigned status, std::string_view text);
FakeReply html_reply(unsigned status, std::string body);

// The token of an "Authorization: Bearer <token>" header.
std::optional<std::string> bearer_of(const RecordedRequest& request);
// The body parsed as a JSON object, or nullopt when it is not one.
std::optional<nlohmann::json> object_body(const RecordedRequest& request);
std::optional<std::string> string_member(const nlohmann::json& object, const char* key);

// The percent-decoded segments of a path ("/v1/yurns/a%2Fb" gives "v1", "yurns", "a/b"); nullopt
// when an escape is broken.
std::optional<std::vector<std::string>> path_segments(std::string_view path);
// The decoded value of the first pair with this key in the target's query ("+" stands for a space).
std::optional<std::string> query_value(std::string_view target, std::string_view key);

// One path segment with everything but unreserved characters percent-encoded.
std::string percent_encode_segment(std::string_view segment);
std::string html_escape(std::string_view text);

// Whether `segments` has the shape of `pattern`, where "*" takes any one segment; the segments that
// "*" took are appended to `captured`.
bool match_path(const std::vector<std::string>& segments, std::span<const std::string_view> pattern,
                std::vector<std::string>& captured);
inline bool match_path(const std::vector<std::string>& segments, std::initializer_list<std::string_view> pattern,
                       std::vector<std::string>& captured) {
    return match_path(segments, std::span<const std::string_view>(pattern.begin(), pattern.size()), captured);
}

}  // namespace yurn::test::detail
