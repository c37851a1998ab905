#pragma once
// Base64 in the standard alphabet with padding, and the URL-safe alphabet without (RFC 4648).
// Decoding is strict: anything a conforming encoder would not produce is refused.

#include <optional>
#include <string>
#include <string_view>

namespace yurn {

std::string base64_encode(std::string_view bytes);
// Length a multiple of 4, "=" only as the final one or two characters, no white space, and the
// unused bits of the last character zero.
std::optional<std::string> base64_decode(std::string_view text);

std::string base64url_encode(std::string_view bytes);
// No padding accepted: a length of 1 modulo 4 or any "=" is refused; unused bits must be zero.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace yurn
