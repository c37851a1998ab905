#include "screen/screen_session.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "records/presence_records.hpp"
#include "service/media_api.hpp"
#include "util/fatal.hpp"
#include "util/thread.hpp"
#include "util/uuid.hpp"

namespace yurn::screen {

namespace {

constexpr const char* kMismatchText = "Screen response does not match this Yurn.";
constexpr const char* kRetryText = "Could not start or renew screen sharing. Please try again.";

using Clock_ = std::chrono::steady_clock;

const std::string* text_at(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

bool true_at(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool false_at(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && !it->get<bool>();
}

const nlohmann::json& object_at(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : none;
}

std::optional<std::string> audio_track_id_of(const nlohmann::json& answer) {
    const std::string* id = text_at(answer, "audio_track_id");
    if (!id || id->empty() || id->size() > screen_audio_track_id_limit) return std::nullopt;
    return *id;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view codec_name(ScreenCodec codec) { return codec == ScreenCodec::H264 ? "H.264" : "VP8"; }

// A session step's outcome: keep going, or end with a sentence or quietly.
using End = StepEnd;
constexpr End go_on = std::nullopt;
End end_with(std::string text) { return End{std::optional<std::string>(std::move(text))}; }
End end_quietly() { return End{std::optional<std::string>()}; }

void trace(const ScreenSessionParams& params, std::string_view label) {
    if (params.trace) params.trace(label);
}

void set_text(ScreenController::Shared& shared, std::string text) {
    write_screen_status(shared, [&](ScreenStatus& status) { status.status = std::move(text); });
}

// The shared state of a room operation and its completion, which may come after the wait.
template <class T, class E = std::string>
struct Pending {
    ScreenSignal signal;
    std::mutex mutex;
    std::optional<Result<T, E>> result;
    bool abandoned = false;
};

End connect_room(ScreenSessionContext& c, const std::string& url, const std::string& token) {
    auto pending = std::make_shared<Pending<rtc::ConnectedRoom>>();
    rtc::RoomOptions options;
    options.auto_subscribe = false;
    options.dynacast = true;
    std::unique_ptr<rtc::ConnectAttempt> attempt =
        c.params.rooms->connect(url, token, options, [pending](Result<rtc::ConnectedRoom> result) {
            std::unique_lock lock(pending->mutex);
            if (pending->abandoned) {
                // Too late: the room is ours to close.
                lock.unlock();
                if (result && result->room) result->room->close([](Result<void, rtc::CloseError>) {});
                return;
            }
            pending->result = std::move(result);
            lock.unlock();
            pending->signal.set();
        });
    const bool done = c.params.time->wait(pending->signal, screen_join_limit, [&c] { return c.current(); });
    std::optional<Result<rtc::ConnectedRoom>> result;
    {
        std::lock_guard lock(pending->mutex);
        if (!done || !pending->result) {
            pending->abandoned = true;
        } else {
            result = std::move(pending->result);
        }
    }
    if (!result) {
        if (attempt) attempt->cancel();
        if (!c.current()) return end_quietly();
        return end_with("Screen connection timed out");
    }
    if (!*result || !(*result)->room) return end_with("Could not connect screen sharing");
    c.slots.room = (*result)->room;
    c.slots.events = (*result)->events;
    return go_on;
}

// A lease renewal; `publishing` adds the publication check of the first-frame wait.
End renew_lease(ScreenSessionContext& c, bool publishing) {
    ++c.lease_sequence;
    const MediaReply reply = c.request(renew_screen_lease(0, c.intent_id, c.lease_sequence));
    if (reply.status != 200 || !is_screen_intent_connected(reply.body, c.intent_id, c.params.yurn_id) ||
        (publishing && !true_at(reply.body, "publish_allowed"))) {
        return end_with(screen_error_message(reply));
    }
    c.lease_due = c.clock().now() + screen_lease_period;
    return go_on;
}

End create_and_check(ScreenSessionContext& c) {
    ScreenSessionParams& p = c.params;
    const std::string key = uuid_v4();
    MediaRequest request;
    if (p.audio_application) {
        request = create_screen_intent_with_audio(0, p.yurn_id, key);
    } else {
        std::optional<std::string> share_id;
        if (p.watched_share) share_id = p.watched_share->share_id;
        request = create_screen_intent(0, p.yurn_id, key, share_id);
    }
    MediaReply reply = c.request(request);
    if (reply.status == 0 && c.current()) reply = c.request(request);

    if (reply.status != 200 && reply.status != 201) {
        if (reply.status == 0 || reply.status == 502 || reply.status == 504) {
            write_screen_status(*p.shared, [](ScreenStatus& status) { status.cleanup_unconfirmed = true; });
        }
        return end_with(screen_error_message(reply));
    }
    const nlohmann::json& answer = reply.body;
    const std::string* intent_id = text_at(answer, "intent_id");
    if (!intent_id || !is_uuid_text(*intent_id)) return end_with("Invalid screen sharing response");
    c.intent_id = *intent_id;
    write_screen_status(*p.shared, [&](ScreenStatus& status) {
        status.cleanup_unconfirmed = true;
        status.share_id = c.intent_id;
    });
    if (!c.current()) return end_quietly();

    const std::string* yurn_id = text_at(answer, "yurn_id");
    if (!yurn_id || *yurn_id != p.yurn_id) return end_with(kMismatchText);
    const std::string* role = text_at(answer, "role");
    if (!role || *role != (p.capture_source ? "sharer" : "viewer")) return end_with(kMismatchText);
    std::optional<std::string> expected_share;
    if (p.watched_share && !p.capture_source) expected_share = p.watched_share->share_id;
    if (share_id_differs(expected_share, answer)) return end_with(kMismatchText);
    if (p.audio_application && !true_at(answer, "audio_allowed")) {
        return end_with("Server did not authorize application audio. Choose No audio to share video.");
    }
    const nlohmann::json& grant = object_at(answer, "grant");
    const std::string* url = text_at(grant, "signaling_url");
    if (!url || !p.origin || !is_trusted_signaling_url(*url, *p.origin)) return end_with("Untrusted screen sharing endpoint");
    if (!false_at(grant, "auto_subscribe") || !false_at(grant, "entry_publishing")) {
        return end_with("Invalid initial screen permissions");
    }
    const std::string* token = text_at(grant, "token");
    if (!token || token->empty() || token->size() > screen_token_limit) {
        return end_with("Missing screen sharing permission");
    }
    c.create_answer = answer;
    return go_on;
}

End confirm(ScreenSessionContext& c) {
    const auto deadline = c.clock().now() + screen_confirm_limit;
    for (;;) {
        if (!c.current()) return end_quietly();
        const MediaReply reply = c.request(get_screen_intent(0, c.intent_id));
        if (reply.status != 200) return end_with(screen_error_message(reply));
        if (is_screen_intent_connected(reply.body, c.intent_id, c.params.yurn_id)) break;
        if (c.clock().now() > deadline) return end_with("Screen connection was not confirmed.");
        c.params.time->sleep(screen_confirm_poll);
    }
    c.lease_sequence = 0;
    c.lease_due = c.clock().now() + screen_lease_period;
    return go_on;
}

// The sharer's live bookkeeping.
struct SharerState {
    Receiver<std::string> capture_errors = make_channel<std::string>().receiver;
    std::uint8_t ok_results = 0;
    std::uint8_t limited_results = 0;
    std::optional<Clock_::time_point> last_result_seen;
    std::optional<LowFrameRateWarning> warning;
};

std::shared_ptr<const ScreenFrame> latest_frame(ScreenController::Shared& shared) {
    std::lock_guard lock(shared.status_mutex);
    return shared.status.latest_frame;
}

std::optional<std::string> capture_error(SharerState& sharer) {
    auto got = sharer.capture_errors.try_recv();
    if (got) return std::move(*got.value);
    return std::nullopt;
}

template <class T, class E = std::string, class Start>
std::optional<Result<T, E>> run_room_operation(ScreenTime& time, std::chrono::milliseconds limit, Start start,
                                               const std::function<bool()>& keep_waiting = nullptr) {
    auto pending = std::make_shared<Pending<T, E>>();
    start([pending](Result<T, E> result) {
        {
            std::lock_guard lock(pending->mutex);
            if (pending->abandoned) return;
            pending->result = std::move(result);
        }
        pending->signal.set();
    });
    const bool done = time.wait(pending->signal, limit, keep_waiting);
    std::lock_guard lock(pending->mutex);
    if (!done || !pending->result) {
        pending->abandoned = true;
        return std::nullopt;
    }
    return std::move(pending->result);
}

End publish_screen(ScreenSessionContext& c, SharerState& sharer) {
    ScreenSessionParams& p = c.params;
    ScreenController::Shared& shared = *p.shared;
    if (!c.current()) return end_quietly();
    const MediaReply reply = c.request(set_screen_publication(0, c.intent_id, 1));
    if (reply.status != 200 || !is_screen_intent_connected(reply.body, c.intent_id, p.yurn_id) ||
        !true_at(reply.body, "publish_allowed")) {
        return end_with(screen_error_message(reply));
    }
    if (!c.current()) return end_quietly();
    if (p.audio_application && !true_at(reply.body, "audio_allowed")) {
        return end_with("Application audio was not authorized.");
    }

    rtc::VideoSourceOptions source_options;
    source_options.width = capture_fit_width;
    source_options.height = capture_fit_height;
    source_options.screencast = true;
    auto video = std::make_shared<rtc::NativeVideoSource>(source_options);
    rtc::LocalTrack track = rtc::local_video_track(screen_track_name, video);
    set_text(shared, "Choose a screen or window when prompted…");

    if (!p.capturer) return end_with(capture_unavailable_text);
    PreparedCapture prepared = capture_request(*p.capture_source, video, p.shared, p.generation);
    sharer.capture_errors = std::move(prepared.errors);
    c.slots.capture = prepared.request.flags;
    {
        std::lock_guard lock(shared.slots_mutex);
        shared.capture_finished = prepared.request.flags.finished;
    }
    p.capturer->start(std::move(prepared.request));

    const auto first_frame_deadline = c.clock().now() + screen_first_frame_limit;
    std::shared_ptr<const ScreenFrame> first;
    for (;;) {
        first = latest_frame(shared);
        if (first) break;
        if (!c.current()) return end_quietly();
        if (auto text = capture_error(sharer)) return end_with(std::move(*text));
        if (c.clock().now() > first_frame_deadline) {
            return end_with("No screen frames arrived. Permission may have been cancelled.");
        }
        if (c.clock().now() >= c.lease_due) {
            if (End e = renew_lease(c, true)) return e;
        }
        p.time->sleep(screen_first_frame_poll);
    }

    if (!c.current()) return end_quietly();
    const rtc::PublishOptions options = screen_publish_options(p.hint, p.codec, first->width, first->height);
    std::shared_ptr<rtc::Room> room = c.slots.room;
    auto published = run_room_operation<rtc::PublishedTrack>(
        *p.time, screen_publish_limit, [&](rtc::Completion<rtc::PublishedTrack> done) {
            room->publish_track(std::move(track), options, std::move(done));
        },
        [&c] { return c.current(); });
    if (!c.current()) return end_quietly();
    if (!published) return end_with("Video publication timed out");
    if (!*published) {
        return end_with(p.codec == ScreenCodec::H264
                            ? "Could not publish H.264 screen video. The server or device may not support it; try VP8."
                            : "Could not publish VP8 screen video. Try sharing again.");
    }
    if (auto mismatch = codec_mismatch_text(p.codec, (*published)->mime_type)) return end_with(std::move(*mismatch));

    if (p.audio_application) {
        if (!p.shared_audio) fatal("a share with application audio needs the shared-audio starter");
        auto started = p.shared_audio(room, *p.audio_application, p.shared, p.generation);
        if (!started) return end_with(started.error());
        c.slots.shared_audio = std::move(started.value());
        write_screen_status(shared, [](ScreenStatus& status) {
            status.status = "Sharing selected application audio";
            status.shared_audio_status = status.status;
        });
    }
    return go_on;
}

End supervise_shared_audio(ScreenSessionContext& c) {
    if (!c.slots.shared_audio) return go_on;
    std::optional<std::string> text = c.slots.shared_audio->stopped();
    if (!text) return go_on;
    c.slots.shared_audio->join();
    std::unique_ptr<SharedAudioLink> audio = std::move(c.slots.shared_audio);
    const std::string sid = audio->track_sid();
    audio.reset();
    std::shared_ptr<rtc::Room> room = c.slots.room;
    auto unpublished = run_room_operation<void>(*c.params.time, screen_unpublish_limit,
                                                [&](rtc::Completion<void> done) { room->unpublish_track(sid, std::move(done)); });
    if (!unpublished || !*unpublished) return end_with("Could not stop shared audio");
    write_screen_status(*c.params.shared, [&](ScreenStatus& status) {
        status.shared_audio = false;
        status.shared_audio_status = *text;
        status.status = std::move(*text);
    });
    return go_on;
}

void cpu_limit_bookkeeping(SharerState& sharer, const rtc::MediaStatsTask& stats) {
    if (!stats.last_sample_at || (sharer.last_result_seen && *sharer.last_result_seen >= *stats.last_sample_at)) return;
    sharer.last_result_seen = stats.last_sample_at;
    const auto bump = [](std::uint8_t& counter) {
        if (counter < 255) ++counter;
    };
    if (stats.cpu_limited_fps) {
        sharer.ok_results = 0;
        bump(sharer.limited_results);
        if (sharer.limited_results >= 2) sharer.warning = LowFrameRateWarning{*stats.cpu_limited_fps, *stats.last_sample_at};
    } else {
        sharer.limited_results = 0;
        bump(sharer.ok_results);
        if (sharer.ok_results >= 2) sharer.warning.reset();
    }
}

End capture_checks(ScreenSessionContext& c, SharerState& sharer) {
    if (auto text = capture_error(sharer)) return end_with(std::move(*text));
    std::shared_ptr<const ScreenFrame> frame = latest_frame(*c.params.shared);
    if (frame && c.clock().now() - frame->made > screen_frame_silence_limit) {
        return end_with("Screen capture stopped producing frames.");
    }
    return go_on;
}

End on_room_event(ScreenSessionContext& c, const rtc::RoomEvent& event) {
    // A sharer whose publication the room withdrew (as a room that had to join afresh does)
    // shares nothing any more.
    if (std::holds_alternative<rtc::Disconnected>(event) ||
        (c.params.capture_source && std::holds_alternative<rtc::LocalTrackUnpublished>(event))) {
        return end_with("Screen sharing ended or disconnected. Start again to reconnect.");
    }
    if (c.params.viewer && !c.params.capture_source) return c.params.viewer->on_event(c, event);
    return go_on;
}

End live(ScreenSessionContext& c, SharerState& sharer) {
    ScreenSessionParams& p = c.params;
    const bool sharer_role = p.capture_source.has_value();
    if (!c.current()) return end_quietly();
    write_screen_status(*p.shared, [](ScreenStatus& status) {
        if (status.status != "Sharing selected application audio") {
            status.status = status.sharing ? "Sharing your screen" : "Watching shared screen";
        }
        status.live = true;
    });
    c.audio_track_id = audio_track_id_of(c.create_answer);
    auto status_due = c.clock().now() + screen_status_period;
    auto next_tick = c.clock().now() + screen_tick_period;

    for (;;) {
        // Room events until the tick is due; the tick is never put off by a stream of events.
        for (;;) {
            const auto now = c.clock().now();
            if (now >= next_tick) break;
            if (!c.slots.events || c.slots.events->finished()) {
                p.time->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now));
                continue;
            }
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now);
            if (wait < 1ms) wait = 1ms;
            std::optional<rtc::RoomEvent> event = p.time->next_event(*c.slots.events, wait);
            if (!event) continue;
            if (End e = on_room_event(c, *event)) return e;
        }
        next_tick += screen_tick_period;
        if (next_tick < c.clock().now()) next_tick = c.clock().now() + screen_tick_period;

        if (!c.current()) return end_quietly();
        if (sharer_role) {
            if (End e = supervise_shared_audio(c)) return e;
        } else if (p.viewer) {
            if (End e = p.viewer->view_mode(c)) return e;
        }
        rtc::sample_webrtc_stats(*c.slots.stats, c.slots.room);
        std::string stats_text = rtc::stats_not_sampled_text(*c.slots.stats);
        if (sharer_role) cpu_limit_bookkeeping(sharer, *c.slots.stats);
        write_screen_status(*p.shared, [&](ScreenStatus& status) {
            status.diagnostics = std::move(stats_text);
            if (sharer_role) status.low_frame_rate = sharer.warning;
        });
        if (sharer_role) {
            if (End e = capture_checks(c, sharer)) return e;
        } else if (p.viewer) {
            if (End e = p.viewer->upkeep(c)) return e;
        }
        if (c.clock().now() >= c.lease_due) {
            if (End e = renew_lease(c, false)) return e;
        }
        if (c.clock().now() >= status_due) {
            const MediaReply reply = c.request(get_screen_intent(0, c.intent_id));
            if (reply.status != 200 || !is_screen_intent_connected(reply.body, c.intent_id, p.yurn_id) ||
                (sharer_role && !true_at(reply.body, "publish_allowed"))) {
                return end_with("Screen sharing permission or connection was lost.");
            }
            c.audio_track_id = audio_track_id_of(reply.body);
            status_due = c.clock().now() + screen_status_period;
        }
    }
}

}  // namespace

// ---- texts and rules ----

std::string screen_error_message(const MediaReply& reply) {
    const std::string* error = text_at(reply.body, "error");
    const std::string_view code = error ? std::string_view(*error) : std::string_view();
    switch (reply.status) {
    case 401:
    case 403: return "Screen sharing permission was lost. Sign in again if needed.";
    case 409:
        if (code == "screen_not_active") return "That screen is no longer being shared.";
        if (code == "screen_already_shared") return "Someone is already sharing in this Yurn.";
        return kRetryText;
    case 429: return "The early screen-sharing trial is full. Try again after the current share ends.";
    case 503:
        if (code == "screen_audio_unavailable") {
            return "Shared audio is not enabled on this server yet. Choose No audio to share video.";
        }
        return "Screen sharing is not enabled or is temporarily unavailable on this server.";
    default: return kRetryText;
    }
}

bool is_screen_intent_connected(const nlohmann::json& answer, std::string_view intent_id, std::string_view yurn_id) {
    const std::string* intent = text_at(answer, "intent_id");
    const std::string* yurn = text_at(answer, "yurn_id");
    const std::string* state = text_at(answer, "state");
    return intent && *intent == intent_id && yurn && *yurn == yurn_id && state && *state == "connected";
}

bool share_id_differs(const std::optional<std::string>& expected, const nlohmann::json& answer) {
    if (!expected) return false;
    const std::string* share = text_at(answer, "share_id");
    return !share || *share != *expected;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> fit_preview_size(std::uint32_t width, std::uint32_t height) {
    if (width < capture_min_side || width > capture_max_side || height < capture_min_side ||
        height > capture_max_side || std::uint64_t{width} * height > capture_max_pixels) {
        return std::nullopt;
    }
    const bool portrait = width < height;
    const double box_w = portrait ? 720.0 : 1280.0;
    const double box_h = portrait ? 1280.0 : 720.0;
    const double scale = std::min({box_w / width, box_h / height, 1.0});
    const auto side = [scale](std::uint32_t v) {
        auto scaled = static_cast<std::uint32_t>(v * scale);
        scaled -= scaled % 2;
        return std::max<std::uint32_t>(scaled, 2);
    };
    return std::pair{side(width), side(height)};
}

rtc::PublishOptions screen_publish_options(ScreenContentHint hint, ScreenCodec codec, std::uint32_t width,
                                           std::uint32_t height) {
    const bool text = hint == ScreenContentHint::TextAndDocuments;
    rtc::PublishOptions options;
    options.source = rtc::TrackSource::ScreenShare;
    options.video_codec = codec == ScreenCodec::H264 ? rtc::VideoCodec::H264 : rtc::VideoCodec::VP8;
    options.max_bitrate = text ? 3'000'000u : 5'000'000u;
    options.max_framerate = 30.0;
    options.content_hint = text ? rtc::ContentHint::Detailed : rtc::ContentHint::Fluid;
    const auto preview = fit_preview_size(width, height).value_or(std::pair<std::uint32_t, std::uint32_t>{1280, 720});
    if (preview != std::pair{width, height}) {
        rtc::VideoLayer layer;
        layer.max_bitrate = text ? 1'800'000u : 2'000'000u;
        layer.max_framerate = text ? 24.0 : 30.0;
        layer.width = preview.first;
        layer.height = preview.second;
        options.simulcast_layers.push_back(layer);
    }
    return options;
}

std::optional<std::string> codec_mismatch_text(ScreenCodec codec, std::string_view mime_type) {
    if (mime_type.empty()) return std::nullopt;
    if (ascii_iequal(mime_type, codec == ScreenCodec::H264 ? "video/h264" : "video/vp8")) return std::nullopt;
    return "The selected " + std::string(codec_name(codec)) +
           " encoder was not negotiated. Choose the other encoder or check server support.";
}

MediaReply send_screen_request(const MediaRequestRegistry& requests, MediaRequest request, const Clock& clock) {
    std::optional<MediaReply> reply = media_request(requests, std::move(request), clock);
    if (!reply) return MediaReply{};
    return std::move(*reply);
}

// ---- waiting ----

void ScreenSignal::set() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    cv_.notify_all();
}

bool ScreenSignal::is_set() const {
    std::lock_guard lock(mutex_);
    return done_;
}

bool ScreenSignal::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return done_; });
}

