#include "service/service_url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "util/fatal.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
char to_lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_separator(char c) { return c == '/' || c == '\\'; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Percent-encode sets. Every byte of a multi-byte UTF-8 sequence is above 0x7E, so encoding byte
// by byte encodes whole code points.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_set(unsigned char c, std::string_view extra) { return extra.find(static_cast<char>(c)) != std::string_view::npos; }
bool in_fragment_set(unsigned char c) { return in_c0_control_set(c) || in_set(c, " \"<>`"); }
bool in_query_set(unsigned char c) { return in_c0_control_set(c) || in_set(c, " \"#<>"); }
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) { return in_query_set(c) || in_set(c, "?^`{}"); }
bool in_userinfo_set(unsigned char c) { return in_path_set(c) || in_set(c, "/:;=@[\\]^|"); }
bool in_component_set(unsigned char c) { return in_userinfo_set(c) || in_set(c, "$%&+,"); }
bool in_form_set(unsigned char c) { return in_component_set(c) || in_set(c, "!'()~"); }
// One segment of a network path: "\" counts as a separator there, and "%" must not start an escape.
bool in_segment_set(unsigned char c) { return in_path_set(c) || in_set(c, "/\\%"); }

void append_escaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

template <class InSet>
std::string percent_encode(std::string_view text, InSet in_set_of) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set_of(c)) {
            append_escaped(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string form_encode(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == ' ') {
            out += '+';
        } else if (in_form_set(c)) {
            append_escaped(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
std::string clean_input(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// The length of a leading "scheme:" (without the colon), or 0 when the text does not start with one.
std::size_t scheme_length(std::string_view text) {
    if (text.empty() || !is_ascii_alpha(text[0])) return 0;
    std::size_t i = 1;
    while (i < text.size() && (is_ascii_alpha(text[i]) || is_ascii_digit(text[i]) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.')) {
        ++i;
    }
    return i < text.size() && text[i] == ':' ? i : 0;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decimal, "0x" hexadecimal or leading-zero octal. Values beyond 2^32 are clamped to 2^32 + 1:
// they fail later all the same.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    constexpr std::uint64_t kClamp = (std::uint64_t{1} << 32) + 1;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = std::min(value * radix + digit, kClamp);
    }
    return value;
}

bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view text) {
    auto parts = split_dots(text);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    const auto end = [&](std::size_t k) { return k >= text.size(); };

    if (at(i) == ':') {
        if (at(i + 1) != ':') return std::nullopt;
        i += 2;
        ++piece;
        compress = piece;
    }
    while (!end(i)) {
        if (piece == 8) return std::nullopt;
        if (at(i) == ':') {
            if (compress) return std::nullopt;
            ++i;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && !end(i) && is_ascii_hex(at(i))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(i)));
            ++i;
            ++length;
        }
        if (at(i) == '.' && !end(i)) {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return std::nullopt;
            i -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (!end(i)) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(i) == '.' && numbers_seen < 4) {
                        ++i;
                    } else {
                        return std::nullopt;
                    }
                }
                if (end(i) || !is_ascii_digit(at(i))) return std::nullopt;
                while (!end(i) && is_ascii_digit(at(i))) {
                    const unsigned number = static_cast<unsigned>(at(i) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++i;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (!end(i) && at(i) == ':') {
            ++i;
            if (end(i)) return std::nullopt;
        } else if (!end(i)) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string hex;
        unsigned value = address[i];
        do {
            hex.insert(hex.begin(), kHex[value & 0xF]);
            value >>= 4;
        } while (value != 0);
        out += hex;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

const UIDNA* idna() {
    // UTS 46 as URLs use it: non-transitional, bidi and joiner rules on, no STD3 rules. The
    // instance is immutable and safe to share between threads.
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        if (U_FAILURE(status) || made == nullptr) fatal("cannot open the IDNA mapping");
        return made;
    }();
    return instance;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    if (domain.size() > INT32_MAX / 8) return std::nullopt;
    // Hyphen placement and DNS lengths are not checked for URLs.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                   static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return c <= 0x20 || c == 0x7F || in_set(c, "#%/:<>?@[\\]^|");
}

std::optional<std::string> parse_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    const std::string domain = percent_decode(input);
    if (!is_valid_utf8(domain)) return std::nullopt;
    auto ascii = domain_to_ascii(domain);
    if (!ascii || ascii->empty()) return std::nullopt;
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
    }
    return true;
}
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

// A network path ("" or starting with "/" or "\"), dot segments resolved, always starting with "/".
std::string parse_path(std::string_view input) {
    if (!input.empty() && is_separator(input.front())) input.remove_prefix(1);
    std::vector<std::string> segments;
    while (true) {
        std::size_t next = 0;
        while (next < input.size() && !is_separator(input[next])) ++next;
        const bool more = next < input.size();
        const std::string segment = percent_encode(input.substr(0, next), in_path_set);
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (!more) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (!more) segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        if (!more) break;
        input.remove_prefix(next + 1);
    }
    std::string path;
    for (const auto& segment : segments) {
        path += '/';
        path += segment;
    }
    return path;
}

std::string origin_text_or(std::string_view default_origin) {
    const char* value = std::getenv(std::string(kServerUrlVariable).c_str());
    if (value != nullptr && is_valid_utf8(value)) return value;
    return std::string(default_origin);
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    const std::string input = clean_input(text);
    const std::string_view in = input;

    const std::size_t scheme_end = scheme_length(in);
    if (scheme_end == 0) return std::nullopt;
    Url url;
    for (char c : in.substr(0, scheme_end)) url.scheme_ += to_lower_ascii(c);
    std::string_view rest = in.substr(scheme_end + 1);

    const auto take_fragment_and_query = [&](std::string_view& part, auto query_set) {
        if (const auto hash = part.find('#'); hash != std::string_view::npos) {
            url.fragment_ = percent_encode(part.substr(hash + 1), in_fragment_set);
            part = part.substr(0, hash);
        }
        if (const auto question = part.find('?'); question != std::string_view::npos) {
            url.query_ = percent_encode(part.substr(question + 1), query_set);
            part = part.substr(0, question);
        }
    };

    if (!default_port(url.scheme_)) {
        take_fragment_and_query(rest, in_query_set);
        url.path_ = percent_encode(rest, in_c0_control_set);
        return url;
    }
    url.network_ = true;

    // Any run of slashes (either kind) may stand between the scheme and the authority.
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    std::size_t authority_end = 0;
    while (authority_end < rest.size() && !in_set(static_cast<unsigned char>(rest[authority_end]), "/\\?#")) {
        ++authority_end;
    }
    std::string_view host_and_port = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);

    if (const auto at = host_and_port.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = host_and_port.substr(0, at);
        const auto colon = userinfo.find(':');
        url.username_ = percent_encode(userinfo.substr(0, colon), in_userinfo_set);
        if (colon != std::string_view::npos) url.password_ = percent_encode(userinfo.substr(colon + 1), in_userinfo_set);
        host_and_port.remove_prefix(at + 1);
    }

    // The port starts at the first ":" outside brackets.
    std::size_t host_end = 0;
    bool in_brackets = false;
    while (host_end < host_and_port.size()) {
        const char c = host_and_port[host_end];
        if (c == ':' && !in_brackets) break;
        if (c == '[') in_brackets = true;
        if (c == ']') in_brackets = false;
        ++host_end;
    }
    const std::string_view host_text = host_and_port.substr(0, host_end);
    if (host_text.empty()) return std::nullopt;
    url.host_ = parse_host(host_text);
    if (!url.host_) return std::nullopt;

    if (host_end < host_and_port.size()) {
        const std::string_view port_text = host_and_port.substr(host_end + 1);
        if (!port_text.empty()) {
            std::uint32_t port = 0;
            for (char c : port_text) {
                if (!is_ascii_digit(c)) return std::nullopt;
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                if (port > 65535) return std::nullopt;
            }
            if (port != default_port(url.scheme_)) url.port_ = static_cast<std::uint16_t>(port);
        }
    }

    take_fragment_and_query(rest, in_special_query_set);
    url.path_ = parse_path(rest);
    return url;
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
    if (port_) return port_;
    return default_port(scheme_);
}

std::string Url::href() const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ":" + password_;
            out += '@';
        }
        out += *host_;
        if (port_) {
            out += ':';
            out += std::to_string(*port_);
        }
    }
    out += path_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

