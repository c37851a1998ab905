#include "support/fake_service/fake_http.hpp"

#include <algorithm>

namespace yurn::test::detail {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> pair_value(std::string_view pairs, std::string_view key) {
    while (!pairs.empty()) {
        const std::size_t amp = pairs.find('&');
        const std::string_view pair = pairs.substr(0, amp);
        pairs = amp == std::string_view::npos ? std::string_view{} : pairs.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        auto name = percent_decode(pair.substr(0, eq), true);
        if (!name || *name != key) continue;
        return percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    }
    return std::nullopt;
}

}  // namespace

bool ascii_iequal(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool has_header(const FakeHeaders& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ascii_iequal(h.first, name); });
}

FakeReply json_reply(unsigned status, std::string body) { return FakeReply{status, std::move(body), {}}; }
FakeReply json_reply(unsigned status, const nlohmann::ordered_json& body) { return FakeReply{status, body.dump(), {}}; }
FakeReply empty_reply(unsigned status) { return FakeReply{status, {}, {}}; }

FakeReply error_reply(unsigned status, std::string_view text) {
    nlohmann::ordered_json body;
    body["error"] = std::string(text);
    return json_reply(status, body);
}

FakeReply html_reply(unsigned status, std::string body) {
    return FakeReply{status, std::move(body), {{"Content-Type", "text/html; charset=utf-8"}}};
}

std::optional<std::string> bearer_of(const RecordedRequest& request) {
    auto value = request.header("Authorization");
    static constexpr std::string_view scheme = "Bearer ";
    if (!value || !value->starts_with(scheme)) return std::nullopt;
    return value->substr(scheme.size());
}

std::optional<nlohmann::json> object_body(const RecordedRequest& request) {
    auto value = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::vector<std::string>> path_segments(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    std::vector<std::string> segments;
    std::string_view rest = path.substr(1);
    for (;;) {
        const std::size_t slash = rest.find('/');
        auto segment = percent_decode(rest.substr(0, slash), false);
        if (!segment) return std::nullopt;
        segments.push_back(std::move(*segment));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return segments;
}

std::optional<std::string> query_value(std::string_view target, std::string_view key) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    return pair_value(query, key);
}

std::string percent_encode_segment(std::string_view segment) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : segment) {
        const auto u = static_cast<unsigned char>(c);
        const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                                u == '.' || u == '_' || u == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

std::string html_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

bool match_path(const std::vector<std::string>& segments, std::span<const std::string_view> pattern,
                std::vector<std::string>& captured) {
    if (segments.size() != pattern.size()) return false;
    std::vector<std::string> taken;
    auto segment = segments.begin();
    for (const std::string_view part : pattern) {
        if (part == "*") {
            taken.push_back(*segment);
        } else if (*segment != part) {
            return false;
        }
        ++segment;
    }
    captured.insert(captured.end(), taken.begin(), taken.end());
    return true;
}

}  // namespace yurn::test::detail
