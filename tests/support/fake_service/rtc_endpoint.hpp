#pragma once
// What serves media room signalling on the fake service's own listener at /rtc (the test SFU),
// behind a small interface so that the fake service itself needs no WebRTC.
//
// An upgrade of "/rtc" (query ignored) and a GET of "/rtc/validate" go to admit(); an accepted
// upgrade opens a connection whose messages reach message() until closed(). Anything else under
// /rtc ("/rtc/v1" among them) is the fake service's 404. All calls come on the service's server
// thread and must not block; the link may be used from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/fake_service/fake_service.hpp"

namespace yurn::test {

class RtcLink {
public:
    virtual ~RtcLink() = default;
    virtual void send_binary(std::string bytes) = 0;
    // A close frame with this code; the TCP connection ends after the reply.
    virtual void close(std::uint16_t code) = 0;
    // The TCP connection ends without a close frame.
    virtual void drop() = 0;
};

class RtcEndpoint {
public:
    virtual ~RtcEndpoint() = default;
    // nullopt admits the request (an upgrade goes through, a validation answers 200); otherwise the
    // refusal it gets.
    virtual std::optional<FakeReply> admit(const RecordedRequest& request) = 0;
    virtual void opened(std::uint64_t connection, const RecordedRequest& upgrade, std::shared_ptr<RtcLink> link) = 0;
    virtual void message(std::uint64_t connection, std::string bytes, bool binary) = 0;
    virtual void closed(std::uint64_t connection) = 0;
};

}  // namespace yurn::test