std::string Url::origin() const {
    if (!network_) return "null";
    std::string out = scheme_ + "://" + *host_;
    if (port_) {
        out += ':';
        out += std::to_string(*port_);
    }
    return out;
}

void Url::set_scheme(std::string_view scheme) {
    const bool allowed = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
    if (!network_ || scheme_ == "ftp" || !allowed) fatal("URL scheme change outside http, https, ws and wss");
    scheme_ = std::string(scheme);
    if (port_ == default_port(scheme_)) port_.reset();
}

void Url::append_path_segment(std::string_view segment) {
    if (!network_) fatal("path segment appended to an opaque URL");
    if (segment.empty() || segment == "." || segment == "..") fatal("empty or dot path segment");
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += percent_encode(segment, in_segment_set);
}

void Url::append_query_pair(std::string_view name, std::string_view value) {
    std::string query = query_.value_or("");
    if (!query.empty()) query += '&';
    query += form_encode(name);
    query += '=';
    query += form_encode(value);
    query_ = std::move(query);
}

Result<ServiceUrl> ServiceUrl::from_url(Url url) {
    const auto& host = url.host();
    const bool loopback = host && (*host == "[::1]" || *host == "127.0.0.1" || *host == "localhost");
    const bool scheme_ok = url.scheme() == "https" || (url.scheme() == "http" && loopback);
    const bool shape_ok = host && !host->empty() && url.username().empty() && url.password().empty() &&
                          url.path() == "/" && !url.query() && !url.fragment();
    if (!scheme_ok || !shape_ok) return fail(std::string(kServerMustBeHttpsText));
    return ServiceUrl(std::move(url));
}

