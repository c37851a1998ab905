#include "service/yurn_paths.hpp"

#include <utility>

namespace yurn {

bool is_safe_path_segment(std::string_view segment) { return !segment.empty() && segment != "." && segment != ".."; }

std::optional<Url> append_safe_path_segments(Url url, std::initializer_list<std::string_view> segments) {
    // Check all before appending any, so a refusal leaves nothing half built.
    for (std::string_view segment : segments) {
        if (!is_safe_path_segment(segment)) return std::nullopt;
    }
    for (std::string_view segment : segments) url.append_path_segment(segment);
    return url;
}

std::optional<Url> yurn_api_url(const ServiceUrl& origin, std::string_view yurn_id,
                                std::initializer_list<std::string_view> segments) {
    auto url = append_safe_path_segments(origin.url(), {"v1", "yurns", yurn_id});
    if (!url) return std::nullopt;
    return append_safe_path_segments(std::move(*url), segments);
}

std::optional<Url> yurn_api_url(const ServiceUrl& origin, std::string_view yurn_id, std::string_view segment) {
    return yurn_api_url(origin, yurn_id, {segment});
}

}  // namespace yurn
