#include "voice/voice_session.hpp"

#include <cstdio>
#include <limits>
#include <thread>
#include <utility>

#include "service/media_api.hpp"
#include "service/service_url.hpp"
#include "service/yurn_paths.hpp"
#include "util/uuid.hpp"

namespace yurn::voice {
namespace {

using steady = std::chrono::steady_clock;

constexpr std::string_view kRequesting = "Requesting voice access\u2026";
constexpr std::string_view kConnecting = "Connecting to voice\u2026";
constexpr std::string_view kConnectedMuted = "Connected \u00b7 microphone muted";
constexpr std::string_view kMicrophoneOn = "Connected \u00b7 microphone on";
constexpr std::string_view kWaitingForInput = "Connected \u00b7 waiting for microphone input";
constexpr std::string_view kEnabling = "Enabling microphone\u2026";

// An integer of the object that fits a signed 64-bit value; anything else is missing.
std::optional<std::int64_t> integer_of(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::string> text_of(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool is_true(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

std::string join_error_text(std::uint16_t status) {
    switch (status) {
        case 401: return "Voice access expired; retry after session renewal.";
        case 404: return "This server does not support voice.";
        case 409: return "A voice session already exists or cannot be joined yet.";
        case 503: return "Voice is temporarily unavailable. Please try again shortly.";
        default: return "Could not join voice. Audio remains off.";
    }
}

std::string publication_refusal_text(const MediaReply& reply) {
    switch (reply.status) {
        case 0: return "Could not reach voice server. Microphone stays muted; retry when connected.";
        case 401: return "Voice login expired. Leave voice and rejoin after login renews.";
        case 403: return "Microphone access denied by server. Still muted.";
        case 404: return "Voice session ended. Leave voice and rejoin.";
        case 409:
            if (text_of(reply.body, "error") == std::optional<std::string>("stale_voice_update")) {
                return "Microphone state changed. Still muted; try unmute again.";
            }
            return "Voice connection is not ready. Leave voice and rejoin.";
        case 429: return "Too many audio changes. Microphone stays muted; wait a minute before retrying.";
        case 503: return "Voice service unavailable. Microphone stays muted; try again later.";
        default: return "Voice server did not confirm microphone access. Still muted.";
    }
}

bool ending_state(std::string_view state) {
    return state == "left" || state == "failed" || state == "revoked" || state == "expired" ||
           state == "reconnecting" || state == "eviction_pending";
}

bool retry_status(std::uint16_t status) { return status == 0 || status == 502 || status == 504; }

void default_error_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

class RealStepWaiter : public StepWaiter {
public:
    bool wait(StepSignal& signal, std::chrono::milliseconds limit) override {
        std::unique_lock lock(signal.mutex);
        return signal.cv.wait_for(lock, limit, [&] { return signal.done; });
    }
};

// What a room operation's completion leaves for the waiting session; a completion that comes
// after the session gave up cleans up after itself.
template <class T>
struct StepSlot {
    StepSignal signal;
    std::mutex mutex;
    std::optional<T> result;
    bool abandoned = false;
};

}  // namespace

void StepSignal::set() {
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_all();
}

bool StepSignal::is_set() {
    std::lock_guard lock(mutex);
    return done;
}

StepWaiter& real_step_waiter() {
    static RealStepWaiter waiter;
    return waiter;
}

bool ManualStepWaiter::wait(StepSignal& signal, std::chrono::milliseconds limit) {
    if (signal.is_set()) return true;
    clock_.advance(limit);
    return signal.is_set();
}

VoiceSession::VoiceSession(VoiceSessionInputs inputs)
    : shared_(std::move(inputs.shared)),
      self_(std::move(inputs.self)),
      media_(std::move(inputs.media)),
      rooms_(std::move(inputs.rooms)),
      audio_(std::move(inputs.audio)),
      clock_(*inputs.clock),
      waiter_(*inputs.waiter),
      trusted_url_(std::move(inputs.trusted_signaling_url)),
      error_line_(std::move(inputs.error_line)),
      stats_(*inputs.clock) {
    if (!trusted_url_) trusted_url_ = [](std::string_view url) { return is_trusted_voice_signaling_url(url); };
    if (!error_line_) error_line_ = default_error_line;
    last_activity_report_ = clock_.now() - 2s;
    audio_->set_mixer_settings(voice_mixer_default_word);
}

VoiceSession::~VoiceSession() {
    if (!finished_) end_task();
}

void VoiceSession::write_text(std::string text) {
    write([&](VoiceStatus& s) { s.status = std::move(text); });
}

void VoiceSession::error_line(std::string_view line) { error_line_(line); }

// ---- the frame ---------------------------------------------------------------------------

void VoiceSession::handle(std::optional<VoiceCommand> command) {
    if (finished_) return;
    if (!command) {
        channel_open_ = false;
        on_shutdown();
        check_shutdown();
        return;
    }
    const bool closed = shared_->closed.load();
    std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, voice_command::Leave>) {
                on_leave();
            } else if constexpr (std::is_same_v<C, voice_command::Shutdown>) {
                on_shutdown();
            } else if constexpr (std::is_same_v<C, voice_command::MediaReply>) {
                on_reply(c.reply);
            } else if (closed) {
                return;  // only leave, answers and shutdown once closing
            } else if constexpr (std::is_same_v<C, voice_command::Join>) {
                on_join(c);
            } else if constexpr (std::is_same_v<C, voice_command::Mute>) {
                on_mute(c.command_sequence);
            } else if constexpr (std::is_same_v<C, voice_command::Unmute>) {
                on_unmute(c.command_sequence);
            } else if constexpr (std::is_same_v<C, voice_command::Deafen>) {
                on_deafen();
            } else if constexpr (std::is_same_v<C, voice_command::Undeafen>) {
                on_undeafen(c.command_sequence);
            } else if constexpr (std::is_same_v<C, voice_command::SelectAudioSetup>) {
                on_select_audio_setup(c);
            } else if constexpr (std::is_same_v<C, voice_command::SetVolumes>) {
                on_set_volumes(c);
            } else if constexpr (std::is_same_v<C, voice_command::Internal>) {
                on_capture_ended(c.first, c.second);
            }
        },
        *command);
    check_shutdown();
}

void VoiceSession::send_request(MediaRequest request, PendingVoiceRequest entry) {
    request.id = next_request_id();
    entry.request = request;
    entry.sent = clock_.now();
    pending_[request.id] = std::move(entry);
    // A request that cannot be sent stays pending and times out.
    (void)issue_voice_media_request(*shared_, media_, std::move(request));
}

void VoiceSession::send_leave(const std::string& intent_id) {
    PendingVoiceRequest entry;
    entry.kind = PendingKind::LeaveIntent;
    entry.intent_id = intent_id;
    send_request(delete_voice_intent(0, intent_id), std::move(entry));
}

void VoiceSession::send_publication(bool allowed, std::uint64_t sequence) {
    if (!intent_id_) return;
    ++publication_sequence_;
    PendingVoiceRequest entry;
    entry.kind = allowed ? PendingKind::PublishOn : PendingKind::PublishOff;
    entry.generation = generation_;
    entry.sequence = sequence;
    send_request(set_voice_publication(0, *intent_id_, publication_sequence_, allowed), std::move(entry));
}

void VoiceSession::prune_requests(std::uint64_t generation) {
    std::erase_if(pending_, [&](const auto& item) {
        const PendingVoiceRequest& entry = item.second;
        return (entry.kind == PendingKind::StatusPoll || entry.kind == PendingKind::LeaseRenewal) &&
               entry.generation != generation;
    });
}

bool VoiceSession::pending_of(PendingKind kind, std::uint64_t generation) const {
    for (const auto& [id, entry] : pending_) {
        if (entry.kind == kind && entry.generation == generation) return true;
    }
    return false;
}

// ---- joining -----------------------------------------------------------------------------

void VoiceSession::on_join(const voice_command::Join& join) {
    if (join.join_generation != shared_->join_generation.load()) return;
    prune_requests(join.join_generation);
    if (intent_id_ || room_) {
        write_text("Leave the current voice connection first.");
        return;
    }
    rtc::reset_media_stats(stats_);
    generation_ = join.join_generation;
    deferred_unmute_.reset();
    if (!join.muted && !join.deafened) deferred_unmute_ = join.command_sequence;
    ended_ = false;
    stopped_by_service_ = false;
    intent_expiry_ = 0;
    last_status_request_ = clock_.now();
    last_lease_request_ = clock_.now();
    deafened_ = join.deafened;
    keep_microphone_off_ = join.muted;
    microphone_off_ = true;
    media_connected_ = false;
    confirmed_ = false;
    activity_reports_ = true;
    lease_sequence_ = 0;
    publication_sequence_ = 0;
    write([&](VoiceStatus& s) {
        s = VoiceStatus{};
        s.status = std::string(kRequesting);
        s.in_voice = true;
        s.microphone_muted = true;
        s.deafened = join.deafened;
    });
    PendingVoiceRequest entry;
    entry.kind = PendingKind::JoinIntent;
    entry.generation = join.join_generation;
    send_request(create_voice_intent(0, join.yurn_id, uuid_v4()), std::move(entry));
}

void VoiceSession::on_join_answer(const PendingVoiceRequest& entry, const MediaReply& reply) {
    const bool current = entry.generation == shared_->join_generation.load();
    const std::uint16_t s = reply.status;
    if (current && retry_status(s) && !entry.retried) {
        PendingVoiceRequest again = entry;
        again.retried = true;
        send_request(entry.request, std::move(again));
        return;
    }
    const bool created = s == 200 || s == 201;
    if (!current && !created) {
        if (retry_status(s)) cleanup_unconfirmed_ = true;  // an intent may exist that nobody holds
        return;
    }
    if (!created) {
        write([&](VoiceStatus& st) {
            st.status = join_error_text(s);
            st.in_voice = false;
        });
        return;
    }
    const std::optional<std::string> id = text_of(reply.body, "intent_id");
    // An id that cannot name a request path is no id.
    if (!id || !is_safe_path_segment(*id)) {
        cleanup_unconfirmed_ = true;
        write([&](VoiceStatus& st) {
            st.status = "Invalid voice intent response. Audio remains off.";
            st.in_voice = false;
        });
        return;
    }
    if (!current) {
        send_leave(*id);
        return;
    }
    intent_id_ = *id;
    intent_expiry_ = integer_of(reply.body, "expiresAt").value_or(0);

    const nlohmann::json grant = reply.body.contains("grant") ? reply.body["grant"] : nlohmann::json();
    const std::string url = text_of(grant, "signaling_url").value_or("");
    const std::string token = text_of(grant, "token").value_or("");
    const std::int64_t grant_expiry = integer_of(grant, "expiresAt").value_or(0);
    const std::int64_t now = clock_.unix_ms();
    const bool accepted = !token.empty() && token.size() <= voice_token_limit && trusted_url_(url) &&
                          is_true(grant, "entry_muted") && now < intent_expiry_ && now < grant_expiry &&
                          intent_expiry_ >= grant_expiry;
    if (!accepted) {
        send_leave(*id);
        write_text("Voice grant rejected. Audio remains off.");
        return;
    }
    write_text(std::string(kConnecting));
    connect_room(url, token, *id, entry.generation);
}

void VoiceSession::connect_room(const std::string& url, const std::string& token, const std::string& intent_id,
                                std::uint64_t generation) {
    auto slot = std::make_shared<StepSlot<Result<rtc::ConnectedRoom>>>();
    std::unique_ptr<rtc::ConnectAttempt> attempt =
        rooms_->connect(url, token, rtc::RoomOptions{.auto_subscribe = true},
                        [slot](Result<rtc::ConnectedRoom> result) {
                            std::shared_ptr<rtc::Room> late;
                            {
                                std::lock_guard lock(slot->mutex);
                                if (slot->abandoned) {
                                    if (result) late = result->room;
                                } else {
                                    slot->result.emplace(std::move(result));
                                }
                            }
                            // A room that connected after the session gave up is closed at once.
                            if (late) late->close([](Result<void, rtc::CloseError>) {});
                            slot->signal.set();
                        });
    const bool finished = waiter_.wait(slot->signal, voice_connect_limit);
    std::optional<Result<rtc::ConnectedRoom>> result;
    {
        std::lock_guard lock(slot->mutex);
        if (finished && slot->result) {
            result = std::move(slot->result);
        } else {
            slot->abandoned = true;
        }
    }
    if (!result) {
        if (attempt) attempt->cancel();
    }
    attempt.reset();
    if (!result || !*result) {
        send_leave(intent_id);
        write_text("Media connection failed. Audio remains off.");
        return;
    }
    rtc::ConnectedRoom connected = std::move(**result);
    if (generation != shared_->join_generation.load()) {
        room_ = std::move(connected.room);
        if (!close_room()) cleanup_unconfirmed_ = true;
        room_.reset();
        send_leave(intent_id);
        return;
    }
    room_ = std::move(connected.room);
    events_ = std::move(connected.events);
    follow_audience();
    media_connected_ = true;
    last_status_request_ = clock_.now() - 2s;
}

// ---- answers -----------------------------------------------------------------------------

void VoiceSession::on_reply(const MediaReply& reply) {
    auto found = pending_.find(reply.id);
    if (found == pending_.end()) return;
    const PendingVoiceRequest entry = std::move(found->second);
    pending_.erase(found);
    switch (entry.kind) {
        case PendingKind::JoinIntent: on_join_answer(entry, reply); break;
        case PendingKind::StatusPoll: on_status_answer(entry, reply); break;
        case PendingKind::LeaseRenewal: on_lease_answer(entry, reply); break;
        case PendingKind::PublishOn: on_publish_answer(entry, reply); break;
        case PendingKind::PublishOff: break;
        case PendingKind::ActivityReport:
            if (entry.generation == generation_ && (reply.status == 404 || reply.status == 405)) {
                activity_reports_ = false;
            }
            break;
        case PendingKind::LeaveIntent: on_leave_answer(entry, reply); break;
    }
}

void VoiceSession::on_status_answer(const PendingVoiceRequest& entry, const MediaReply& reply) {
    if (entry.generation != generation_ || entry.generation != shared_->join_generation.load()) return;
    auto stop = [&](std::string line, std::string text) {
        error_line(line);
        stopped_by_service_ = true;
        stop_local_audio();
        media_connected_ = false;
        confirmed_ = false;
        write([&](VoiceStatus& s) {
            s.status = std::move(text);
            s.connected = false;
        });
    };
    if (reply.status != 200) {
        stop("Yurn voice stopped: status request returned HTTP " + std::to_string(reply.status),
             "Voice authorization lost. Audio stopped.");
        return;
    }
    if (auto expiry = integer_of(reply.body, "expiresAt")) intent_expiry_ = *expiry;
    const std::string state = text_of(reply.body, "state").value_or("");
    if (state == "connected") {
        if (!media_connected_ || confirmed_) return;
        confirmed_ = true;
        const Status output = configure_audio(false, !deafened_);
        if (!output) {
            write([&](VoiceStatus& s) {
                s.connected = true;
                s.playback = false;
                s.audio_recovery_needed = true;
                s.status = "Connected, but output failed: " + output.error();
            });
            return;
        }
        write([&](VoiceStatus& s) {
            s.connected = true;
            s.status = std::string(kConnectedMuted);
        });
        // A join that was not started muted unmutes now.
        const std::optional<std::uint64_t> deferred = std::exchange(deferred_unmute_, std::nullopt);
        if (deferred && *deferred == shared_->command_sequence.load() && !deafened_ && intent_id_) {
            send_publication(true, *deferred);
            write_text(std::string(kEnabling));
        }
        return;
    }
    if (ending_state(state)) {
        stop("Yurn voice stopped: server intent state " + state, "Voice ended or access was removed. Audio stopped.");
    }
}

void VoiceSession::on_lease_answer(const PendingVoiceRequest& entry, const MediaReply& reply) {
    if (entry.generation != generation_ || entry.generation != shared_->join_generation.load()) return;
    if (reply.status != 200) {
        error_line("Yurn voice stopped: lease renewal returned HTTP " + std::to_string(reply.status));
        stopped_by_service_ = true;
        stop_local_audio();
        media_connected_ = false;
        confirmed_ = false;
        write_text("Voice lease could not be renewed. Audio stopped.");
        return;
    }
    if (auto expiry = integer_of(reply.body, "expiresAt")) intent_expiry_ = *expiry;
}

void VoiceSession::on_leave_answer(const PendingVoiceRequest& entry, const MediaReply& reply) {
    if (reply.status == 204) {
        unconfirmed_leaves_.erase(entry.intent_id);
    } else {
        unconfirmed_leaves_.insert(entry.intent_id);
    }
    if (!intent_id_ || *intent_id_ != entry.intent_id) return;
    if (reply.status == 204) {
        intent_id_.reset();
        write([&](VoiceStatus& s) {
            s.in_voice = false;
            s.leave_completed = true;
            s.status = ended_ ? "Voice disconnected. Join voice again to retry." : "Left voice. Audio off.";
        });
    } else if (reply.status == 404) {
        intent_id_.reset();
        write([&](VoiceStatus& s) {
            s.in_voice = false;
            s.connected = false;
            s.status = "Local audio off. Voice access removed; server cleanup not confirmed.";
        });
    } else {
        write_text("Local audio off; server leave is not confirmed. Retry Leave.");
    }
}

// ---- microphone --------------------------------------------------------------------------

Status VoiceSession::configure_audio(bool input, bool output) {
    if (!input) shared_->mic_gate.store(false);
    if (!output) shared_->publish_gate.store(false);
    Status result = audio_->configure(generation_, shared_->command_sequence.load(), input, output);
    if (result) {
        shared_->mic_gate.store(input);
        shared_->publish_gate.store(output);
    } else {
        shared_->mic_gate.store(false);
        shared_->publish_gate.store(false);
    }
    return result;
}

void VoiceSession::mute_local_track() {
    if (room_ && publication_sid_) (void)room_->set_track_muted(*publication_sid_, true);
}

void VoiceSession::clear_source_buffer() {
    if (source_) source_->clear_buffer();
}

void VoiceSession::publish_microphone_step() {
    audio_->end_capture();
    if (source_) {
        source_->clear_buffer();
        source_->close();
        source_.reset();
    }
    if (std::optional<std::string> sid = std::exchange(publication_sid_, std::nullopt)) {
        if (room_) {
            (void)room_->set_track_muted(*sid, true);
            auto signal = std::make_shared<StepSignal>();
            room_->unpublish_track(*sid, [signal](Result<void>) { signal->set(); });
            (void)waiter_.wait(*signal, voice_unpublish_limit);  // the outcome does not matter
        }
    }
}

void VoiceSession::on_unmute(std::uint64_t sequence) {
    deferred_unmute_.reset();
    if (sequence != shared_->command_sequence.load()) return;
    std::optional<std::string> gate;
    if (!intent_id_) {
        gate = "Microphone stays muted: no active voice session. Leave voice and join again.";
    } else if (!media_connected_) {
        gate = "Microphone stays muted: media connection is not ready. Leave voice and join again.";
    } else if (!confirmed_) {
        gate = "Microphone stays muted: server voice connection is not confirmed. Leave voice and join again.";
    } else if (deafened_) {
        gate = "Microphone stays muted while deafened. Turn off deafen first.";
    }
    if (gate) {
        const bool connected = connected_and_confirmed() && intent_id_.has_value();
        write([&](VoiceStatus& s) {
            s.status = std::move(*gate);
            s.microphone_muted = true;
            s.capture = false;
            s.connected = connected;
        });
        return;
    }
    send_publication(true, sequence);
    write_text(std::string(kEnabling));
}

void VoiceSession::on_publish_answer(const PendingVoiceRequest& entry, const MediaReply& reply) {
    if (entry.generation != shared_->join_generation.load() || entry.sequence != shared_->command_sequence.load()) {
        return;
    }
    if (deafened_ || !connected_and_confirmed()) return;
    if (reply.status == 200 && is_true(reply.body, "publish_allowed")) {
        publish(entry);
        return;
    }
    microphone_off_ = true;
    publish_microphone_step();
    (void)configure_audio(false, !deafened_);
    const std::string text = publication_refusal_text(reply);
    write([&](VoiceStatus& s) {
        s.microphone_muted = true;
        s.capture = false;
        s.status = text;
    });
}

void VoiceSession::publish(const PendingVoiceRequest& entry) {
    bool listed = false;
    if (publication_sid_ && room_) {
        for (const rtc::LocalPublication& p : room_->local_publications()) listed = listed || p.sid == *publication_sid_;
    }
    if (publication_sid_ && !listed) publish_microphone_step();
    if (!listed) {
        Result<std::shared_ptr<rtc::NativeAudioSource>> created = rtc::NativeAudioSource::create();
        if (!created) {
            write_text("Microphone publication failed. Still muted.");
            return;
        }
        std::shared_ptr<rtc::NativeAudioSource> source = *created;
        auto slot = std::make_shared<StepSlot<Result<rtc::PublishedTrack>>>();
        std::weak_ptr<rtc::Room> weak_room = room_;
        rtc::PublishOptions options;
        options.source = rtc::TrackSource::Microphone;
        room_->publish_track(rtc::local_audio_track("microphone", source), options,
                             [slot, weak_room](Result<rtc::PublishedTrack> result) {
                                 std::optional<std::string> late;
                                 {
                                     std::lock_guard lock(slot->mutex);
                                     if (slot->abandoned) {
                                         if (result) late = result->sid;
                                     } else {
                                         slot->result.emplace(std::move(result));
                                     }
                                 }
                                 // A publication that came after the session gave up is withdrawn.
                                 if (late) {
                                     if (auto room = weak_room.lock()) room->unpublish_track(*late, [](Result<void>) {});
                                 }
                                 slot->signal.set();
                             });
        const bool finished = waiter_.wait(slot->signal, voice_publish_limit);
        std::optional<Result<rtc::PublishedTrack>> result;
        {
            std::lock_guard lock(slot->mutex);
            if (finished && slot->result) {
                result = std::move(slot->result);
            } else {
                slot->abandoned = true;
            }
        }
        if (!result || !*result) {
            source->close();
            write_text("Microphone publication failed. Still muted.");
            return;
        }
        source_ = std::move(source);
        publication_sid_ = (*result)->sid;
    }
    const auto still_current = [&] {
        return entry.sequence == shared_->command_sequence.load() && entry.generation == shared_->join_generation.load();
    };
    if (!still_current()) return;
    audio_->clear_microphone_ring();
    if (room_ && publication_sid_) (void)room_->set_track_muted(*publication_sid_, false);
    const Status opened = configure_audio(true, true);
    if (opened && still_current()) {
        microphone_off_ = false;
        audio_->end_capture();
        if (source_) {
            const std::uint64_t generation = generation_;
            const std::uint64_t sequence = entry.sequence;
            Sender<VoiceCommand> self = self_;
            audio_->start_capture(source_, generation, sequence, [self, generation, sequence]() mutable {
                (void)self.try_send(voice_command::Internal{generation, sequence});
            });
        }
        write([&](VoiceStatus& s) {
            s.microphone_muted = false;
            s.audio_recovery_needed = false;
            s.status = std::string(kWaitingForInput);
        });
        return;
    }
    std::string text;
    if (opened) {
        (void)configure_audio(false, !deafened_ && connected_and_confirmed());
        text = "Audio setup changed while starting microphone. Still muted.";
    } else {
        if (opened.error().find("timed out") == std::string::npos) {
            (void)configure_audio(false, !deafened_ && connected_and_confirmed());
        }
        text = "Microphone could not start: " + opened.error() + ". Still muted.";
    }
    undo_microphone(text);
}

void VoiceSession::undo_microphone(const std::string& text) {
    mute_local_track();
    microphone_off_ = true;
    publish_microphone_step();
    send_publication(false, shared_->command_sequence.load());
    write([&](VoiceStatus& s) {
        s.audio_recovery_needed = true;
        s.status = text;
    });
}

void VoiceSession::on_mute(std::uint64_t sequence) {
    audio_->end_capture();
    deferred_unmute_.reset();
    keep_microphone_off_ = true;
    microphone_off_ = true;
    mute_local_track();
    clear_source_buffer();
    audio_->clear_microphone_ring();
    const bool output = connected_and_confirmed() && !deafened_ && sequence == shared_->command_sequence.load();
    const Status stopped = configure_audio(false, output);
    publish_microphone_step();
    send_publication(false, sequence);
    const bool connected = connected_and_confirmed() && intent_id_.has_value();
    write([&](VoiceStatus& s) {
        s.microphone_muted = true;
        s.capture = false;
        if (!stopped) {
            s.status = "Audio stop failed; local gates remain closed.";
        } else if (connected) {
            // A muted user is never told the microphone is on.
            s.status = std::string(kConnectedMuted);
        }
    });
}

void VoiceSession::on_capture_ended(std::uint64_t generation, std::uint64_t sequence) {
    if (generation != generation_ || sequence != shared_->command_sequence.load()) return;
    audio_->push_event(VoiceAudioEvent{shared_->session_epoch.load(), generation, sequence, true});
}

void VoiceSession::microphone_failure(bool capture_lost_only) {
    audio_->end_capture();
    shared_->mic_gate.store(false);
    keep_microphone_off_ = true;
    microphone_off_ = true;
    mute_local_track();
    clear_source_buffer();
    audio_->clear_microphone_ring();
    (void)configure_audio(false, capture_lost_only && connected_and_confirmed() && !deafened_);
    publish_microphone_step();
    send_publication(false, shared_->command_sequence.load());
    const bool output = shared_->publish_gate.load();
    write([&](VoiceStatus& s) {
        s.microphone_muted = true;
        s.capture = false;
        s.playback = output;
        s.speaking = false;
        s.audio_recovery_needed = true;
        s.status = "Audio device failed. Still in voice; select an audio preset to recover.";
    });
}

// ---- deafen, devices, volumes -------------------------------------------------------------

void VoiceSession::on_deafen() {
    audio_->end_capture();
    deferred_unmute_.reset();
    if (!deafened_) keep_microphone_off_ = microphone_off_;
    deafened_ = true;
    microphone_off_ = true;
    mute_local_track();
    clear_source_buffer();
    (void)configure_audio(false, false);
    publish_microphone_step();
    send_publication(false, shared_->command_sequence.load());
    write([&](VoiceStatus& s) {
        s.microphone_muted = true;
        s.deafened = true;
        s.capture = false;
        s.playback = false;
    });
}

void VoiceSession::on_undeafen(std::uint64_t sequence) {
    if (sequence != shared_->command_sequence.load()) return;
    const Status output = configure_audio(false, connected_and_confirmed());
    if (!output) {
        write_text("Could not restore output; deafen remains active.");
        return;
    }
    deafened_ = false;
    write([&](VoiceStatus& s) { s.deafened = false; });
    if (!keep_microphone_off_ && connected_and_confirmed() && intent_id_) send_publication(true, sequence);
}

void VoiceSession::on_select_audio_setup(const voice_command::SelectAudioSetup& command) {
    if (command.command_sequence != shared_->command_sequence.load()) return;
    audio_->end_capture();
    deferred_unmute_.reset();
    shared_->session_epoch.fetch_add(1);
    shared_->mic_gate.store(false);
    shared_->publish_gate.store(false);
    audio_->select_devices(command.input_key, command.output_key);
    audio_->clear_microphone_ring();
    if (!intent_id_ || shared_->join_generation.load() != generation_) return;
    keep_microphone_off_ = true;
    microphone_off_ = true;
    mute_local_track();
    clear_source_buffer();
    publish_microphone_step();
    const auto current = [&] {
        return shared_->join_generation.load() == generation_ &&
               shared_->command_sequence.load() == command.command_sequence;
    };
    if (!current()) return;
    send_publication(false, command.command_sequence);
    const bool output = connected_and_confirmed() && !deafened_ && current();
    const Status result = configure_audio(false, output);
    if (!current()) return;
    write([&](VoiceStatus& s) {
        s.microphone_muted = true;
        s.capture = false;
        s.playback = output && result.ok();
        s.audio_recovery_needed = !result.ok();
        s.status = result ? std::string("Audio setup selected. Microphone stays muted.")
                          : "Audio setup failed: " + result.error() + ". Microphone stays muted.";
    });
}

void VoiceSession::on_set_volumes(const voice_command::SetVolumes& command) {
    if (command.join_generation != shared_->join_generation.load()) return;
    const std::uint64_t volume = std::min<std::uint64_t>(command.voice_volume, 200);
    audio_->set_mixer_settings(volume * 4 + (command.auto_level ? 2 : 0) + 1);
    audio_->set_volumes(command.entries);
}

// ---- upkeep ------------------------------------------------------------------------------

bool VoiceSession::handle_room_event() {
    if (finished_ || !events_) return false;
    std::optional<rtc::RoomEvent> event = events_->try_recv();
    if (!event) return false;
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, rtc::LocalTrackUnpublished>) {
                if (!publication_sid_ || *publication_sid_ != e.track_sid) return;
                audio_->end_capture();
                shared_->mic_gate.store(false);
                publication_sid_.reset();
                if (source_) {
                    source_->clear_buffer();
                    source_->close();
                    source_.reset();
                }
                audio_->clear_microphone_ring();
                (void)configure_audio(false, !deafened_ && connected_and_confirmed());
                keep_microphone_off_ = true;
                microphone_off_ = true;
                write([&](VoiceStatus& s) {
                    s.microphone_muted = true;
                    s.capture = false;
                    s.speaking = false;
                    s.status = "Microphone publication ended. Unmute to request it again.";
                });
            } else if constexpr (std::is_same_v<E, rtc::TrackSubscribed>) {
                if (e.track && e.track->kind() == rtc::TrackKind::Audio) {
                    audio_->play_remote(e.publication.sid, e.participant_identity, e.track);
                }
            } else if constexpr (std::is_same_v<E, rtc::TrackUnsubscribed>) {
                audio_->stop_remote(e.track_sid);
            } else if constexpr (std::is_same_v<E, rtc::ParticipantConnected> ||
                                 std::is_same_v<E, rtc::ParticipantDisconnected>) {
                follow_audience();
            } else if constexpr (std::is_same_v<E, rtc::Disconnected>) {
                connection_lost();
            }
        },
        *event);
    check_shutdown();
    return true;
}

