#include "media/link_preview.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/links.hpp"
#include "toolkit/image_renderer.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

constexpr std::size_t max_answer_depth = 32;
constexpr std::size_t max_steam_app_digits = 10;

enum class Target { YouTube, Steam, Spotify };

struct ParsedKey {
    Target target = Target::YouTube;
    std::string id;
};

bool all_of(std::string_view text, bool (*allowed)(unsigned char)) {
    return std::all_of(text.begin(), text.end(), [&](char c) { return allowed(static_cast<unsigned char>(c)); });
}

bool digit(unsigned char c) { return std::isdigit(c) != 0; }
bool alphanumeric(unsigned char c) { return std::isalnum(c) != 0; }
bool youtube_id_char(unsigned char c) { return alphanumeric(c) || c == '-' || c == '_'; }

// Keys come from our own link rules, but they end up in a URL: check their shape again.
std::optional<ParsedKey> parse_key(std::string_view key) {
    if (key.starts_with("steam:")) {
        const std::string_view id = key.substr(6);
        if (id.empty() || id.size() > max_steam_app_digits || !all_of(id, digit)) return std::nullopt;
        return ParsedKey{Target::Steam, std::string(id)};
    }
    if (key.starts_with("spotify:")) {
        const std::string_view id = key.substr(8);
        if (id.size() != 22 || !all_of(id, alphanumeric)) return std::nullopt;
        return ParsedKey{Target::Spotify, std::string(id)};
    }
    if (key.size() != 11 || !all_of(key, youtube_id_char)) return std::nullopt;
    return ParsedKey{Target::YouTube, std::string(key)};
}

std::string open_url_of(const ParsedKey& key) {
    switch (key.target) {
        case Target::YouTube: return "https://www.youtube.com/watch?v=" + key.id;
        case Target::Steam: return "https://store.steampowered.com/app/" + key.id;
        case Target::Spotify: return "https://open.spotify.com/track/" + key.id;
    }
    return {};
}

std::string query_escape(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

std::string request_url(const LinkPreviewEndpoints& endpoints, const ParsedKey& key) {
    switch (key.target) {
        case Target::YouTube: return endpoints.youtube_oembed + "?format=json&url=" + query_escape(open_url_of(key));
        case Target::Spotify: return endpoints.spotify_oembed + "?url=" + query_escape(open_url_of(key));
        case Target::Steam: return endpoints.steam_app_details + "?appids=" + key.id;
    }
    return {};
}

std::string plain_text(const nlohmann::json& value) {
    if (!value.is_string()) return {};
    return provider_plain_text(value.get_ref<const std::string&>(), max_link_preview_text_chars);
}

std::string member_text(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? std::string() : plain_text(*found);
}

struct Fields {
    std::string title;
    std::string author;
    std::string thumbnail_url;
};

std::optional<Fields> read_oembed(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    return Fields{member_text(answer, "title"), member_text(answer, "author_name"), member_text(answer, "thumbnail_url")};
}

std::string first_text(const nlohmann::json& data, const char* name) {
    const auto found = data.find(name);
    if (found == data.end() || !found->is_array() || found->empty()) return {};
    return plain_text(found->front());
}

std::optional<Fields> read_steam(const nlohmann::json& answer, const std::string& app) {
    if (!answer.is_object()) return std::nullopt;
    const auto entry = answer.find(app);
    if (entry == answer.end() || !entry->is_object()) return std::nullopt;
    const auto success = entry->find("success");
    const auto data = entry->find("data");
    if (success == entry->end() || *success != true || data == entry->end() || !data->is_object()) return std::nullopt;
    std::string author = first_text(*data, "developers");
    if (author.empty()) author = first_text(*data, "publishers");
    return Fields{member_text(*data, "name"), std::move(author), member_text(*data, "header_image")};
}

using Deadline = std::chrono::steady_clock::time_point;

// What is left of the fetch's one time budget, which the answer and its thumbnail share so that a
// slow provider holds a worker no longer than that.
std::chrono::milliseconds remaining(Deadline deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

// Only https, only an address of sane length without spaces; the picture must decode.
std::string fetch_thumbnail(HttpClient& client, const std::string& url, Deadline deadline) {
    if (!url.starts_with("https://") || url.size() > max_link_bytes ||
        std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; }))
        return {};
    const std::chrono::milliseconds left = remaining(deadline);
    if (left <= std::chrono::milliseconds(0)) return {};
    HttpRequest request;
    request.url = url;
    request.timeout = left;
    request.connect_timeout = left;
    request.stall_timeout = link_preview_stall_timeout;
    request.body_limit = max_link_thumbnail_bytes;
    HttpResponse response = client.send(request);
    if (!response.answered() || response.status != 200) return {};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(response.body.data());
    if (!ui::decode_rgba(bytes, response.body.size())) return {};
    return std::move(response.body);
}

}  // namespace

bool json_nesting_within(std::string_view body, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : body) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::string provider_plain_text(std::string_view value, std::size_t max_chars) {
    std::string text = clean_utf8(value);
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
    return truncate_chars(trim_unicode_whitespace(text), max_chars);
}

std::optional<std::string> link_preview_open_url(std::string_view key) {
    const std::optional<ParsedKey> parsed = parse_key(key);
    if (!parsed) return std::nullopt;
    return open_url_of(*parsed);
}

std::optional<LinkPreview> fetch_link_preview(HttpClient& client, const LinkPreviewEndpoints& endpoints,
                                              std::string_view key) {
    const std::optional<ParsedKey> parsed = parse_key(key);
    if (!parsed) return std::nullopt;
    const Deadline deadline = std::chrono::steady_clock::now() + link_preview_timeout;
    HttpRequest request;
    request.url = request_url(endpoints, *parsed);
    request.timeout = link_preview_timeout;
    request.connect_timeout = link_preview_timeout;
    request.stall_timeout = link_preview_stall_timeout;
    request.body_limit = max_link_preview_answer_bytes;
    request.headers.push_back({"Accept", "application/json"});
    const HttpResponse response = client.send(request);
    if (!response.answered() || response.status != 200 || !json_nesting_within(response.body, max_answer_depth)) return std::nullopt;
    const nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
    if (answer.is_discarded()) return std::nullopt;
    const std::optional<Fields> fields =
        parsed->target == Target::Steam ? read_steam(answer, parsed->id) : read_oembed(answer);
    if (!fields) return std::nullopt;
    LinkPreview preview;
    preview.title = fields->title;
    preview.author_name = fields->author;
    preview.open_url = open_url_of(*parsed);
    if (!fields->thumbnail_url.empty()) preview.thumbnail = fetch_thumbnail(client, fields->thumbnail_url, deadline);
    return preview;
}

}  // namespace yurn
