#include "records/json_helpers.hpp"

#include <algorithm>

namespace yurn {
namespace {

bool invalid_label(std::string_view label) {
    if (label.empty() || label.size() > 63) return true;
    if (label.front() == '-' || label.back() == '-') return true;
    return !std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool has_invalid_host_label(const std::vector<std::string_view>& labels) {
    return std::any_of(labels.begin(), labels.end(), invalid_label);
}

std::optional<std::string> query_code(std::string_view query) {
    if (query.starts_with('?')) query.remove_prefix(1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view parameter = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (parameter.empty()) continue;
        const std::size_t eq = parameter.find('=');
        const std::string_view name = parameter.substr(0, eq);
        if (percent_decode(name) != "code") continue;
        return eq == std::string_view::npos ? std::string() : percent_decode(parameter.substr(eq + 1));
    }
    return std::nullopt;
}

bool any_entry_differs(const std::vector<std::string>& entries, const std::optional<std::string>& text) {
    if (!text) return false;
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) { return entry != *text; });
}

}  // namespace yurn