void VoiceSession::connection_lost() {
    error_line("Yurn voice stopped: SDK connection interrupted");
    audio_->end_capture();
    stop_local_audio();
    (void)configure_audio(false, false);
    microphone_off_ = true;
    media_connected_ = false;
    confirmed_ = false;
    publication_sid_.reset();
    if (source_) {
        source_->close();
        source_.reset();
    }
    audio_->stop_all_remote();
    rtc::stop_media_stats(stats_);
    if (room_) {
        auto signal = std::make_shared<StepSignal>();
        room_->close([signal](Result<void, rtc::CloseError>) { signal->set(); });
        (void)waiter_.wait(*signal, voice_close_limit);
    }
    drop_room();
    if (intent_id_) send_leave(*intent_id_);
    write([&](VoiceStatus& s) {
        s.connected = false;
        s.microphone_muted = true;
        s.capture = false;
        s.playback = false;
        s.status = "Voice connection lost. Audio stopped; join again after Leave completes.";
    });
}

void VoiceSession::stop_local_audio() {
    shared_->session_epoch.fetch_add(1);
    shared_->mic_gate.store(false);
    shared_->publish_gate.store(false);
    audio_->stop();
}

bool VoiceSession::close_room() {
    if (!room_) return true;
    auto slot = std::make_shared<StepSlot<Result<void, rtc::CloseError>>>();
    room_->close([slot](Result<void, rtc::CloseError> result) {
        {
            std::lock_guard lock(slot->mutex);
            slot->result.emplace(std::move(result));
        }
        slot->signal.set();
    });
    if (!waiter_.wait(slot->signal, voice_close_limit)) return false;
    std::lock_guard lock(slot->mutex);
    return slot->result && (slot->result->ok() || slot->result->error().already_closed);
}

