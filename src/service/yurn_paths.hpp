#pragma once
// Request paths that carry identifiers from the service (Yurn, code, member, intent ids).
//
// Outside input must never change which resource a path names: an id is refused when it is empty,
// "." or ".." (each would drop or climb a level), and otherwise goes in as exactly one
// percent-encoded segment, so "/", "\", "%", "?" and "#" stay inside it.
//
//     auto url = yurn_api_url(origin, yurn_id, "members");             // v1/yurns/{id}/members
//     auto url = yurn_api_url(origin, yurn_id, {"join-codes", code_id, "replace"});
//     auto url = append_safe_path_segments(origin.join("v1/voice/intents"), {intent_id, "lease"});
//
// Every builder answers nullopt (and builds nothing) when one of its segments is refused; the
// caller answers that locally, without a request.

#include <initializer_list>
#include <optional>
#include <string_view>

#include "service/service_url.hpp"

namespace yurn {

// Whether `segment` may stand as one path segment: anything but "", "." and "..".
bool is_safe_path_segment(std::string_view segment);

// `url` with each of `segments` appended as one percent-encoded path segment, in order; nullopt
// when any of them is refused. An empty last segment of `url` (the root "/") is replaced.
std::optional<Url> append_safe_path_segments(Url url, std::initializer_list<std::string_view> segments);

// The origin with "v1", "yurns", the Yurn id and then `segments` appended after the origin's path.
// With no segments it names the Yurn itself (v1/yurns/{id}). Nullopt when a segment is refused.
std::optional<Url> yurn_api_url(const ServiceUrl& origin, std::string_view yurn_id,
                                std::initializer_list<std::string_view> segments = {});
// One last segment: "members", "messages", "events", "share-code"...
std::optional<Url> yurn_api_url(const ServiceUrl& origin, std::string_view yurn_id, std::string_view segment);

}  // namespace yurn