Url ServiceUrl::join(std::string_view relative_path) const {
    const std::string relative = clean_input(relative_path);
    if ((!relative.empty() && is_separator(relative.front())) || scheme_length(relative) != 0) {
        fatal("service request path is not relative to the origin");
    }
    // The origin's path is "/", so resolving the relative path is writing it after that "/".
    auto joined = Url::parse(url_.href() + relative);
    if (!joined || joined->origin() != url_.origin()) fatal("service request path leaves the origin");
    return std::move(*joined);
}

Url ServiceUrl::websocket_url(std::string_view relative_path) const { return websocket_form(join(relative_path)); }

Url ServiceUrl::websocket_form(Url url) const {
    if (url.origin() != url_.origin()) fatal("WebSocket URL of another origin than the service's");
    url.set_scheme(url_.scheme() == "https" ? "wss" : "ws");
    return url;
}

std::string service_url() { return origin_text_or(kDefaultServiceOrigin); }

Result<ServiceUrl> resolve_service_origin() { return resolve_service_origin(service_url()); }

Result<ServiceUrl> resolve_service_origin(std::string_view origin_text) {
    auto url = Url::parse(origin_text);
    if (!url) return fail(std::string(kInvalidServerUrlText));
    return ServiceUrl::from_url(std::move(*url));
}

std::string service_origin_text(const Result<ServiceUrl>& resolved) {
    return resolved.ok() ? resolved->origin() : std::string(kInvalidServerConfigurationText);
}

Url resolve_service_origin_lenient() { return resolve_service_origin_lenient(service_url()); }

Url resolve_service_origin_lenient(std::string_view origin_text) {
    if (auto url = Url::parse(origin_text)) return std::move(*url);
    auto fallback = Url::parse(kDefaultServiceOrigin);
    if (!fallback) fatal("the built-in service origin does not parse");
    return std::move(*fallback);
}

bool is_trusted_signaling_url(std::string_view signaling_url, const Url& origin) {
    const auto url = Url::parse(signaling_url);
    if (!url) return false;
    return url->host() == origin.host() && url->port_or_known_default() == origin.port_or_known_default() &&
           url->scheme() == (origin.scheme() == "https" ? "wss" : "ws") && url->path() == "/" && !url->query() &&
           !url->fragment() && url->username().empty() && url->password().empty();
}

bool is_trusted_server_test_signaling_url(std::string_view signaling_url) {
    return is_trusted_server_test_signaling_url(signaling_url, kDefaultServiceOrigin);
}

bool is_trusted_server_test_signaling_url(std::string_view signaling_url, std::string_view default_origin) {
    if (!Url::parse(signaling_url)) return false;
    // The configured origin as it stands now, without falling back to the default when it is broken.
    const auto origin = Url::parse(origin_text_or(default_origin));
    return origin && is_trusted_signaling_url(signaling_url, *origin);
}

bool is_trusted_voice_signaling_url(std::string_view signaling_url) {
    return is_trusted_voice_signaling_url(signaling_url, kDefaultWebSocketOrigin);
}

bool is_trusted_voice_signaling_url(std::string_view signaling_url, std::string_view builtin_websocket_origin) {
    const auto url = Url::parse(signaling_url);
    const auto builtin = Url::parse(builtin_websocket_origin);
    if (!url || !builtin) return false;
    return url->scheme() == "wss" && url->origin() == builtin->origin() && url->username().empty() &&
           url->password().empty() && url->path() == "/" && !url->query() && !url->fragment();
}

}  // namespace yurn