void VoiceSession::drop_room() {
    room_.reset();
    events_.reset();
    follow_audience();
}

// The microphone is heard while anybody else is in the room, muted or not.
void VoiceSession::follow_audience() {
    audio_->set_microphone_heard(room_ && !room_->remote_participants().empty());
}

void VoiceSession::tick() {
    if (finished_) return;
    rtc::sample_webrtc_stats(stats_, room_);
    if (shared_->join_generation.load() != generation_) stop_local_audio();
    lease_expired_ = intent_expiry_ >= 1 && clock_.unix_ms() >= intent_expiry_;
    const steady::time_point now = clock_.now();
    request_timed_out_ = false;
    for (const auto& [id, entry] : pending_) {
        if (now - entry.sent <= voice_request_limit) continue;
        switch (entry.kind) {
            case PendingKind::JoinIntent:
            case PendingKind::StatusPoll:
            case PendingKind::LeaseRenewal: request_timed_out_ |= entry.generation == generation_; break;
            case PendingKind::PublishOn:
                request_timed_out_ |=
                    entry.generation == generation_ && entry.sequence == shared_->command_sequence.load();
                break;
            case PendingKind::LeaveIntent: request_timed_out_ |= intent_id_ && *intent_id_ == entry.intent_id; break;
            default: break;
        }
    }
    bool capture_lost = false;
    bool device_failed = false;
    for (const VoiceAudioEvent& event : audio_->take_events()) {
        if (event.audio_generation != shared_->session_epoch.load() || event.join_generation != generation_) continue;
        if (event.capture_ended && event.command_sequence == shared_->command_sequence.load()) {
            capture_lost = true;
        } else {
            device_failed = true;
        }
    }
    if ((capture_lost || device_failed) && !ended_) microphone_failure(capture_lost && !device_failed);
    if ((lease_expired_ || request_timed_out_ || stopped_by_service_) && !ended_) local_cleanup();
    if (intent_id_) upkeep();
    refresh_status();
    check_shutdown();
}

