#include "voice/server_test_task.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "service/media_api.hpp"
#include "service/service_url.hpp"
#include "voice/server_test_texts.hpp"

namespace yurn::voice {
namespace {

using Json = nlohmann::json;

constexpr std::string_view connection_ended_text = "Server test connection ended. No automatic reconnect.";

// A completion's result, set on the client's thread and taken on the test's.
template <class T>
class Box {
public:
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    bool ready() const {
        std::lock_guard lock(mutex_);
        return value_.has_value();
    }
    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::nullopt);
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

std::optional<std::string> string_at(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool string_is(const Json& object, const char* key, std::string_view expected) {
    const std::optional<std::string> value = string_at(object, key);
    return value && *value == expected;
}

bool bool_is(const Json& object, const char* key, bool expected) {
    if (!object.is_object()) return false;
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>() == expected;
}

std::optional<std::uint64_t> non_negative_integer(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    }
    return std::nullopt;
}

bool on_first_connection(const Json& answer) { return non_negative_integer(answer, "connection_generation") == 1u; }

bool is_echo_publication(const rtc::TrackPublication& publication, const std::string& echo_track_id) {
    return publication.sid == echo_track_id && publication.kind == rtc::TrackKind::Audio &&
           publication.source == rtc::TrackSource::Microphone;
}

void spawn_playback(const ServerTestRun& run, ServerTestSlots& slots, std::shared_ptr<rtc::RemoteTrack> track) {
    slots.playback = std::make_unique<BackgroundTask>(
        [run, track = std::move(track)](const std::atomic<bool>& aborted) { play_returned_test_audio(run, track, aborted); });
}

// The answer to one room event while the test runs: a reason ends the test.
std::optional<std::string> on_room_event(const ServerTestRun& run, ServerTestSlots& slots, rtc::Room& room,
                                         const std::string& echo_peer, const std::string& echo_track_id,
                                         rtc::RoomEvent& event) {
    if (auto* subscribed = std::get_if<rtc::TrackSubscribed>(&event)) {
        if (!subscribed->track || subscribed->track->kind() != rtc::TrackKind::Audio ||
            subscribed->publication.kind != rtc::TrackKind::Audio) {
            return std::string(connection_ended_text);
        }
        if (subscribed->participant_identity != echo_peer || subscribed->publication.sid != echo_track_id ||
            subscribed->publication.source != rtc::TrackSource::Microphone || slots.playback) {
            return "Unexpected returned server track.";
        }
        spawn_playback(run, slots, std::move(subscribed->track));
        return std::nullopt;
    }
    if (auto* published = std::get_if<rtc::TrackPublished>(&event)) {
        if (published->participant_identity != echo_peer || !is_echo_publication(published->publication, echo_track_id)) {
            return "Unexpected server test track.";
        }
        (void)room.set_subscribed(published->publication.sid, true);
        return std::nullopt;
    }
    const bool ends = std::holds_alternative<rtc::ParticipantDisconnected>(event) ||
                      std::holds_alternative<rtc::TrackUnsubscribed>(event) ||
                      std::holds_alternative<rtc::TrackUnpublished>(event) ||
                      std::holds_alternative<rtc::Disconnected>(event) ||
                      std::holds_alternative<rtc::Reconnecting>(event);
    if (ends) return std::string(connection_ended_text);
    return std::nullopt;
}

// A frame is sent only from the current stream, stamped for this run, and fresh.
bool fresh_frame(const ServerTestRun& run, const CapturedFrame& frame) {
    if (frame.worker_generation != run.audio->stream_generation()) return false;
    if (frame.owner_generation != run.run_id || frame.setup_generation != run.run_id) return false;
    const auto now = run.clock().now();
    const auto age = frame.captured_at > now ? std::chrono::steady_clock::duration::zero() : now - frame.captured_at;
    return age <= server_test_frame_age_limit;
}

}  // namespace

bool wait_on_clock(const Clock& clock, std::chrono::steady_clock::duration limit, const std::function<bool()>& done) {
    constexpr auto look = std::chrono::milliseconds(5);
    const auto deadline = clock.now() + limit;
    for (;;) {
        if (done()) return true;
        const auto now = clock.now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, look));
    }
}

BackgroundTask::BackgroundTask(std::function<void(const std::atomic<bool>&)> body)
    : thread_([body = std::move(body), aborted = aborted_] { body(*aborted); }) {}

BackgroundTask::~BackgroundTask() {
    abort();
    if (thread_.joinable()) thread_.join();
}

void ServerTestRun::end() const {
    std::uint64_t expected = run_id;
    shared->run_counter->compare_exchange_strong(expected, run_id + 1);
}