namespace {

// How often a wait for the room looks whether the share was stopped meanwhile.
constexpr std::chrono::milliseconds wait_slice{50};

class RealScreenTime : public ScreenTime {
public:
    const Clock& clock() const override { return system_clock(); }
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    bool wait(ScreenSignal& signal, std::chrono::milliseconds limit,
              const std::function<bool()>& keep_waiting) override {
        if (!keep_waiting) return signal.wait_for(limit);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return signal.is_set();
            if (signal.wait_for(std::min(left, wait_slice))) return true;
            if (!keep_waiting()) return false;
        }
    }
    std::optional<rtc::RoomEvent> next_event(rtc::RoomEvents& events, std::chrono::milliseconds limit) override {
        return events.recv_for(limit);
    }
};

}  // namespace

ScreenTime& real_screen_time() {
    static RealScreenTime time;
    return time;
}

void ManualScreenTime::sleep(std::chrono::milliseconds duration) {
    clock_.advance(duration);
    if (after_sleep) after_sleep();
}

bool ManualScreenTime::wait(ScreenSignal& signal, std::chrono::milliseconds limit,
                            const std::function<bool()>& keep_waiting) {
    for (std::chrono::milliseconds waited{0}; waited < limit;) {
        if (signal.is_set()) return true;
        if (keep_waiting && !keep_waiting()) return false;
        const auto step = std::min(wait_slice, limit - waited);
        sleep(step);
        waited += step;
    }
    return signal.is_set();
}