void VoiceSession::upkeep() {
    const steady::time_point now = clock_.now();
    const bool closed = shared_->closed.load();
    if (!closed && media_connected_ && now - last_status_request_ > voice_status_period &&
        !pending_of(PendingKind::StatusPoll, generation_)) {
        PendingVoiceRequest entry;
        entry.kind = PendingKind::StatusPoll;
        entry.generation = generation_;
        send_request(get_voice_intent(0, *intent_id_), std::move(entry));
        last_status_request_ = now;
    }
    if (!closed && connected_and_confirmed() && now - last_lease_request_ > voice_lease_period) {
        ++lease_sequence_;
        PendingVoiceRequest entry;
        entry.kind = PendingKind::LeaseRenewal;
        entry.generation = generation_;
        send_request(renew_voice_lease(0, *intent_id_, lease_sequence_), std::move(entry));
        last_lease_request_ = now;
    }
    const MicrophoneReading mic = audio_->microphone();
    const bool gate = shared_->mic_gate.load();
    const bool speaking = !microphone_off_ && !deafened_ && gate && mic.current && mic.speaking;
    if (!activity_reports_ || !connected_and_confirmed() || closed) return;
    if (speaking == last_reported_speaking_ && now - last_activity_report_ < voice_activity_period) return;
    if (pending_of(PendingKind::ActivityReport, generation_)) return;
    ++activity_sequence_;
    PendingVoiceRequest entry;
    entry.kind = PendingKind::ActivityReport;
    entry.generation = generation_;
    send_request(report_voice_activity(0, *intent_id_, activity_sequence_, publication_sequence_,
                                       !microphone_off_ && !deafened_ && gate, speaking),
                 std::move(entry));
    last_reported_speaking_ = speaking;
    last_activity_report_ = now;
}

