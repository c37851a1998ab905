#pragma once
// Fetching the preview of one link target: a YouTube video or Spotify track through its public
// oEmbed endpoint, a Steam game through the store's app details. Everything in an answer is
// untrusted: bodies and thumbnails are bounded in bytes and time, texts are kept as plain text
// (never markup) and a thumbnail is downloaded only from an https address.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "application/media_types.hpp"
#include "service/http_client.hpp"

namespace yurn {

inline constexpr std::size_t max_link_preview_answer_bytes = 256 * 1024;
inline constexpr std::size_t max_link_thumbnail_bytes = 2 * 1024 * 1024;
inline constexpr std::size_t max_link_preview_text_chars = 300;
// The whole fetch, answer and thumbnail together.
inline constexpr std::chrono::milliseconds link_preview_timeout{8'000};
inline constexpr std::chrono::seconds link_preview_stall_timeout{4};

// Where previews are asked for; the built-in addresses unless a test points them elsewhere.
struct LinkPreviewEndpoints {
    std::string youtube_oembed = "https://www.youtube.com/oembed";
    std::string spotify_oembed = "https://open.spotify.com/oembed";
    std::string steam_app_details = "https://store.steampowered.com/api/appdetails";
};

// False when arrays and objects nest deeper than `max_depth` anywhere in the JSON text; checked
// before a provider's answer reaches the parser.
bool json_nesting_within(std::string_view body, std::size_t max_depth);

// Provider text as one plain line: valid UTF-8, control characters as spaces, trimmed, at most
// `max_chars` characters.
std::string provider_plain_text(std::string_view value, std::size_t max_chars);

// The address a preview key opens: the video, game or song page; none for a key of no target.
std::optional<std::string> link_preview_open_url(std::string_view key);

// The preview of a key ("<YouTube id>", "steam:<app>", "spotify:<track>"), or none when the key
// names no target or the service gave nothing usable (no answer, an error status, a body too
// large, cut off or not the expected JSON). A thumbnail that is refused or cannot be read leaves
// the preview without one.
std::optional<LinkPreview> fetch_link_preview(HttpClient& client, const LinkPreviewEndpoints& endpoints,
                                              std::string_view key);

}  // namespace yurn