std::optional<rtc::RoomEvent> ManualScreenTime::next_event(rtc::RoomEvents& events, std::chrono::milliseconds limit) {
    if (auto event = events.try_recv()) return event;
    sleep(limit);
    return std::nullopt;
}

// ---- the session ----

std::optional<std::string> screen_session_task(ScreenSessionParams& params, ShutdownSlots& slots) {
    ScreenSessionContext context{params, slots, {}, {}, 0, {}, {}};
    ScreenSessionContext& c = context;
    if (!slots.stats) slots.stats = std::make_unique<rtc::MediaStatsTask>(params.time->clock());
    rtc::reset_media_stats(*slots.stats);
    const auto run = [&]() -> End {
        if (End e = create_and_check(c)) return e;
        const nlohmann::json& grant = object_at(c.create_answer, "grant");
        if (End e = connect_room(c, *text_at(grant, "signaling_url"), *text_at(grant, "token"))) return e;
        if (End e = confirm(c)) return e;
        SharerState sharer;
        if (params.capture_source) {
            if (End e = publish_screen(c, sharer)) return e;
        } else if (params.viewer) {
            if (End e = params.viewer->begin(c)) return e;
        }
        return live(c, sharer);
    };
    End end = run();
    return end ? *end : std::nullopt;
}