void VoiceSession::refresh_status() {
    const bool gate = shared_->mic_gate.load();
    const bool output = shared_->publish_gate.load();
    const MicrophoneReading mic = audio_->microphone();
    const bool connected = [&] {
        std::lock_guard lock(shared_->status_mutex);
        return shared_->status.connected;
    }();
    const bool live = !microphone_off_ && !deafened_ && gate && connected;
    const std::uint64_t audio_generation = shared_->session_epoch.load();
    bool no_input = false;
    if (live) {
        if (!no_input_watch_ || no_input_watch_->audio_generation != audio_generation) {
            no_input_watch_ = NoInputWatch{audio_generation, clock_.now(), mic.current && mic.input_present};
        }
        if (mic.current && mic.input_present) no_input_watch_->seen = true;
        no_input = !no_input_watch_->seen && clock_.now() - no_input_watch_->started >= voice_no_input_after;
    } else {
        no_input_watch_.reset();
    }
    // The text rarely changes between ticks: it is built in a kept buffer and copied into the status
    // (into the capacity it already has) only when it differs.
    diagnostics_.assign(audio_->diagnostics());
    diagnostics_ += '\n';
    diagnostics_ += rtc::stats_not_sampled_text(stats_);
    diagnostics_ += '\n';
    diagnostics_ += control_line();
    write([&](VoiceStatus& s) {
        s.capture = gate;
        s.playback = output;
        s.input_peak = gate && mic.current ? mic.level : 0.0f;
        s.speaking = gate && mic.current && mic.speaking;
        s.microphone_muted = microphone_off_;
        s.deafened = deafened_;
        if (s.diagnostics != diagnostics_) s.diagnostics = diagnostics_;
        if (live && (s.status == kMicrophoneOn || s.status == kWaitingForInput)) {
            s.status = std::string(mic.current && mic.input_present ? kMicrophoneOn : kWaitingForInput);
        }
        s.no_input_detected = no_input;
    });
}

