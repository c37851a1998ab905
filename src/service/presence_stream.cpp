#include "service/presence_stream.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "records/json.hpp"

namespace yurn {

namespace {

using Json = nlohmann::json;

bool is_connection_id(const Json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > max_stream_id_bytes) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// A non-negative integer of the message (JSON integers only: 1.5 and "1" are not).
std::optional<std::uint64_t> revision_of(const Json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

std::string presence_report_body(std::int64_t idle_ms, std::uint64_t sequence, std::string_view yurn_id) {
    std::string body = "{\"idle_ms\":" + std::to_string(idle_ms) + ",\"sequence\":" + std::to_string(sequence) +
                       ",\"yurn_id\":";
    json::append_string(body, yurn_id);
    body += '}';
    return body;
}

PresenceStream::PresenceStream(const Clock& clock) : clock_(clock) {
    const auto now = clock_.now();
    state_.last_received = state_.reconnect_due = state_.report_due = state_.last_activity = now;
}

void PresenceStream::set_yurn(std::string_view yurn_id) {
    if (yurn_id == state_.yurn_id) return;
    state_.yurn_id = std::string(yurn_id);
    if (state_.yurn_id.empty()) reset();
    const auto now = clock_.now();
    state_.reconnect_due = state_.report_due = state_.last_activity = now;
}

void PresenceStream::reset() {
    if (state_.socket) {
        state_.socket->close();
        state_.socket.reset();
    }
    state_.connection_id.reset();
    state_.epoch.reset();
    state_.sequence = 0;
    state_.yurns.clear();
    state_.changed = true;
    state_.reconnect_due = clock_.now() + kStreamRetryDelay;
}

void PresenceStream::report_activity() {
    state_.last_activity = clock_.now();
    if (state_.last_idle) state_.report_due = state_.last_activity;
}

StreamPassOutcome PresenceStream::pass(const StreamLinks* links, bool paused) {
    StreamPassOutcome outcome;
    if (paused) return outcome;

    const auto finish = [&] {
        if (state_.changed) {
            outcome.event = PresenceChanged{state_.yurns};
            state_.changed = false;
        }
        return std::move(outcome);
    };

    if (!links) {
        set_yurn("");
        return finish();
    }
    if (state_.yurn_id.empty()) return finish();

    if (state_.token_generation != links->token_generation) {
        reset();
        state_.token_generation = links->token_generation;
        state_.reconnect_due = clock_.now();
    }
    if (state_.socket && clock_.now() - state_.last_received > kStreamSilenceLimit) reset();

    if (!state_.socket) {
        if (clock_.now() < state_.reconnect_due) return finish();
        const Url url = links->origin.websocket_url("v1/presence/events");
        auto opened = links->open_socket(url, url.href(), links->token);
        if (!opened) {
            reset();
            if (opened.error() == EventSocketFailure::Unauthorized) outcome.session_check = true;
            return finish();
        }
        state_.socket = std::move(opened).value();
        state_.last_received = clock_.now();
    }

    for (std::size_t i = 0; i < kStreamReadsPerPass && state_.socket; ++i) {
        SocketRead read = state_.socket->read(kStreamPassReadWait);
        if (std::holds_alternative<SocketIdle>(read)) break;
        if (std::holds_alternative<SocketClosed>(read)) {
            reset();
            break;
        }
        state_.last_received = clock_.now();
        if (handle_text(std::get<SocketText>(read).text) == Handled::Rejected) {
            reset();
            break;
        }
    }

    report(*links, outcome);
    return finish();
}

PresenceStream::Handled PresenceStream::handle_text(std::string_view text) {
    const Json message = json::parse_bounded(text);
    if (!message.is_object()) return Handled::Rejected;
    const auto type = message.find("type");
    const auto epoch = message.find("epoch");
    const std::optional<std::uint64_t> revision = revision_of(message, "revision");
    if (type == message.end() || !type->is_string() || epoch == message.end() || !epoch->is_string() || !revision)
        return Handled::Rejected;
    const std::string& epoch_text = epoch->get_ref<const std::string&>();
    if (epoch_text.size() > max_stream_id_bytes) return Handled::Rejected;
    const std::string& kind = type->get_ref<const std::string&>();

    if (kind == "presence.snapshot") {
        if (state_.epoch) return Handled::Rejected;
        const auto id = message.find("connection_id");
        if (id == message.end() || !is_connection_id(*id)) return Handled::Rejected;
        state_.connection_id = id->get<std::string>();
        state_.epoch = epoch_text;
        state_.report_due = clock_.now();
        return apply_list(message, *revision);
    }
    if (kind == "presence.changed") {
        if (!state_.epoch || *state_.epoch != epoch_text) return Handled::Rejected;
        if (*revision > state_.revision) return apply_list(message, *revision);
        return Handled::Accepted;
    }
    if (kind == "presence.heartbeat") {
        if (!state_.epoch || *state_.epoch != epoch_text) return Handled::Rejected;
        return Handled::Accepted;
    }
    return Handled::Rejected;
}

PresenceStream::Handled PresenceStream::apply_list(const Json& message, std::uint64_t revision) {
    const auto list = message.find("yurns");
    if (list == message.end() || !list->is_array() || list->size() > max_presence_yurns) return Handled::Rejected;
    auto yurns = read_json_list<YurnPresence>(*list);
    if (!yurns || presence_list_invalid(*yurns)) return Handled::Rejected;
    state_.revision = revision;
    state_.yurns = std::move(yurns).value();
    state_.changed = true;
    return Handled::Accepted;
}

void PresenceStream::report(const StreamLinks& links, StreamPassOutcome& outcome) {
    if (!state_.connection_id) return;
    const auto now = clock_.now();
    const bool idle = now - state_.last_activity >= kPresenceIdleAfter;
    if (now < state_.report_due && idle == state_.last_idle) return;

    ++state_.sequence;
    std::int64_t idle_ms = 0;
    if (now > state_.last_activity) {
        idle_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - state_.last_activity).count();
        idle_ms = std::min<std::int64_t>(idle_ms, 300'000);
    }
    Url url = links.origin.join("v1/presence/connections");
    url.append_path_segment(*state_.connection_id);
    HttpRequest request;
    request.method = "PUT";
    request.url = url.href();
    request.bearer_token = std::string(links.token);
    request.json_body = presence_report_body(idle_ms, state_.sequence, state_.yurn_id);
    request.connect_timeout = kPresenceReportTimeout;
    request.timeout = kPresenceReportTimeout;

    const HttpResponse response = links.http(request);
    if (response.no_answer() || response.status == 0) {
        reset();
        return;
    }
    if (response.status < 200 || response.status > 299) {
        reset();
        if (response.status == 401) outcome.session_check = true;
        return;
    }
    state_.report_due = now + kPresenceReportPeriod;
    state_.last_idle = idle;
}

}  // namespace yurn
