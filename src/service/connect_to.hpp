#pragma once
// Where a host and port really connect, as curl's --connect-to does: YURN_CONNECT_TO lists
// comma-separated entries "host:port:connect-host:connect-port" (names in brackets for IPv6
// addresses). Only the socket's destination changes; TLS still checks the certificate against the
// named host, so development and tests reach a local server without loosening any check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yurn {

struct ConnectTo {
    std::string host;
    std::uint16_t port = 0;
    std::string connect_host;
    std::uint16_t connect_port = 0;

    bool operator==(const ConnectTo&) const = default;
};

// The well-formed entries of a list, in order; malformed ones are left out.
std::vector<ConnectTo> parse_connect_to(std::string_view list);
// The first entry for `host` (compared without regard to ASCII case) and `port`.
std::optional<ConnectTo> connect_to_for(const std::vector<ConnectTo>& entries, std::string_view host,
                                        std::uint16_t port);
// The entries of YURN_CONNECT_TO, read once per process.
const std::vector<ConnectTo>& connect_to_overrides();

}  // namespace yurn
