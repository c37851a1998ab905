#include "media/composer_text.hpp"

#include <algorithm>

#include "util/unicode.hpp"

namespace yurn {
namespace {

// Drops U+0000-U+001F and U+007F-U+009F.
std::string without_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) continue;
        // U+0080-U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

InsertedText insert_at_selection(std::string_view text, std::size_t start, std::size_t end, std::string_view insert) {
    const std::string current = clean_utf8(text);
    const std::vector<std::size_t> bounds = grapheme_boundaries(current);
    const std::size_t n = bounds.size() - 1;
    start = std::min(start, n);
    end = std::min(std::max(end, start), n);
    const std::string filtered = without_controls(clean_utf8(insert));

    InsertedText result;
    result.text = current.substr(0, bounds[start]);
    result.text += filtered;
    result.text += current.substr(bounds[end]);
    result.cursor = start + grapheme_count(filtered);
    return result;
}

std::string message_with_selected_media(std::string_view draft, const std::optional<MediaItem>& selected) {
    std::string body = trim_unicode_whitespace(draft);
    if (!selected) return body;
    if (body.empty()) return selected->media_url;
    body += '\n';
    body += selected->media_url;
    return body;
}

bool record_sent_media(std::string_view body, std::optional<MediaItem>& selected, std::vector<Reference>& recent,
                       std::size_t max_recent) {
    if (!selected) return false;
    const MediaItem& item = *selected;
    if (item.media_url.empty() || !body.ends_with(item.media_url)) return false;
    const Reference sent{item.slug, item.kind};
    std::erase(recent, sent);
    recent.insert(recent.begin(), sent);
    if (recent.size() > max_recent) recent.resize(max_recent);
    selected.reset();
    return true;
}

}  // namespace yurn
