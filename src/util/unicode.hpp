#pragma once
// Unicode text helpers on UTF-8 strings, built on ICU.
//
// Ill-formed UTF-8 never crashes these functions. It is read the way ICU reads it: each maximal
// ill-formed subsequence counts as one U+FFFD (one scalar value, one UTF-16 unit, one grapheme
// cluster), and every function returning text returns valid UTF-8, with such bytes replaced by
// U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace yurn {

bool is_valid_utf8(std::string_view text);

// Number of Unicode scalar values.
std::size_t scalar_count(std::string_view text);

// Number of UTF-16 code units the text takes (characters outside the BMP count two).
std::size_t utf16_length(std::string_view text);

// Number of extended grapheme clusters (what a reader sees as one character).
std::size_t grapheme_count(std::string_view text);

// Byte offsets of the grapheme cluster boundaries of valid UTF-8: 0, each boundary, text.size().
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

// A valid UTF-8 copy (ill-formed bytes become U+FFFD).
std::string clean_utf8(std::string_view text);

// The first n scalar values; the whole text when it has no more than n.
std::string truncate_chars(std::string_view text, std::size_t n);

// The text without characters of the Unicode White_Space property at either end.
std::string trim_unicode_whitespace(std::string_view text);

// Full, locale-independent upper-casing ("ß" becomes "SS").
std::string to_upper_full(std::string_view text);

// Full, locale-independent lower-casing.
std::string to_lower_full(std::string_view text);

}  // namespace yurn
