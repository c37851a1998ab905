#include "support/fake_service/link_preview_routes.hpp"

#include <algorithm>
#include <cctype>

#include "support/fake_service/fake_http.hpp"
#include "util/base64.hpp"

namespace yurn::test {
namespace {

constexpr std::string_view one_pixel_png_base64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

bool id_like(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
    });
}

// The id after `prefix` in the request's "url" parameter, when the rest is a plain id.
std::optional<std::string> target_id(const RecordedRequest& request, std::string_view prefix) {
    const std::optional<std::string> url = detail::query_value(request.target, "url");
    if (!url || !url->starts_with(prefix) || !id_like(std::string_view(*url).substr(prefix.size()))) return std::nullopt;
    return url->substr(prefix.size());
}

std::string thumbnail_url(const FakeService& service, const std::string& id) {
    return service.origin() + std::string(fake_thumbnail_path) + "?id=" + id;
}

}  // namespace

const std::string& fake_thumbnail_png() {
    static const std::string png = *base64_decode(one_pixel_png_base64);
    return png;
}

void serve_link_previews(FakeService& service) {
    service.on("GET", std::string(fake_youtube_oembed_path)).handle([&service](const RecordedRequest& request) {
        const auto id = target_id(request, "https://www.youtube.com/watch?v=");
        if (!id) return detail::error_reply(404, "Not Found");
        return detail::json_reply(200, nlohmann::ordered_json{{"title", "Video " + *id},
                                                              {"author_name", "Channel " + *id},
                                                              {"type", "video"},
                                                              {"thumbnail_url", thumbnail_url(service, *id)}});
    });
    service.on("GET", std::string(fake_spotify_oembed_path)).handle([&service](const RecordedRequest& request) {
        const auto id = target_id(request, "https://open.spotify.com/track/");
        if (!id) return detail::error_reply(404, "Not Found");
        return detail::json_reply(200, nlohmann::ordered_json{{"title", "Song " + *id},
                                                              {"author_name", "Artist " + *id},
                                                              {"type", "rich"},
                                                              {"thumbnail_url", thumbnail_url(service, *id)}});
    });
    service.on("GET", std::string(fake_steam_app_details_path)).handle([&service](const RecordedRequest& request) {
        const std::optional<std::string> app = detail::query_value(request.target, "appids");
        if (!app || !id_like(*app)) return detail::json_reply(200, std::string("null"));
        nlohmann::ordered_json data{{"name", "Game " + *app},
                                    {"developers", {"Studio " + *app}},
                                    {"header_image", thumbnail_url(service, *app)}};
        return detail::json_reply(200, nlohmann::ordered_json{{*app, {{"success", true}, {"data", data}}}});
    });
    service.on("GET", std::string(fake_thumbnail_path)).respond(200, fake_thumbnail_png(), {{"Content-Type", "image/png"}});
}

}  // namespace yurn::test