void stop_screen_share_task(const std::shared_ptr<ScreenController::Shared>& shared,
                            const MediaRequestRegistry& requests, ScreenTime& time) {
    std::optional<std::string> intent_id;
    {
        std::lock_guard lock(shared->status_mutex);
        intent_id = shared->status.share_id;
    }
    bool confirmed = !intent_id;
    if (intent_id) {
        for (int attempt = 0; attempt < screen_stop_attempts; ++attempt) {
            const MediaReply reply = send_screen_request(requests, delete_screen_intent(0, *intent_id), time.clock());
            if (reply.status == 204) {
                confirmed = true;
                break;
            }
            if (reply.status != 202) break;
            if (attempt + 1 < screen_stop_attempts) time.sleep(screen_stop_retry_wait);
        }
    }
    std::shared_ptr<std::atomic<bool>> capture_finished, audio_finished;
    {
        std::lock_guard lock(shared->slots_mutex);
        capture_finished = shared->capture_finished;
        audio_finished = shared->audio_finished;
    }
    const auto finished = [&] {
        return (!capture_finished || capture_finished->load()) && (!audio_finished || audio_finished->load());
    };
    for (int check = 0; check < screen_stop_finish_checks && !finished(); ++check) time.sleep(screen_stop_finish_poll);
    const bool running = !finished();
    write_screen_status(*shared, [&](ScreenStatus& status) {
        status.latest_frame.reset();
        status.live = false;
        status.shared_audio = false;
        if (confirmed) status.share_id.reset();
        status.active = !confirmed || running;
        if (!status.active) status.sharing = false;
        if (running) {
            status.status = "Capture is still stopping. Cancel the system picker if it remains open.";
        } else if (confirmed) {
            status.status = "Screen sharing stopped.";
        } else {
            status.status = "Stopped locally. Server cleanup is pending; press Stop again.";
        }
    });
}