MediaReply server_test_request(const ServerTestRun& run, MediaRequest request) {
    std::optional<MediaReply> reply = media_request(run.requests, std::move(request), run.clock());
    if (!reply) return MediaReply{};
    return std::move(*reply);
}

std::string server_test_task(const ServerTestRun& run, const MediaReply& created, ServerTestSlots& slots) {
    const Clock& clock = run.clock();
    const Json& body = created.body;
    const std::string& id = run.intent_id;

    // Admission.
    if ((created.status != 200 && created.status != 201) || !body.is_object() || !string_is(body, "yurn_id", run.yurn_id)) {
        return server_test_error_text(created);
    }
    const std::optional<std::string> echo_peer = string_at(body, "echo_peer");
    if (!echo_peer) return "Missing server echo peer";
    const std::optional<std::string> echo_track = string_at(body, "echo_track_id");
    if (!echo_track) return "Missing server echo track";
    if (*echo_peer != std::string(server_test_echo_prefix) + id || !is_server_test_ready(body, id, *echo_peer, *echo_track)) {
        return "Invalid server test readiness.";
    }
    const auto test_left = json_time_millis(body, "deadline", server_test_deadline_cap_ms, clock);
    if (!test_left) return "Server test deadline expired";
    const auto lease_left = json_time_millis(body, "expiresAt", server_test_lease_cap_ms, clock);
    if (!lease_left) return "Server test lease expired";
    {
        std::lock_guard lock(run.deadlines->mutex);
        const auto now = clock.now();
        run.deadlines->test_deadline = now + *test_left;
        run.deadlines->lease_expiry = now + *lease_left;
    }
    slots.watchdog = std::make_unique<BackgroundTask>(
        [run](const std::atomic<bool>& aborted) { server_test_watchdog(run, aborted); });
    slots.renewal = std::make_unique<BackgroundTask>(
        [run, peer = *echo_peer, track = *echo_track](const std::atomic<bool>& aborted) {
            renew_server_test_lease(run, peer, track, aborted);
        });
    if (!run.current()) return "Server test cancelled.";

    const auto grant_entry = body.find("grant");
    const Json grant = grant_entry != body.end() && grant_entry->is_object() ? *grant_entry : Json::object();
    const std::optional<std::string> signaling_url = string_at(grant, "signaling_url");
    if (!signaling_url) return "Missing server test signaling";
    const std::optional<std::string> token = string_at(grant, "token");
    if (!token) return "Missing server test grant";
    const bool trusted = run.environment->trusted_signaling_url
                             ? run.environment->trusted_signaling_url(*signaling_url)
                             : is_trusted_server_test_signaling_url(*signaling_url);
    if (!trusted || !bool_is(grant, "entry_muted", true) || !bool_is(grant, "auto_subscribe", false)) {
        return "Invalid server test grant.";
    }

    // Connection.
    set_server_test_connecting(*run.shared);
    auto connecting = std::make_shared<Box<Result<rtc::ConnectedRoom>>>();
    rtc::RoomOptions options;
    options.auto_subscribe = false;
    std::unique_ptr<rtc::ConnectAttempt> attempt = run.environment->rooms->connect(
        *signaling_url, *token, options, [connecting](Result<rtc::ConnectedRoom> result) { connecting->set(std::move(result)); });
    if (!wait_on_clock(clock, server_test_connect_limit, [&] { return connecting->ready(); })) {
        if (attempt) attempt->cancel();
        // A room that arrived after all is ours to close.
        if (auto late = connecting->take(); late && *late) (*late)->room->close([](Result<void, rtc::CloseError>) {});
        return "Server test connection timed out";
    }
    std::optional<Result<rtc::ConnectedRoom>> connected = connecting->take();
    if (!connected || !*connected || !(*connected)->room || !(*connected)->events) {
        return "Server test media connection failed";
    }
    slots.room = (*connected)->room;
    const std::shared_ptr<rtc::RoomEvents> events = (*connected)->events;
    rtc::Room& room = *slots.room;

    if (room.name() != std::string(server_test_room_prefix) + id ||
        room.local_identity() != std::string(server_test_client_prefix) + id) {
        return "Server test room/identity mismatch.";
    }
    if (!run.current()) return "Server test cancelled or expired.";
    for (const rtc::RemoteParticipant& participant : room.remote_participants()) {
        if (participant.identity != *echo_peer) return "Unexpected server test participant.";
        for (const rtc::TrackPublication& publication : participant.tracks) {
            if (!is_echo_publication(publication, *echo_track)) return "Unexpected server echo track.";
            (void)room.set_subscribed(publication.sid, true);
        }
    }

    // Confirmation and authorization.
    std::uint64_t previous_generation = 0;
    for (;;) {
        if (!run.current()) return "Server test cancelled before admission";
        const MediaReply status = server_test_request(run, get_server_test(0, id));
        if (status.status != 200 || !is_server_test_ready(status.body, id, *echo_peer, *echo_track)) {
            return server_test_error_text(status);
        }
        if (string_is(status.body, "state", "connected") && on_first_connection(status.body)) {
            const std::optional<std::uint64_t> generation = non_negative_integer(status.body, "permission_generation");
            if (!generation) return "Server test cancelled before admission";
            previous_generation = *generation;
            break;
        }
        wait_on_clock(clock, server_test_poll_period, [&] { return !run.current(); });
    }
    const MediaReply publication = server_test_request(run, set_server_test_publication(0, id, 1));
    if (!run.current()) return "Server test cancelled.";
    const std::optional<std::uint64_t> granted = non_negative_integer(publication.body, "permission_generation");
    const bool authorized = publication.status == 200 &&
                            is_server_test_ready(publication.body, id, *echo_peer, *echo_track) &&
                            string_is(publication.body, "state", "connected") && on_first_connection(publication.body) &&
                            bool_is(publication.body, "publish_allowed", true) && granted &&
                            previous_generation < std::numeric_limits<std::uint64_t>::max() &&
                            *granted == previous_generation + 1;
    if (!authorized) return "Server did not authorize test microphone publication.";
    run.admitted_generation->store(*granted);

    // Publication and audio start.
    auto source = rtc::NativeAudioSource::create();
    if (!source) return "Test microphone publication failed";
    slots.source = *source;
    auto publishing = std::make_shared<Box<Result<rtc::PublishedTrack>>>();
    rtc::PublishOptions publish_options;
    publish_options.source = rtc::TrackSource::Microphone;
    room.publish_track(rtc::local_audio_track(std::string(server_test_track_name), slots.source), publish_options,
                       [publishing](Result<rtc::PublishedTrack> result) { publishing->set(std::move(result)); });
    if (!wait_on_clock(clock, server_test_publish_limit, [&] { return publishing->ready(); })) {
        return "Test microphone publication timed out";
    }
    if (std::optional<Result<rtc::PublishedTrack>> published = publishing->take(); !published || !*published) {
        return "Test microphone publication failed";
    }
    if (!run.current()) return "Server test cancelled.";
    const Status switched = run.audio->switch_streams(true, true, run.run_id);
    if (!run.current()) return "Server test cancelled before capture.";
    if (!switched) return switched.error();

    // Running.
    set_server_test_microphone_live(*run.shared);
    auto next_level = clock.now();
    auto next_upload = next_level;
    std::array<std::int16_t, rtc::kRoomFrameSamples> frame{};
    // A run that ended because its room changed (the echo left, its track went) says so: the
    // waiting room events are looked at before the tick's own text.
    const auto stopped = [&](std::string_view text) -> std::string {
        while (std::optional<rtc::RoomEvent> event = events->try_recv()) {
            if (auto reason = on_room_event(run, slots, room, *echo_peer, *echo_track, *event)) return *reason;
        }
        return std::string(text);
    };
    unsigned first = 0;
    for (;;) {
        const auto now = clock.now();
        const auto due = std::min(next_level, next_upload);
        wait_on_clock(clock, due > now ? due - now : std::chrono::steady_clock::duration::zero(),
                      [&] { return events->size() > 0 || events->ended(); });
        // One wait a pass, taken in turns so that none of the three starves.
        first = (first + 1) % 3;
        for (unsigned i = 0; i < 3; ++i) {
            const unsigned which = (first + i) % 3;
            const auto at = clock.now();
            if (which == 0 && at >= next_level) {
                next_level += server_test_level_period;  // missed ticks come in a burst
                if (!run.current()) return stopped("Server test stopped or deadline reached.");
                const float level = run.audio->microphone_level();
                run.shared->write([level](ServerAudioTestStatus& s) { s.level = level; });
                break;
            }
            if (which == 1 && at >= next_upload) {
                // On a fixed 10 ms grid, missed ticks skipped: one frame a tick keeps up with the
                // microphone, and a late tick does not slow the pace.
                while (next_upload <= at) next_upload += server_test_upload_period;
                // Frames too old or from another stream are dropped without using up the tick: were
                // they to take one each, a queue that once fell behind would stay behind and every
                // frame after it would be too old to send.
                std::optional<CapturedFrame> captured = run.audio->take_microphone_frame();
                if (!captured) break;
                if (!run.current()) return stopped("Test stopped.");
                while (captured && !fresh_frame(run, *captured)) captured = run.audio->take_microphone_frame();
                if (!captured) break;
                std::copy(captured->samples.begin(), captured->samples.end(), frame.begin());
                const auto started = clock.now();
                if (!slots.source->capture_frame(frame)) return "Test audio upload failed";
                if (clock.now() - started > server_test_upload_limit) return "Test upload stalled";
                break;
            }
            if (which == 2 && (events->size() > 0 || events->ended())) {
                std::optional<rtc::RoomEvent> event = events->try_recv();
                if (!event) return std::string(connection_ended_text);
                if (auto reason = on_room_event(run, slots, room, *echo_peer, *echo_track, *event)) return *reason;
                break;
            }
        }
    }
}