std::string VoiceSession::control_line() const {
    bool request_pending = false;
    for (const auto& [id, entry] : pending_) {
        request_pending = request_pending || (entry.kind == PendingKind::PublishOn && entry.generation == generation_ &&
                                              entry.sequence == shared_->command_sequence.load());
    }
    bool cached = false;
    if (publication_sid_ && room_) {
        for (const rtc::LocalPublication& p : room_->local_publications()) cached = cached || p.sid == *publication_sid_;
    }
    return std::string("Voice control \u00b7 SDK ready ") + bool_text(media_connected_) + " \u00b7 server ready " +
           bool_text(confirmed_) + " \u00b7 intent present " + bool_text(intent_id_.has_value()) +
           " \u00b7 microphone request pending " + bool_text(request_pending) +
           " \u00b7 local microphone publication cached " + bool_text(cached);
}

// ---- leave, clean-up, shutdown -----------------------------------------------------------

void VoiceSession::on_leave() {
    if (intent_id_) send_leave(*intent_id_);
    publish_microphone_step();
    audio_->stop_all_remote();
    stop_local_audio();
    if (!audio_->configure(shared_->join_generation.load(), shared_->command_sequence.load(), false, false)) {
        cleanup_unconfirmed_ = true;
    }
    rtc::stop_media_stats(stats_);
    if (room_) {
        if (!close_room()) cleanup_unconfirmed_ = true;
    }
    drop_room();
    confirmed_ = false;
    media_connected_ = false;
    microphone_off_ = true;
    const bool held = intent_id_.has_value();
    write([&](VoiceStatus& s) {
        s.in_voice = held;
        s.leave_completed = !held;
        s.connected = false;
        s.capture = false;
        s.playback = false;
        s.microphone_muted = true;
        s.status = "Audio off \u00b7 leaving voice\u2026";
    });
}

