#include "media/links.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "util/unicode.hpp"

namespace yurn {
namespace {

bool ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i]) return false;
    return true;
}

// The byte length of the White_Space character at `at`, or 0.
std::size_t whitespace_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char b0 = byte(0);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (b0 == 0xC2 && left >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (left < 3) return 0;
    const unsigned code = ((b0 & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    if ((b0 & 0xF0) != 0xE0 || (byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80) return 0;
    if (code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 ||
        code == 0x202F || code == 0x205F || code == 0x3000)
        return 3;
    return 0;
}

// The word up to its first white space.
std::size_t body_length(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i)
        if (whitespace_length(word, i) != 0) return i;
    return word.size();
}

bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
    if (host.find('.') == std::string_view::npos && host != "localhost") return false;
    char previous = '.';
    for (char c : host) {
        if (!(ascii_alnum(c) || c == '-' || c == '.')) return false;
        if (c == '.' && previous == '.') return false;
        previous = c;
    }
    return true;
}

bool all_of_set(std::string_view text, bool (*allowed)(char)) {
    return std::all_of(text.begin(), text.end(), allowed);
}
bool id_char(char c) { return ascii_alnum(c) || c == '-' || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The first path segment after `prefix`, or empty.
std::string_view segment_after(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix)) return {};
    std::string_view rest = path.substr(prefix.size());
    return rest.substr(0, rest.find_first_of("/?#"));
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

void recognise_target(DetectedLink& link, std::string_view path, std::string_view query) {
    const std::string& host = link.host;
    const auto youtube = [&](std::string_view id) {
        if (id.size() == 11 && all_of_set(id, id_char)) link.youtube_id = std::string(id);
    };
    if (host == "youtu.be") {
        youtube(segment_after(path, "/"));
    } else if (host == "youtube.com" || host == "www.youtube.com" || host == "m.youtube.com" ||
               host == "music.youtube.com") {
        if (path == "/watch") {
            if (auto v = query_value(query, "v")) youtube(*v);
        } else {
            for (std::string_view prefix : {"/shorts/", "/embed/", "/live/"}) {
                if (path.starts_with(prefix)) youtube(segment_after(path, prefix));
            }
        }
    } else if (host == "store.steampowered.com") {
        const std::string_view app = segment_after(path, "/app/");
        if (!app.empty() && app.size() <= 10 && all_of_set(app, digit)) link.steam_app = std::string(app);
    } else if (host == "open.spotify.com") {
        std::string_view rest = path;
        if (rest.starts_with("/intl-")) rest.remove_prefix(std::min(rest.find('/', 1), rest.size()));
        const std::string_view track = segment_after(rest, "/track/");
        if (track.size() == 22 && all_of_set(track, ascii_alnum)) link.spotify_track = std::string(track);
    }
}

constexpr std::string_view opening_marks = "([{<\"'";
constexpr std::string_view closing_marks = ")]}>\"'.,;:!?";

}  // namespace

std::optional<DetectedLink> detect_link(std::string_view word) {
    std::size_t start = 0;
    std::size_t end = body_length(word);
    while (start < end && opening_marks.find(word[start]) != std::string_view::npos) ++start;
    while (end > start && closing_marks.find(word[end - 1]) != std::string_view::npos) --end;
    const std::string_view candidate = word.substr(start, end - start);
    if (candidate.size() > max_link_bytes) return std::nullopt;

    std::string scheme;
    std::string_view rest;
    if (starts_with_nocase(candidate, "https://")) {
        scheme = "https://";
        rest = candidate.substr(8);
    } else if (starts_with_nocase(candidate, "http://")) {
        scheme = "http://";
        rest = candidate.substr(7);
    } else if (starts_with_nocase(candidate, "www.")) {
        scheme = "https://";
        rest = candidate;
    } else {
        return std::nullopt;
    }
    // Nothing that could hide another destination or break out of a URL.
    for (char c : rest) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == 0x7F || c == '\\' || c == '"' || c == '<' || c == '>' || c == '`') return std::nullopt;
    }

    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !all_of_set(port, digit) || std::stoul(std::string(port)) > 65535)
            return std::nullopt;
        host = authority.substr(0, colon);
    }
    if (!valid_host(host)) return std::nullopt;

    DetectedLink link;
    link.start = start;
    link.end = end;
    link.url = scheme + std::string(rest);
    link.host = lowercase(host);

    std::string_view tail = rest.substr(authority_end);
    tail = tail.substr(0, tail.find('#'));
    const std::size_t question = tail.find('?');
    const std::string_view path = tail.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view() : tail.substr(question + 1);
    recognise_target(link, path, query);
    return link;
}

std::vector<std::string_view> split_words_keeping_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t word_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t space = whitespace_length(text, i);
        if (space == 0) {
            ++i;
            continue;
        }
        i += space;
        words.push_back(text.substr(word_start, i - word_start));
        word_start = i;
    }
    if (word_start < text.size()) words.push_back(text.substr(word_start));
    return words;
}

std::vector<DetectedLink> find_links(std::string_view text) {
    std::vector<DetectedLink> links;
    std::size_t offset = 0;
    for (std::string_view word : split_words_keeping_space(text)) {
        if (auto link = detect_link(word)) {
            const bool seen = std::any_of(links.begin(), links.end(),
                                          [&](const DetectedLink& other) { return other.url == link->url; });
            if (!seen) {
                link->start += offset;
                link->end += offset;
                links.push_back(std::move(*link));
                if (links.size() == max_links_per_text) break;
            }
        }
        offset += word.size();
    }
    return links;
}

std::optional<std::string> link_preview_key(const DetectedLink& link) {
    if (link.youtube_id) return *link.youtube_id;
    if (link.steam_app) return "steam:" + *link.steam_app;
    if (link.spotify_track) return "spotify:" + *link.spotify_track;
    return std::nullopt;
}

bool is_klipy_media_url(std::string_view text) {
    if (text.size() > max_link_bytes || !text.starts_with("https://")) return false;
    const std::string_view rest = text.substr(8);
    const std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    return authority == klipy_media_host;
}

std::optional<std::string> parse_yurn_image_reference(std::string_view line) {
    const std::string trimmed = trim_unicode_whitespace(line);
    if (trimmed.size() != image_reference_prefix.size() + 36 || !std::string_view(trimmed).starts_with(image_reference_prefix))
        return std::nullopt;
    const std::string id = lowercase(std::string_view(trimmed).substr(image_reference_prefix.size()));
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place != (id[i] == '-')) return std::nullopt;
        if (!hyphen_place && !hex_digit(id[i])) return std::nullopt;
    }
    if (id[14] != '4') return std::nullopt;
    if (id[19] != '8' && id[19] != '9' && id[19] != 'a' && id[19] != 'b') return std::nullopt;
    return id;
}

}  // namespace yurn
