#pragma once
// What most service tests start from: a client that trusts the fake service's test CA, the
// origin of a fake service, and a signed-in session an hour from expiry.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "records/account_records.hpp"
#include "service/http_client.hpp"
#include "service/service_url.hpp"
#include "support/fake_service/fake_service.hpp"
#include "util/clock.hpp"

namespace yurn::test {

// The Unix time in milliseconds that the service tests' clocks start at.
inline constexpr std::int64_t kFixtureNow = 1'700'000'000'000;

inline HttpClientOptions trusting_options(const FakeService& service) {
    HttpClientOptions options;
    options.trusted_ca_file = service.ca_file();
    return options;
}

inline HttpClient trusting(const FakeService& service, std::chrono::milliseconds timeout = kServiceRequestTimeout) {
    HttpClientOptions options = trusting_options(service);
    options.timeout = timeout;
    auto client = HttpClient::make(options);
    if (!client.ok()) throw std::runtime_error(client.error());
    return std::move(client).value();
}

inline FakeServiceOptions clocked(const Clock& clock) {
    FakeServiceOptions options;
    options.clock = &clock;
    return options;
}

inline ServiceUrl origin_of(std::string_view text) {
    auto origin = resolve_service_origin(text);
    if (!origin.ok()) throw std::runtime_error(origin.error());
    return std::move(origin).value();
}

inline ServiceUrl origin_of(const FakeService& service) { return origin_of(service.origin()); }

inline Session a_session(std::int64_t expires_in_ms = 3'600'000) {
    Session s;
    s.user = {"u1", "Ann"};
    s.token = "tok-1";
    s.expires_at = kFixtureNow + expires_in_ms;
    s.refresh_token = "ref-1";
    s.refresh_expires_at = kFixtureNow + 86'400'000;
    s.session_id = "sid-1";
    return s;
}

}  // namespace yurn::test
