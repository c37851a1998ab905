#pragma once
// The one service origin the client talks to, and the URLs derived from it.
//
// `Url` is a small parser for the network schemes http, https, ws, wss and ftp that follows the
// URL Standard's basic parser (no base URL): surrounding spaces and control characters are
// dropped, tabs and line breaks removed, scheme and host lower-cased, hosts mapped through IDNA
// (UTS 46, non-transitional), IPv4 shorthands and IPv6 addresses written in their canonical form,
// default ports dropped, and an empty path written "/". A URL of any other scheme ("mailto:",
// "file:") parses but stays opaque: no host, so it never passes a check below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace yurn {

// The program has no public service: this reserved name never resolves. Development runs and
// tests set YURN_SERVER_URL.
inline constexpr std::string_view kDefaultServiceHost = "api.yurnservice.invalid";
inline constexpr std::string_view kDefaultServiceOrigin = "https://api.yurnservice.invalid";
inline constexpr std::string_view kDefaultWebSocketOrigin = "wss://api.yurnservice.invalid";
inline constexpr std::string_view kServerUrlVariable = "YURN_SERVER_URL";

inline constexpr std::string_view kInvalidServerUrlText = "Invalid server URL";
inline constexpr std::string_view kServerMustBeHttpsText =
    "Server must be an HTTPS origin (HTTP is allowed only on loopback).";
// What the application keeps as its origin text when strict resolution failed.
inline constexpr std::string_view kInvalidServerConfigurationText = "Invalid server configuration";

class Url {
public:
    // Nothing when the text is not an absolute URL (or not valid UTF-8).
    static std::optional<Url> parse(std::string_view text);

    // Lower case, without the ":".
    const std::string& scheme() const { return scheme_; }
    // One of http, https, ws, wss, ftp: the URLs with a host and a hierarchical path.
    bool is_network() const { return network_; }
    // Percent-encoded; empty when absent.
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    // The serialized host: a lower-case ASCII domain, dotted IPv4, or "[" IPv6 "]".
    const std::optional<std::string>& host() const { return host_; }
    // Only a port that differs from the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // The port, else the scheme's default when it has one.
    std::optional<std::uint16_t> port_or_known_default() const;
    // Starts with "/" for network URLs; the opaque rest for others.
    const std::string& path() const { return path_; }
    // Without the "?" / "#"; an empty value means a bare "?" / "#" was written.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // The whole URL, serialized.
    std::string href() const;
    // The ASCII serialization of the origin: scheme "://" host, and ":" port when the port is not
    // the default; "null" for an opaque URL.
    std::string origin() const;

    // Switches between the network schemes (http, https, ws, wss); a port that becomes the
    // default is dropped. Any other change is a programming error.
    void set_scheme(std::string_view scheme);
    // Appends one path segment, percent-encoded so that "/", "\", "%", "?" and "#" stay inside
    // it. An empty last segment (the root "/", a trailing "/") is replaced. The segment must not
    // be empty, "." or "..": callers refuse such ids before they build a URL.
    void append_path_segment(std::string_view segment);
    // Appends name=value to the query, both form-encoded.
    void append_query_pair(std::string_view name, std::string_view value);

    bool operator==(const Url& other) const = default;

private:
    Url() = default;

    std::string scheme_;
    bool network_ = false;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// A validated service origin: https (or http on 127.0.0.1, localhost and [::1]), a host, no user
// name or password, the path "/", no query and no fragment. Immutable; each consumer copies it.
class ServiceUrl {
public:
    // Fails with kServerMustBeHttpsText when the URL breaks one of the rules.
    static Result<ServiceUrl> from_url(Url url);

    const Url& url() const { return url_; }
    // The ASCII serialization of the origin, without a trailing "/".
    std::string origin() const { return url_.origin(); }

    // The relative path ("v1/me", "v1/yurns?limit=5") under the origin's root. A path that begins
    // with "/" or "\" or with a scheme could leave the origin and is a programming error.
    Url join(std::string_view relative_path) const;
    // join, then the WebSocket scheme: wss for an https origin, ws otherwise.
    Url websocket_url(std::string_view relative_path) const;
    // The same scheme change for a URL built from a copy of url() (by appending path segments).
    // A URL of another origin is a programming error.
    Url websocket_form(Url url) const;

    bool operator==(const ServiceUrl& other) const = default;

private:
    explicit ServiceUrl(Url url) : url_(std::move(url)) {}
    Url url_;
};

// The origin text: YURN_SERVER_URL as it stands when it is set and valid UTF-8, else the built-in
// default. Read afresh at every call.
std::string service_url();

// Strict: what start-up gives the API worker. Fails with kInvalidServerUrlText when the origin
// text does not parse, with kServerMustBeHttpsText when it breaks a rule of ServiceUrl.
Result<ServiceUrl> resolve_service_origin();
Result<ServiceUrl> resolve_service_origin(std::string_view origin_text);

// What the application keeps as `service_origin`: the origin, or kInvalidServerConfigurationText.
std::string service_origin_text(const Result<ServiceUrl>& resolved);

// Lenient: the origin text parsed without the checks, else the built-in default. Never fails.
Url resolve_service_origin_lenient();
Url resolve_service_origin_lenient(std::string_view origin_text);

// Whether a media grant's signaling URL belongs to `origin`: same host, same port (defaults
// counted), wss for an https origin and ws otherwise, path "/", no query, no fragment, no user
// info.
bool is_trusted_signaling_url(std::string_view signaling_url, const Url& origin);

// The server audio test's check: the shared rule against the origin text of this moment; an
// origin text that does not parse trusts nothing.
bool is_trusted_server_test_signaling_url(std::string_view signaling_url);
// The same with another built-in default than kDefaultServiceOrigin (tests).
bool is_trusted_server_test_signaling_url(std::string_view signaling_url, std::string_view default_origin);

// The voice session's check: wss to the built-in WebSocket origin only (host and port 443), path
// "/", no query, fragment or user info. YURN_SERVER_URL plays no part. An absent "signaling_url"
// is passed as empty text and is refused.
bool is_trusted_voice_signaling_url(std::string_view signaling_url);
// The same against another built-in WebSocket origin than kDefaultWebSocketOrigin (tests).
bool is_trusted_voice_signaling_url(std::string_view signaling_url, std::string_view builtin_websocket_origin);

}  // namespace yurn