void VoiceSession::on_shutdown() {
    shared_->closed.store(true);
    if (!shutdown_start_) shutdown_start_ = clock_.now();
    ended_ = true;
    on_leave();
}

void VoiceSession::local_cleanup() {
    error_line(std::string("Yurn voice cleanup: expired=") + bool_text(lease_expired_) +
               ", request_timeout=" + bool_text(request_timed_out_) + ", forced=" + bool_text(stopped_by_service_));
    ended_ = true;
    audio_->end_capture();
    stop_local_audio();
    (void)configure_audio(false, false);
    mute_local_track();
    clear_source_buffer();
    publication_sid_.reset();
    if (source_) {
        source_->close();
        source_.reset();
    }
    audio_->stop_all_remote();
    rtc::stop_media_stats(stats_);
    if (room_ && !close_room()) cleanup_unconfirmed_ = true;
    drop_room();
    if (intent_id_) send_leave(*intent_id_);
    const steady::time_point now = clock_.now();
    std::erase_if(pending_, [&](const auto& item) { return now - item.second.sent > voice_request_limit; });
    microphone_off_ = true;
    media_connected_ = false;
    confirmed_ = false;
    const bool held = intent_id_.has_value();
    write([&](VoiceStatus& s) {
        s.in_voice = held;
        s.connected = false;
        s.microphone_muted = true;
        s.status = "Voice connection stopped. Waiting for call cleanup.";
    });
}