void server_test_watchdog(const ServerTestRun& run, const std::atomic<bool>& aborted) {
    const Clock& clock = run.clock();
    for (;;) {
        std::chrono::steady_clock::time_point test_deadline;
        std::chrono::steady_clock::time_point lease_expiry;
        {
            std::lock_guard lock(run.deadlines->mutex);
            test_deadline = run.deadlines->test_deadline;
            lease_expiry = run.deadlines->lease_expiry;
        }
        const auto now = clock.now();
        if (now >= test_deadline || now >= lease_expiry || !run.current() || run.audio->failed()) {
            run.audio->stop_test_audio();
            run.end();
            return;
        }
        if (aborted.load()) return;
        wait_on_clock(clock, server_test_watchdog_period, [&] { return aborted.load(); });
    }
}

void renew_server_test_lease(const ServerTestRun& run, const std::string& echo_peer, const std::string& echo_track_id,
                             const std::atomic<bool>& aborted) {
    const Clock& clock = run.clock();
    std::uint64_t renewal = 0;
    while (run.current()) {
        wait_on_clock(clock, server_test_renewal_period, [&] { return !run.current() || aborted.load(); });
        if (!run.current() || aborted.load()) return;
        ++renewal;
        const MediaReply answer = server_test_request(run, yurn::renew_server_test_lease(0, run.intent_id, renewal));
        if (!run.current()) return;
        const std::uint64_t admitted = run.admitted_generation->load();
        const bool accepted =
            answer.status == 200 && is_server_test_ready(answer.body, run.intent_id, echo_peer, echo_track_id) &&
            (admitted == 0 || (bool_is(answer.body, "publish_allowed", true) && on_first_connection(answer.body) &&
                               non_negative_integer(answer.body, "permission_generation") == admitted));
        if (!accepted) {
            run.shared->write([&](ServerAudioTestStatus& s) { s.text = server_test_error_text(answer); });
            run.end();
            return;
        }
        const auto left = json_time_millis(answer.body, "expiresAt", server_test_lease_cap_ms, clock);
        if (!left) {
            run.end();
            return;
        }
        std::lock_guard lock(run.deadlines->mutex);
        run.deadlines->lease_expiry = clock.now() + *left;
    }
}

