#include "records/account_records.hpp"

#include "util/fatal.hpp"
#include "util/uuid.hpp"

namespace yurn {

const json::RecordSchema& json_record(const User*) {
    static const json::RecordSchema schema{"User", {
        json::required<&User::id>("id"),
        json::required<&User::name>("name"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const RenewalAttempt*) {
    static const json::RecordSchema schema{"RenewalAttempt", {
        json::required<&RenewalAttempt::request_id>("request_id"),
        json::required<&RenewalAttempt::started_at>("started_at"),
    }};
    return schema;
}

RenewalAttempt new_renewal_attempt(std::int64_t now_ms) { return RenewalAttempt{uuid_v4(), now_ms}; }

const json::RecordSchema& json_record(const Session*) {
    static const json::RecordSchema schema{"Session", {
        json::required<&Session::user>("user"),
        json::required<&Session::token>("token"),
        json::required<&Session::expires_at>("expiresAt"),
        json::optional<&Session::refresh_token>("refreshToken"),
        json::optional<&Session::refresh_expires_at>("refreshExpiresAt"),
        json::optional<&Session::session_id>("session_id"),
        json::optional<&Session::pending_renewal>("pending_renewal", json::WhenAbsent::LeaveOut),
    }};
    return schema;
}

std::string write_session(const Session& session) {
    auto written = write_json(session);
    // A session holds only texts and integers; the writer fails on file paths alone.
    if (!written) fatal("Session could not be written: " + written.error());
    return std::move(written).value();
}

const json::RecordSchema& json_record(const Start*) {
    static const json::RecordSchema schema{"Start", {
        json::required<&Start::flow_id>("flow_id"),
        json::required<&Start::browser_url>("browser_url"),
        json::required<&Start::expires_at>("expiresAt"),
    }};
    return schema;
}

}  // namespace yurn