void shutdown_screen_session(ScreenSessionParams& params, ShutdownSlots& slots, std::optional<std::string> result) {
    ScreenController::Shared& shared = *params.shared;
    std::uint64_t expected = params.generation;
    shared.generation.compare_exchange_strong(expected, params.generation + 1);
    trace(params, "screen.shutdown.begin");
    if (slots.capture) slots.capture->stop->store(true);
    if (params.viewer) params.viewer->stop_receiving();
    write_screen_status(shared, [](ScreenStatus& status) {
        status.latest_frame.reset();
        status.live = false;
        status.shared_audio = false;
        status.status = "Stopping screen sharing… Cancel the system picker if it remains open.";
    });

    trace(params, "screen.audio.shutdown.begin");
    if (slots.shared_audio) slots.shared_audio->join();
    trace(params, "screen.audio.shutdown.end");

    if (slots.capture) {
        while (!slots.capture->finished->load()) params.time->sleep(screen_capture_finish_poll);
    }
    trace(params, "screen.capture.finished");
    trace(params, "screen.decoders.finished");
    if (params.viewer && !params.viewer->stop_playback()) {
        write_screen_status(shared, [](ScreenStatus& status) { status.cleanup_unconfirmed = true; });
    }
    trace(params, "screen.player.finished");

    slots.shared_audio.reset();
    if (slots.capture) slots.capture->stop->store(true);
    slots.capture.reset();
    if (slots.stats) rtc::stop_media_stats(*slots.stats);

    trace(params, "screen.room.close.begin");
    if (slots.room) {
        std::shared_ptr<rtc::Room> room = std::move(slots.room);
        auto closed = run_room_operation<void, rtc::CloseError>(
            *params.time, screen_close_limit,
            [&](std::function<void(Result<void, rtc::CloseError>)> done) { room->close(std::move(done)); });
        if (!closed || (!*closed && !closed->error().already_closed)) {
            write_screen_status(shared, [](ScreenStatus& status) { status.cleanup_unconfirmed = true; });
        }
    }
    slots.events.reset();
    trace(params, "screen.room.close.end");

    stop_screen_share_task(params.shared, params.requests, *params.time);
    trace(params, "screen.shutdown.end");

    if (result) {
        write_screen_status(shared, [&](ScreenStatus& status) {
            if (!status.active) status.status = std::move(*result);
        });
    }
}