void VoiceSession::check_shutdown() {
    if (finished_ || !shutdown_start_) return;
    bool join_or_leave_pending = false;
    for (const auto& [id, entry] : pending_) {
        join_or_leave_pending = join_or_leave_pending || entry.kind == PendingKind::JoinIntent ||
                                entry.kind == PendingKind::LeaveIntent;
    }
    const bool clean = !room_ && !intent_id_ && !join_or_leave_pending && unconfirmed_leaves_.empty() &&
                       !cleanup_unconfirmed_;
    if (clean) {
        shared_->remote_cleanup_confirmed.store(true);
        end_task();
        return;
    }
    if (clock_.now() - *shutdown_start_ >= voice_shutdown_limit) end_task();
}

void VoiceSession::end_task() {
    finished_ = true;
    audio_->end_capture();
    audio_->stop_all_remote();
    rtc::stop_media_stats(stats_);
    publication_sid_.reset();
    if (source_) {
        source_->close();
        source_.reset();
    }
    intent_id_.reset();
    drop_room();
    pending_.clear();
    media_ = make_channel<MediaRequest>().sender;
    self_ = make_channel<VoiceCommand>().sender;
}

void run_voice_session(VoiceSession& session, Receiver<VoiceCommand>& commands) {
    auto next_tick = std::chrono::steady_clock::now();
    bool commands_open = true;
    while (!session.finished()) {
        while (session.handle_room_event()) {
        }
        if (session.finished()) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_tick) {
            session.tick();
            // On the steady clock's grid, so an idle session wakes with the process's other loops.
            next_tick = next_on_grid(now, voice_tick_period);
            continue;
        }
        // Short waits while a room is open, so its events are looked at at least every 10 ms; with
        // no room only commands and the tick can wake the loop.
        const std::chrono::steady_clock::duration wait =
            session.room_open() ? std::min<std::chrono::steady_clock::duration>(next_tick - now, 10ms) : next_tick - now;
        if (!commands_open) {
            std::this_thread::sleep_for(wait);
            continue;
        }
        RecvResult<VoiceCommand> got = commands.recv_for(wait);
        if (got.status == RecvStatus::Value) {
            session.handle(std::move(got.value));
        } else if (got.status == RecvStatus::Closed) {
            commands_open = false;
            session.handle(std::nullopt);
        }
    }
}

}  // namespace yurn::voice
