#pragma once
// Song sharing: Share song asks the Spotify request (on a thread of its own) for the link of the
// song playing and adds it to the composer; Disconnect Spotify removes the stored connection. One
// request at a time, its answer used only while the same sign-in and image state stands.

#include <functional>
#include <string>
#include <string_view>

#include "application/app_state.hpp"
#include "media/spotify.hpp"

namespace yurn {

inline constexpr std::size_t max_composer_with_song_chars = 4000;
inline constexpr std::string_view finish_sending_text = "Finish sending your message, then click Share song again.";
inline constexpr std::string_view song_too_long_text =
    "Your message is too long to add the song. Shorten it and click Share song again.";

// The composer text with the link added: unchanged when it already holds the link, a space
// between them unless the text is empty or ends in white space; none when the text and the link
// together have 4000 or more characters.
std::optional<std::string> composer_with_song(std::string_view composer, std::string_view link);

}  // namespace yurn
