// Unicode helpers: one decoding loop over UTF-8 with ICU's macros, ICU services for the rest.

#include "util/unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

#include "util/fatal.hpp"

namespace yurn {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// Calls f(code_point, begin, end) for each scalar value, code_point negative for ill-formed bytes
// (as many as ICU treats as one error); stops early when f returns false.
template <class F>
bool decode(std::string_view text, F&& f) {
    // ICU's offsets are 32-bit: walk long text in pieces cut before a non-trail byte, where no
    // sequence (well-formed or not) can straddle the cut.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    std::size_t base = 0;
    while (base < text.size()) {
        std::size_t size = text.size() - base;
        if (size > kPiece) {
            size = kPiece;
            while (size > kPiece - 4 && U8_IS_TRAIL(static_cast<std::uint8_t>(text[base + size]))) --size;
        }
        const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + base);
        const auto length = static_cast<std::int32_t>(size);
        for (std::int32_t i = 0; i < length;) {
            const std::int32_t start = i;
            UChar32 c = 0;
            U8_NEXT(s, i, length, c);
            if (!f(c, base + static_cast<std::size_t>(start), base + static_cast<std::size_t>(i))) return false;
        }
        base += size;
    }
    return true;
}

// As decode, with ill-formed bytes given as U+FFFD.
template <class F>
void for_each_scalar(std::string_view text, F&& f) {
    decode(text, [&](UChar32 c, std::size_t begin, std::size_t end) { return f(c < 0 ? kReplacement : c, begin, end); });
}

void append_utf8(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, U8_MAX_LENGTH, c, error);
    (void)error;  // c is always a valid scalar value and the buffer always large enough
    out.append(buffer, static_cast<std::size_t>(n));
}

// Copy of text[begin, end) with ill-formed bytes replaced.
std::string clean_slice(std::string_view text, std::size_t begin, std::size_t end) {
    std::string_view part = text.substr(begin, end - begin);
    if (is_valid_utf8(part)) return std::string(part);
    std::string out;
    out.reserve(part.size() + 8);
    for_each_scalar(part, [&](UChar32 c, std::size_t, std::size_t) {
        append_utf8(out, c);
        return true;
    });
    return out;
}

icu::UnicodeString to_icu(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    return decode(text, [](UChar32 c, std::size_t, std::size_t) { return c >= 0; });
}

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for_each_scalar(text, [&](UChar32, std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for_each_scalar(text, [&](UChar32 c, std::size_t, std::size_t) {
        units += static_cast<std::size_t>(U16_LENGTH(c));
        return true;
    });
    return units;
}

std::size_t grapheme_count(std::string_view text) {
    if (text.empty()) return 0;
    // Building a break iterator loads rules; keep one per thread.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) fatal("ICU character break iterator unavailable");
        return made;
    }();
    const icu::UnicodeString units = to_icu(text);
    iterator->setText(units);
    std::size_t count = 0;
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE) ++count;
    // Do not keep a pointer into this call's string.
    iterator->setText(icu::UnicodeString());
    return count;
}

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
    std::vector<std::size_t> bounds{0};
    if (text.empty()) return bounds;
    // UTF-16 index -> byte offset, one entry per unit (and one past the end).
    std::vector<std::size_t> byte_at;
    byte_at.reserve(text.size() + 1);
    for_each_scalar(text, [&](UChar32 c, std::size_t begin, std::size_t) {
        for (int i = 0; i < U16_LENGTH(c); ++i) byte_at.push_back(begin);
        return true;
    });
    byte_at.push_back(text.size());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) fatal("ICU character break iterator unavailable");
    const icu::UnicodeString units = to_icu(text);
    iterator->setText(units);
    iterator->first();
    for (std::int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
        const auto index = static_cast<std::size_t>(at);
        bounds.push_back(index < byte_at.size() ? byte_at[index] : text.size());
    }
    return bounds;
}

std::string clean_utf8(std::string_view text) { return clean_slice(text, 0, text.size()); }

std::string truncate_chars(std::string_view text, std::size_t n) {
    std::size_t end = 0;
    std::size_t taken = 0;
    for_each_scalar(text, [&](UChar32, std::size_t, std::size_t next) {
        if (taken == n) return false;
        ++taken;
        end = next;
        return true;
    });
    return clean_slice(text, 0, end);
}

std::string trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for_each_scalar(text, [&](UChar32 c, std::size_t start, std::size_t next) {
        if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            if (begin == text.size()) begin = start;
            end = next;
        }
        return true;
    });
    if (begin >= end) return {};
    return clean_slice(text, begin, end);
}

std::string to_upper_full(std::string_view text) {
    icu::UnicodeString units = to_icu(text);
    units.toUpper(icu::Locale::getRoot());
    std::string out;
    units.toUTF8String(out);
    return out;
}

std::string to_lower_full(std::string_view text) {
    icu::UnicodeString units = to_icu(text);
    units.toLower(icu::Locale::getRoot());
    std::string out;
    units.toUTF8String(out);
    return out;
}

}  // namespace yurn