void run_screen_session_runtime(ScreenSessionParams params) {
    std::shared_ptr<ScreenController::Shared> shared = params.shared;
    const std::uint64_t generation = params.generation;
    {
        ShutdownSlots slots;
        std::optional<std::string> result = screen_session_task(params, slots);
        shutdown_screen_session(params, slots, std::move(result));
    }
    std::uint64_t expected = generation;
    shared->generation.compare_exchange_strong(expected, generation + 1);
    params = ScreenSessionParams{};
    shared->share_thread_running.exchange(false);
}

void run_screen_stop_runtime(std::shared_ptr<ScreenController::Shared> shared, MediaRequestRegistry requests,
                             ScreenTime& time) {
    stop_screen_share_task(shared, requests, time);
    shared->share_thread_running.exchange(false);
}

ThreadSpawner detached_screen_threads() {
    return [](std::function<void()> body) { return start_detached_thread(2 * 1024 * 1024, std::move(body)).ok(); };
}

bool start_screen_share(ScreenSessionParams params, const ThreadSpawner& spawn) {
    ScreenController::Shared& shared = *params.shared;
    {
        std::lock_guard lock(shared.status_mutex);
        if (shared.status.active) return false;
    }
    bool idle = false;
    if (!shared.share_thread_running.compare_exchange_strong(idle, true)) return false;
    params.generation = shared.generation.fetch_add(1) + 1;
    const bool sharer = params.capture_source.has_value();
    write_screen_status(shared, [&](ScreenStatus& status) {
        status.active = true;
        status.sharing = sharer;
        status.live = false;
        status.shared_audio = false;
        status.latest_frame.reset();
        status.shared_audio_status.clear();
        status.status = "Preparing screen sharing…";
    });
    auto moved = std::make_shared<ScreenSessionParams>(std::move(params));
    if (!spawn([moved] { run_screen_session_runtime(std::move(*moved)); })) {
        fatal("the screen session thread could not be started");
    }
    return true;
}

void request_screen_stop(const std::shared_ptr<ScreenController::Shared>& shared, const MediaRequestRegistry& requests,
                         const std::function<void(std::string_view)>& trace, ScreenTime& time,
                         const ThreadSpawner& spawn) {
    if (trace) trace("screen.stop.requested");
    shared->generation.fetch_add(1);
    bool recorded = false;
    write_screen_status(*shared, [&](ScreenStatus& status) {
        status.latest_frame.reset();
        status.live = false;
        if (status.active) status.status = "Stopping screen sharing…";
        recorded = status.share_id.has_value();
    });
    if (shared->share_thread_running.load() || !recorded) return;
    bool idle = false;
    if (!shared->share_thread_running.compare_exchange_strong(idle, true)) return;
    ScreenTime* waits = &time;
    if (!spawn([shared, requests, waits] { run_screen_stop_runtime(shared, requests, *waits); })) {
        fatal("the screen stop thread could not be started");
    }
}

}  // namespace yurn::screen
