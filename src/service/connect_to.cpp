#include "service/connect_to.hpp"

#include <charconv>
#include <cstdlib>

namespace yurn {

namespace {

// One host field: a name without ':' or a bracketed IPv6 address, kept without its brackets.
std::optional<std::string> take_host(std::string_view& rest) {
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
    } else {
        auto colon = rest.find(':');
        host = rest.substr(0, colon);
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == ',') return std::nullopt;
    return std::string(host);
}

std::optional<std::uint16_t> take_port(std::string_view& rest) {
    auto colon = rest.find(':');
    std::string_view digits = rest.substr(0, colon);
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool take_colon(std::string_view& rest) {
    if (rest.empty() || rest.front() != ':') return false;
    rest.remove_prefix(1);
    return true;
}

std::optional<ConnectTo> parse_entry(std::string_view entry) {
    ConnectTo out;
    auto host = take_host(entry);
    if (!host || !take_colon(entry)) return std::nullopt;
    auto port = take_port(entry);
    if (!port || !take_colon(entry)) return std::nullopt;
    auto connect_host = take_host(entry);
    if (!connect_host || !take_colon(entry)) return std::nullopt;
    auto connect_port = take_port(entry);
    if (!connect_port || !entry.empty()) return std::nullopt;
    return ConnectTo{std::move(*host), *port, std::move(*connect_host), *connect_port};
}

bool same_host(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::vector<ConnectTo> parse_connect_to(std::string_view list) {
    std::vector<ConnectTo> out;
    while (!list.empty()) {
        auto comma = list.find(',');
        if (auto entry = parse_entry(list.substr(0, comma))) out.push_back(std::move(*entry));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return out;
}

std::optional<ConnectTo> connect_to_for(const std::vector<ConnectTo>& entries, std::string_view host,
                                        std::uint16_t port) {
    for (const auto& e : entries)
        if (e.port == port && same_host(e.host, host)) return e;
    return std::nullopt;
}

const std::vector<ConnectTo>& connect_to_overrides() {
    static const std::vector<ConnectTo> entries = [] {
        const char* list = std::getenv("YURN_CONNECT_TO");
        return list ? parse_connect_to(list) : std::vector<ConnectTo>{};
    }();
    return entries;
}

}  // namespace yurn
