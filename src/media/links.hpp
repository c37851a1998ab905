#pragma once
// Links in chat text: which words are links, their normalised address, host and the video, game
// or song they point at; picture references and the picker's media host.
//
// Only http and https addresses with a host are links. A word that names another scheme
// ("javascript:", "file:") or carries a user name is plain text, so nothing in a message can make
// a click do anything but open a web page.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yurn {

inline constexpr std::size_t max_links_per_text = 6;
inline constexpr std::size_t max_link_bytes = 2048;
inline constexpr std::string_view klipy_media_host = "static.klipy.com";
inline constexpr std::string_view image_reference_prefix = "yurn-image:";

struct DetectedLink {
    std::size_t start = 0;  // byte offsets of the link within the word or text
    std::size_t end = 0;
    std::string url;   // normalised: a scheme always, "https://" added to a bare "www." word
    std::string host;  // lower case, without port
    std::optional<std::string> youtube_id;  // 11 characters
    std::optional<std::string> steam_app;   // decimal digits
    std::optional<std::string> spotify_track;  // 22 characters

    bool operator==(const DetectedLink&) const = default;
};

// The link inside one word, if it holds one. Brackets and quotes around it and punctuation after
// it are not part of the link.
std::optional<DetectedLink> detect_link(std::string_view word);

// The links of a text's words (split at Unicode white space) in text order, distinct by URL, at
// most six; offsets are within the text.
std::vector<DetectedLink> find_links(std::string_view text);

// The preview key of a link: its YouTube id, "steam:" + app id or "spotify:" + track id.
std::optional<std::string> link_preview_key(const DetectedLink& link);

// An https URL of at most 2048 bytes on exactly the picker's media host, with no port or user.
bool is_klipy_media_url(std::string_view text);

// The picture id of a line "yurn-image:<version-4 UUID>" (trimmed), in lower case.
std::optional<std::string> parse_yurn_image_reference(std::string_view line);

// Splits at Unicode white space: each word keeps the white space that ends it.
std::vector<std::string_view> split_words_keeping_space(std::string_view text);

}  // namespace yurn
