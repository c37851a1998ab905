#pragma once
// Fake oEmbed and store endpoints on a fake service's listener, shaped like the public ones: a
// YouTube and a Spotify oEmbed answer for any well-formed video or track address, Steam app details
// for any app id, and a small PNG thumbnail for every target. Each route is a script of the service
// (FakeService::on), so a test replaces one with its own answer.

#include <string>
#include <string_view>

#include "support/fake_service/fake_service.hpp"

namespace yurn::test {

inline constexpr std::string_view fake_youtube_oembed_path = "/fake/youtube/oembed";
inline constexpr std::string_view fake_spotify_oembed_path = "/fake/spotify/oembed";
inline constexpr std::string_view fake_steam_app_details_path = "/fake/steam/api/appdetails";
inline constexpr std::string_view fake_thumbnail_path = "/fake/thumbnail.png";

// The thumbnail every target points at: a 1 x 1 PNG.
const std::string& fake_thumbnail_png();

// Titles: "Video <id>", "Song <id>", "Game <id>"; authors "Channel <id>", "Artist <id>",
// "Studio <id>"; thumbnails at fake_thumbnail_path + "?id=<id>".
void serve_link_previews(FakeService& service);

}  // namespace yurn::test