bool play_returned_frame(const ServerTestRun& run, const rtc::AudioFrame& frame) {
    if (!run.current() || !run.audio->output_on()) return false;
    if (frame.sample_rate != rtc::kRoomSampleRate || frame.channels != 1 ||
        frame.samples.size() > server_test_returned_block_limit) {
        return false;
    }
    run.audio->play_returned(frame.samples);
    // The run may have ended since the look above, its last status written: a frame that was on
    // its way then must not turn the test back to receiving. Under the status lock, since every
    // end moves the run counter before it writes.
    bool current = false;
    run.shared->write([&](ServerAudioTestStatus& s) {
        if (!run.current()) return;
        current = true;
        s.receiving = true;
        s.text = std::string(server_test_receiving_text);
    });
    return current;
}

void play_returned_test_audio(const ServerTestRun& run, const std::shared_ptr<rtc::RemoteTrack>& track,
                              const std::atomic<bool>& aborted) {
    rtc::AudioStreamOptions options;
    options.sample_rate = rtc::kRoomSampleRate;
    options.channels = 1;
    auto stream = track->open_audio_stream(options);
    if (stream) {
        while (!aborted.load()) {
            std::optional<rtc::AudioFrame> frame = (*stream)->frames().recv_for(std::chrono::milliseconds(20));
            if (!frame) {
                if ((*stream)->frames().finished()) break;
                continue;
            }
            if (!play_returned_frame(run, *frame)) break;
        }
    }
    run.end();
}

}  // namespace yurn::voice
