#include "service/voice_events.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "records/json.hpp"

namespace yurn {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kConnected = "connected";

std::optional<std::uint64_t> unsigned_of(const Json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

const std::string* text_of(const Json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

std::vector<std::string> participants_joined(const std::vector<Participant>& now_list,
                                             const std::vector<Participant>& before) {
    std::vector<std::string> joined;
    for (const Participant& p : now_list) {
        if (p.state != kConnected) continue;
        const bool was_connected = std::any_of(before.begin(), before.end(), [&](const Participant& old) {
            return old.user_id == p.user_id && old.state == kConnected;
        });
        if (!was_connected) joined.push_back(p.user_id);
    }
    return joined;
}

std::vector<std::string> participants_left(const std::vector<Participant>& before,
                                           const std::vector<Participant>& now_list) {
    std::vector<std::string> left;
    for (const Participant& p : before) {
        if (p.state != kConnected) continue;
        const bool still_here = std::any_of(now_list.begin(), now_list.end(), [&](const Participant& current) {
            return current.user_id == p.user_id && current.state != "eviction_pending";
        });
        if (!still_here) left.push_back(p.user_id);
    }
    return left;
}

std::string voice_roster_status(std::size_t participants, std::string_view status) {
    return "Voice roster received \u00b7 " + std::to_string(participants) + " participants \u00b7 speaker status " +
           std::string(status);
}

VoiceEvents::VoiceEvents(const Clock& clock) : clock_(clock) {
    const auto now = clock_.now();
    state_.last_received = state_.speaking_fresh_until = state_.reconnect_due = now;
}

void VoiceEvents::restart(std::string_view yurn_id) {
    if (state_.socket) {
        state_.socket->close();
        state_.socket.reset();
    }
    state_.roster = VoiceRoster{};
    state_.roster.yurn_id = std::string(yurn_id);
    state_.epoch.reset();
    state_.reconnect_due = clock_.now();
    state_.changed = true;
}

void VoiceEvents::retry() {
    // Dropping the socket ends the connection without a close frame.
    state_.socket.reset();
    state_.epoch.reset();
    state_.roster.ready = false;
    state_.roster.status = std::string(kVoiceInterruptedStatus);
    state_.roster.speaking_user_ids.clear();
    state_.reconnect_due = clock_.now() + kStreamRetryDelay;
    state_.changed = true;
}

void VoiceEvents::apply_speakers(const Json& speakers) {
    std::int64_t fresh_until = 0;
    if (speakers.is_object()) {
        const auto it = speakers.find("fresh_until");
        if (it != speakers.end() && it->is_number_integer() && !it->is_number_unsigned()) {
            fresh_until = it->get<std::int64_t>();
        } else if (it != speakers.end() && it->is_number_unsigned() &&
                   it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fresh_until = static_cast<std::int64_t>(it->get<std::uint64_t>());
        }
    }
    const std::int64_t now_ms = clock_.unix_ms();
    const std::int64_t remaining =
        fresh_until <= now_ms ? 0 : std::min<std::int64_t>(fresh_until - now_ms, kSpeakersHoldLimit.count());
    state_.speaking_fresh_until = clock_.now() + std::chrono::milliseconds(remaining);

    std::vector<std::string>& speaking = state_.roster.speaking_user_ids;
    speaking.clear();
    if (remaining == 0 || !speakers.is_object()) return;
    const std::string* status = text_of(speakers, "status");
    const auto ids = speakers.find("user_ids");
    if (!status || *status != "ready" || ids == speakers.end() || !ids->is_array()) return;
    const std::vector<Participant>& participants = state_.roster.participants;
    for (const Json& id : *ids) {
        if (speaking.size() >= max_speaking_user_ids) break;
        if (!id.is_string()) continue;
        const std::string& text = id.get_ref<const std::string&>();
        const bool unmuted = std::any_of(participants.begin(), participants.end(), [&](const Participant& p) {
            return p.user_id == text && p.state == kConnected && p.microphone == "unmuted";
        });
        if (unmuted) speaking.push_back(text);
    }
}

StreamPassOutcome VoiceEvents::pass(const StreamLinks* links, bool paused) {
    StreamPassOutcome outcome;
    if (paused || !links) return outcome;

    const auto finish = [&] {
        if (state_.changed) {
            outcome.event = VoiceRosterChanged{state_.roster};
            state_.changed = false;
        }
        return std::move(outcome);
    };
    if (state_.roster.yurn_id.empty()) return finish();

    if (state_.token_generation != links->token_generation) {
        retry();
        state_.reconnect_due = clock_.now();
        state_.token_generation = links->token_generation;
    }
    if (!state_.roster.speaking_user_ids.empty() && clock_.now() >= state_.speaking_fresh_until) {
        state_.roster.speaking_user_ids.clear();
        state_.changed = true;
    }
    if (state_.socket && clock_.now() - state_.last_received > kStreamSilenceLimit) retry();

    if (!state_.socket) {
        if (clock_.now() < state_.reconnect_due) return finish();
        Url url = links->origin.websocket_url("v1/voice/events");
        url.append_query_pair("yurn_id", state_.roster.yurn_id);
        auto opened = links->open_socket(url, url.href(), links->token);
        if (!opened) {
            retry();
            state_.roster.status = std::string(kVoiceCouldNotOpenStatus);
            if (opened.error() != EventSocketFailure::Other) lost_access(outcome);
            return finish();
        }
        state_.socket = std::move(opened).value();
        state_.epoch.reset();
        state_.last_received = clock_.now();
        state_.control_frames = state_.socket->control_frames_seen();
    }

    for (std::size_t i = 0; i < kStreamReadsPerPass && state_.socket; ++i) {
        SocketRead read = state_.socket->read(kStreamPassReadWait);
        // Pings and pongs keep the stream alive too; the socket answers them inside read().
        if (const std::uint64_t seen = state_.socket->control_frames_seen(); seen != state_.control_frames) {
            state_.control_frames = seen;
            state_.last_received = clock_.now();
        }
        if (std::holds_alternative<SocketIdle>(read)) break;
        if (const auto* closed = std::get_if<SocketClosed>(&read)) {
            retry();
            if (closed->code == 4001 || closed->code == 4003) lost_access(outcome);
            break;
        }
        state_.last_received = clock_.now();
        if (handle_text(std::get<SocketText>(read).text) == Handled::Rejected) {
            retry();
            break;
        }
    }
    return finish();
}

void VoiceEvents::lost_access(StreamPassOutcome& outcome) {
    state_.roster.participants.clear();
    state_.changed = true;
    outcome.session_check = true;
}

VoiceEvents::Handled VoiceEvents::handle_text(std::string_view text) {
    const Json message = json::parse_bounded(text);
    if (!message.is_object()) return Handled::Rejected;
    const std::string* yurn_id = text_of(message, "yurn_id");
    const std::string* type = text_of(message, "type");
    const std::string* epoch = text_of(message, "epoch");
    const std::optional<std::uint64_t> revision = unsigned_of(message, "revision");
    if (!yurn_id || *yurn_id != state_.roster.yurn_id || !type || !epoch || epoch->size() > max_stream_id_bytes ||
        !revision)
        return Handled::Rejected;

    if (!state_.epoch) {
        if (*type != "voice.snapshot") return Handled::Rejected;
        state_.epoch = *epoch;
        state_.revision = *revision;
        return apply_roster(message, true, *revision);
    }
    if (*state_.epoch != *epoch) return Handled::Rejected;
    if (*revision <= state_.revision) return Handled::Accepted;
    state_.revision = *revision;
    if (*type == "voice.snapshot" || *type == "voice.participants")
        return apply_roster(message, *type == "voice.snapshot", *revision);
    if (*type == "voice.speakers") {
        if (unsigned_of(message, "participants_revision") == state_.participants_revision) apply_speakers(message);
    }
    state_.changed = true;
    return Handled::Accepted;
}

VoiceEvents::Handled VoiceEvents::apply_roster(const Json& message, bool snapshot, std::uint64_t revision) {
    const auto list = message.find("participants");
    if (list == message.end() || !list->is_array() || list->size() > max_roster_participants) return Handled::Rejected;
    auto participants = read_json_list<Participant>(*list);
    if (!participants || roster_invalid(*participants)) return Handled::Rejected;

    VoiceRoster& roster = state_.roster;
    if (snapshot) {
        roster.joined_user_ids.clear();
        roster.left_user_ids.clear();
    } else {
        roster.joined_user_ids = participants_joined(*participants, roster.participants);
        roster.left_user_ids = participants_left(roster.participants, *participants);
    }
    if (!roster.left_user_ids.empty()) ++roster.left_count;
    if (!roster.joined_user_ids.empty()) ++roster.joined_count;
    const std::string* status = text_of(message, "status");
    roster.status = voice_roster_status(participants->size(), status ? std::string_view(*status) : "unknown");
    roster.participants = std::move(participants).value();
    state_.participants_revision = unsigned_of(message, "participants_revision").value_or(revision);
    roster.ready = status && *status == "ready";
    roster.speaking_user_ids.clear();
    if (snapshot) {
        // Read in place: a parsed network value is never copied.
        static const Json absent;
        const auto speakers = message.find("speakers");
        apply_speakers(speakers == message.end() ? absent : *speakers);
    }
    state_.changed = true;
    return Handled::Accepted;
}

}  // namespace yurn
