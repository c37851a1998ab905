// The screen session on the fake room, a scripted service and a manual clock: every answer of the
// service is the test's, every wait for the room takes its whole limit, every sleep moves the clock.
#include "screen/screen_session.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "rtc/fake_room.hpp"
#include "service/media_api.hpp"

namespace yurn::screen {
namespace {

using nlohmann::json;
using Kind = MediaRequestKind;

constexpr const char* kYurn = "yurn-7";
constexpr const char* kIntent = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kShare = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kUrl = "wss://yurn.example/";
constexpr const char* kToken = "screen-token-secret";

json intent_answer(std::string role = "sharer") {
    return json{{"intent_id", kIntent},
                {"yurn_id", kYurn},
                {"role", role},
                {"state", "pending"},
                {"grant", {{"signaling_url", kUrl}, {"token", kToken}, {"auto_subscribe", false}, {"entry_publishing", false}}}};
}

json connected(bool publish_allowed = true) {
    return json{{"intent_id", kIntent}, {"yurn_id", kYurn}, {"state", "connected"}, {"publish_allowed", publish_allowed}};
}

Kind kind_of(const MediaRequest& request) { return static_cast<Kind>(request.kind); }

// Answers the session's media requests from its own thread, as the API worker would.
class ScriptedService {
public:
    using Answer = std::function<std::optional<MediaReply>(const MediaRequest&)>;

    ScriptedService() {
        auto channel = make_channel<MediaRequest>();
        requests = MediaRequestRegistry(std::move(channel.sender), screen_media_request_base);
        responder_ = std::thread([this, inbox = std::move(channel.receiver)]() mutable {
            while (auto request = inbox.recv()) {
                MediaReply reply = answer(*request);
                reply.id = request->id;
                complete_media_request(requests, request->id, std::move(reply));
            }
        });
    }
    ~ScriptedService() {
        requests = MediaRequestRegistry(make_channel<MediaRequest>().sender, screen_media_request_base);
        responder_.join();
    }

    // The answer for the next request of a kind (once), or for every request of it.
    void once(Kind kind, Answer answer) {
        std::lock_guard lock(mutex_);
        once_[kind].push_back(std::move(answer));
    }
    void always(Kind kind, Answer answer) {
        std::lock_guard lock(mutex_);
        always_[kind] = std::move(answer);
    }
    void once(Kind kind, std::uint16_t status, json body) {
        once(kind, [=](const MediaRequest&) { return MediaReply{0, status, body}; });
    }
    void always(Kind kind, std::uint16_t status, json body) {
        always(kind, [=](const MediaRequest&) { return MediaReply{0, status, body}; });
    }
    std::vector<MediaRequest> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<MediaRequest> seen(Kind kind) const {
        std::vector<MediaRequest> out;
        for (const MediaRequest& r : seen()) {
            if (kind_of(r) == kind) out.push_back(r);
        }
        return out;
    }

    MediaRequestRegistry requests{make_channel<MediaRequest>().sender, screen_media_request_base};

private:
    MediaReply answer(const MediaRequest& request) {
        Answer chosen;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
            auto& queued = once_[kind_of(request)];
            if (!queued.empty()) {
                chosen = std::move(queued.front());
                queued.erase(queued.begin());
            } else if (auto it = always_.find(kind_of(request)); it != always_.end()) {
                chosen = it->second;
            }
        }
        if (chosen) {
            if (auto reply = chosen(request)) return *reply;
        }
        return default_answer(request);
    }
    static MediaReply default_answer(const MediaRequest& request) {
        switch (kind_of(request)) {
        case Kind::CreateScreenIntent: return {0, 201, intent_answer(request.share_id ? "viewer" : "sharer")};
        case Kind::CreateScreenIntentWithAudio: {
            json answer = intent_answer();
            answer["audio_allowed"] = true;
            return {0, 201, answer};
        }
        case Kind::DeleteScreenIntent: return {0, 204, nullptr};
        default: return {0, 200, connected()};
        }
    }

    mutable std::mutex mutex_;
    std::map<Kind, std::vector<Answer>> once_;
    std::map<Kind, Answer> always_;
    std::vector<MediaRequest> seen_;
    std::thread responder_;
};

// Frames on demand, at the manual clock's time; the thread "finishes" when the stop flag is seen.
class FakeCapturer : public ScreenCapturer {
public:
    explicit FakeCapturer(const Clock& clock) : clock_(clock) {}
    void start(CaptureRequest request) override {
        std::lock_guard lock(mutex_);
        request_ = std::move(request);
        if (start_error_) request_->errors.send(*start_error_);
    }
    // Called after every sleep of the session.
    void pump() {
        std::lock_guard lock(mutex_);
        if (!request_) return;
        if (request_->flags.stop->load() && !hang_) request_->flags.finished->store(true);
        if (streaming_ && capture_current(*request_)) {
            const rtc::I420Frame frame = rtc::I420Frame::black(width_, height_);
            (void)request_->video->push_frame(frame);
            keep_capture_frame(*request_, frame, clock_.now());
        }
    }
    void stream(int width, int height) {
        std::lock_guard lock(mutex_);
        streaming_ = true;
        width_ = width;
        height_ = height;
    }
    void pause() {
        std::lock_guard lock(mutex_);
        streaming_ = false;
    }
    void fail_at_start(std::string text) { start_error_ = std::move(text); }
    void send_error(std::string text) {
        std::lock_guard lock(mutex_);
        request_->errors.send(std::move(text));
    }
    void hang() { hang_ = true; }
    bool started() const {
        std::lock_guard lock(mutex_);
        return request_.has_value();
    }
    CaptureFlags flags() const {
        std::lock_guard lock(mutex_);
        return request_->flags;
    }

private:
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::optional<CaptureRequest> request_;
    std::optional<std::string> start_error_;
    bool streaming_ = false;
    bool hang_ = false;
    int width_ = 1920;
    int height_ = 1080;
};

struct ScreenSession {
    ManualClock clock{1'800'000'000'000};
    ManualScreenTime time{clock};
    ScriptedService service;
    std::shared_ptr<rtc::FakeRoomService> rooms = std::make_shared<rtc::FakeRoomService>();
    std::shared_ptr<FakeCapturer> capturer = std::make_shared<FakeCapturer>(clock);
    std::shared_ptr<ScreenController::Shared> shared = std::make_shared<ScreenController::Shared>();
    std::vector<std::string> traces;
    std::mutex traces_mutex;
    // Runs after every sleep of the session with the time since the start.
    std::function<void(std::chrono::steady_clock::duration)> at;
    std::chrono::steady_clock::time_point t0 = clock.now();

    ScreenSession() {
        time.after_sleep = [this] {
            capturer->pump();
            if (at) at(clock.now() - t0);
        };
        capturer->stream(320, 180);  // small: every frame is converted for the status
    }

    ScreenSessionParams params(bool sharer = true) {
        ScreenSessionParams p;
        if (sharer) p.capture_source = CaptureSource{"screen", 0, "Screen 1"};
        p.requests = service.requests;
        p.origin = Url::parse("https://yurn.example");
        p.shared = shared;
        p.generation = shared->generation.load();
        p.yurn_id = kYurn;
        p.rooms = rooms;
        p.capturer = capturer;
        p.time = &time;
        p.trace = [this](std::string_view label) {
            std::lock_guard lock(traces_mutex);
            traces.emplace_back(label);
        };
        return p;
    }
    // The share as the controller starts it, run to its end on this thread.
    void run_share(ScreenSessionParams p) {
        ASSERT_TRUE(start_screen_share(std::move(p), [](std::function<void()> body) {
            body();
            return true;
        }));
    }
    std::optional<std::string> run_task(ScreenSessionParams p) {
        ShutdownSlots slots;
        return screen_session_task(p, slots);
    }
    ScreenStatus status() {
        std::lock_guard lock(shared->status_mutex);
        return shared->status;
    }
    void stop_when(std::chrono::steady_clock::duration after) {
        at = [this, after](std::chrono::steady_clock::duration now) {
            if (now >= after) shared->generation.store(shared->generation.load() + 1);
        };
    }
};
struct ScreenSessionTest : ::testing::Test, ScreenSession {};

// ---- rules and texts ----

TEST(ScreenRules, ErrorSentencesFollowStatusAndErrorCode) {
    struct Case {
        std::uint16_t status;
        json body;
        const char* text;
    };
    const Case cases[] = {
        {401, nullptr, "Screen sharing permission was lost. Sign in again if needed."},
        {403, {{"error", "screen_not_active"}}, "Screen sharing permission was lost. Sign in again if needed."},
        {409, {{"error", "screen_not_active"}}, "That screen is no longer being shared."},
        {409, {{"error", "screen_already_shared"}}, "Someone is already sharing in this Yurn."},
        {409, {{"error", 5}}, "Could not start or renew screen sharing. Please try again."},
        {429, nullptr, "The early screen-sharing trial is full. Try again after the current share ends."},
        {503, {{"error", "screen_audio_unavailable"}}, "Shared audio is not enabled on this server yet. Choose No audio to share video."},
        {503, json::array(), "Screen sharing is not enabled or is temporarily unavailable on this server."},
        {0, nullptr, "Could not start or renew screen sharing. Please try again."},
        {200, connected(), "Could not start or renew screen sharing. Please try again."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(screen_error_message(MediaReply{0, c.status, c.body}), c.text) << c.status << " " << c.body.dump();
    }
}

TEST(ScreenRules, ConnectedOnlyWithBothIdsAndTheConnectedState) {
    EXPECT_TRUE(is_screen_intent_connected(connected(), kIntent, kYurn));
    json other_yurn = connected();
    other_yurn["yurn_id"] = "yurn-8";
    json pending = connected();
    pending["state"] = "pending";
    json number_id = connected();
    number_id["intent_id"] = 5;
    for (const json& answer : {other_yurn, pending, number_id, json(nullptr), json::array()}) {
        EXPECT_FALSE(is_screen_intent_connected(answer, kIntent, kYurn)) << answer.dump();
    }
    EXPECT_FALSE(share_id_differs(std::nullopt, json::object()));
    EXPECT_FALSE(share_id_differs(std::string(kShare), json{{"share_id", kShare}}));
    EXPECT_TRUE(share_id_differs(std::string(kShare), json{{"share_id", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"}}));
    EXPECT_TRUE(share_id_differs(std::string(kShare), json::object()));
}

TEST(ScreenRules, PreviewLayerOnlyWhenTheSourceIsLargerThanThePreview) {
    struct Case {
        std::uint32_t width, height;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> layer;
    };
    const Case cases[] = {
        {1280, 720, std::nullopt},
        {800, 600, std::nullopt},
        {1920, 1080, std::pair{1280u, 720u}},
        {1080, 1920, std::pair{720u, 1280u}},
        {1366, 768, std::pair{1280u, 718u}},
        {3, 3, std::pair{2u, 2u}},            // odd sides are made even, so the preview differs
        {9000, 100, std::pair{1280u, 720u}},  // beyond the limits: the default preview size
    };
    for (const Case& c : cases) {
        const rtc::PublishOptions options =
            screen_publish_options(ScreenContentHint::GamesAndVideo, ScreenCodec::Vp8, c.width, c.height);
        EXPECT_EQ(options.max_bitrate, 5'000'000u);
        EXPECT_EQ(options.max_framerate, 30.0);
        EXPECT_EQ(options.content_hint, rtc::ContentHint::Fluid);
        EXPECT_EQ(options.source, rtc::TrackSource::ScreenShare);
        if (!c.layer) {
            EXPECT_TRUE(options.simulcast_layers.empty()) << c.width << "x" << c.height;
            continue;
        }
        ASSERT_EQ(options.simulcast_layers.size(), 1u) << c.width << "x" << c.height;
        const rtc::VideoLayer& layer = options.simulcast_layers.front();
        EXPECT_EQ(std::pair(layer.width, layer.height), *c.layer) << c.width << "x" << c.height;
        EXPECT_EQ(layer.max_bitrate, 2'000'000u);
        EXPECT_EQ(layer.max_framerate, 30.0);
    }
    const rtc::PublishOptions text =
        screen_publish_options(ScreenContentHint::TextAndDocuments, ScreenCodec::H264, 1920, 1080);
    EXPECT_EQ(text.video_codec, rtc::VideoCodec::H264);
    EXPECT_EQ(text.max_bitrate, 3'000'000u);
    EXPECT_EQ(text.max_framerate, 30.0);
    EXPECT_EQ(text.content_hint, rtc::ContentHint::Detailed);
    ASSERT_EQ(text.simulcast_layers.size(), 1u);
    EXPECT_EQ(text.simulcast_layers.front().max_bitrate, 1'800'000u);
    EXPECT_EQ(text.simulcast_layers.front().max_framerate, 24.0);
}

TEST(ScreenRules, NegotiatedCodecIsComparedWithoutLetterCase) {
    EXPECT_EQ(codec_mismatch_text(ScreenCodec::Vp8, "video/VP8"), std::nullopt);
    EXPECT_EQ(codec_mismatch_text(ScreenCodec::Vp8, "VIDEO/vp8"), std::nullopt);
    EXPECT_EQ(codec_mismatch_text(ScreenCodec::H264, "video/H264"), std::nullopt);
    EXPECT_EQ(codec_mismatch_text(ScreenCodec::Vp8, ""), std::nullopt);
    EXPECT_EQ(codec_mismatch_text(ScreenCodec::H264, ""), std::nullopt);
    EXPECT_EQ(codec_mismatch_text(ScreenCodec::Vp8, "video/VP9"),
              "The selected VP8 encoder was not negotiated. Choose the other encoder or check server support.");
    EXPECT_EQ(codec_mismatch_text(ScreenCodec::H264, "video/VP8"),
              "The selected H.264 encoder was not negotiated. Choose the other encoder or check server support.");
    EXPECT_NE(codec_mismatch_text(ScreenCodec::Vp8, "video/vp8x"), std::nullopt);
}

// ---- the session ----

TEST_F(ScreenSessionTest, ShareRunsLiveUntilStoppedThenEverythingIsTakenDown) {
    capturer->stream(1920, 1080);
    stop_when(20s);
    run_share(params());

    // Connection and publication as the grant and the first frame said.
    ASSERT_EQ(rooms->tokens(), std::vector<std::string>{kToken});
    auto room = rooms->last_room();
    ASSERT_NE(room, nullptr);
    EXPECT_FALSE(room->options().auto_subscribe);
    EXPECT_TRUE(room->options().dynacast);
    const auto publications = room->local_publications();
    ASSERT_EQ(publications.size(), 1u);
    const std::optional<rtc::FakePublication> published = room->publication(publications.front().sid);
    ASSERT_TRUE(published);
    EXPECT_EQ(published->track.name, "Yurn screen");
    ASSERT_EQ(published->options.simulcast_layers.size(), 1u);
    EXPECT_EQ(published->options.simulcast_layers.front().width, 1280u);
    EXPECT_GT(room->captured_video_frames(publications.front().sid), 0u);

    // The requests: create, confirmation, publication with sequence 1, leases 1 and 2 (at 15 s
    // after the confirmation), status polls, the deletion.
    const auto creates = service.seen(Kind::CreateScreenIntent);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates.front().yurn_id, kYurn);
    EXPECT_FALSE(creates.front().share_id);
    const auto publication = service.seen(Kind::SetScreenPublication);
    ASSERT_EQ(publication.size(), 1u);
    EXPECT_EQ(publication.front().sequence, 1u);
    const auto leases = service.seen(Kind::RenewScreenLease);
    ASSERT_EQ(leases.size(), 1u);
    EXPECT_EQ(leases.front().sequence, 1u);
    EXPECT_GE(service.seen(Kind::GetScreenIntent).size(), 5u);
    ASSERT_EQ(service.seen(Kind::DeleteScreenIntent).size(), 1u);
    EXPECT_EQ(service.seen(Kind::DeleteScreenIntent).front().intent_id, kIntent);

    // The shutdown: capture stopped and waited for, room closed, all nine labels in order.
    EXPECT_TRUE(capturer->flags().stop->load());
    EXPECT_TRUE(room->closed());
    EXPECT_EQ(traces, (std::vector<std::string>{"screen.shutdown.begin", "screen.audio.shutdown.begin",
                                                "screen.audio.shutdown.end", "screen.capture.finished",
                                                "screen.decoders.finished", "screen.player.finished",
                                                "screen.room.close.begin", "screen.room.close.end",
                                                "screen.shutdown.end"}));
    const ScreenStatus s = status();
    EXPECT_EQ(s.status, "Screen sharing stopped.");
    EXPECT_FALSE(s.active);
    EXPECT_FALSE(s.live);
    EXPECT_FALSE(s.share_id);
    EXPECT_EQ(s.latest_frame, nullptr);
    EXPECT_TRUE(s.cleanup_unconfirmed) << "set with the intent and never cleared by the session";
    EXPECT_FALSE(shared->share_thread_running.load());
}

TEST_F(ScreenSessionTest, StatusTextsAlongTheWay) {
    std::vector<std::string> texts;
    const auto note = [&] {
        const std::string text = status().status;
        if (texts.empty() || texts.back() != text) texts.push_back(text);
    };
    capturer->pause();
    bool stopped = false;
    at = [&](std::chrono::steady_clock::duration now) {
        note();
        if (now >= 1s) capturer->stream(1920, 1080);
        if (now >= 3s && !stopped) {
            EXPECT_TRUE(status().live);
            stopped = true;
            shared->generation.store(shared->generation.load() + 1);
        }
    };
    run_share(params());
    note();
    EXPECT_EQ(texts, (std::vector<std::string>{"Choose a screen or window when prompted…", "Sharing your screen",
                                               "Stopping screen sharing… Cancel the system picker if it remains open.",
                                               "Screen sharing stopped."}));
}

TEST_F(ScreenSessionTest, CreateWithoutAnswerIsResentOnceWithTheSameKey) {
    service.always(Kind::CreateScreenIntent, 0, nullptr);
    EXPECT_EQ(run_task(params()), "Could not start or renew screen sharing. Please try again.");
    const auto creates = service.seen(Kind::CreateScreenIntent);
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0].request_id, creates[1].request_id);
    EXPECT_EQ(creates[0].request_id.size(), 36u);
    EXPECT_TRUE(status().cleanup_unconfirmed);
    EXPECT_TRUE(rooms->rooms().empty());
}

TEST_F(ScreenSessionTest, CreateAnsweredAfterOneMissingAnswerGoesOn) {
    service.once(Kind::CreateScreenIntent, 0, nullptr);
    stop_when(1s);
    EXPECT_EQ(run_task(params()), std::nullopt);
    EXPECT_EQ(service.seen(Kind::CreateScreenIntent).size(), 2u);
    EXPECT_EQ(rooms->rooms().size(), 1u);
}

TEST_F(ScreenSessionTest, CreateAnswersAreCheckedInOrder) {
    struct Case {
        const char* name;
        std::uint16_t status;
        std::function<void(json&)> change;
        std::optional<std::string> text;  // none: accepted
        bool cleanup_unconfirmed;
    };
    const auto token_of = [](std::size_t bytes) { return [bytes](json& a) { a["grant"]["token"] = std::string(bytes, 't'); }; };
    const std::vector<Case> cases = {
        {"accepted as 200", 200, [](json&) {}, std::nullopt, true},
        {"server error", 500, [](json&) {}, "Could not start or renew screen sharing. Please try again.", false},
        {"bad gateway", 502, [](json&) {}, "Could not start or renew screen sharing. Please try again.", true},
        {"gateway timeout", 504, [](json&) {}, "Could not start or renew screen sharing. Please try again.", true},
        {"already shared", 409, [](json& a) { a = {{"error", "screen_already_shared"}}; }, "Someone is already sharing in this Yurn.", false},
        {"intent id not a uuid", 201, [](json& a) { a["intent_id"] = "intent-1"; }, "Invalid screen sharing response", false},
        {"intent id a number", 201, [](json& a) { a["intent_id"] = 7; }, "Invalid screen sharing response", false},
        {"other yurn", 201, [](json& a) { a["yurn_id"] = "yurn-8"; }, "Screen response does not match this Yurn.", true},
        {"viewer role", 201, [](json& a) { a["role"] = "viewer"; }, "Screen response does not match this Yurn.", true},
        {"untrusted host", 201, [](json& a) { a["grant"]["signaling_url"] = "wss://evil.example/"; }, "Untrusted screen sharing endpoint", true},
        {"plain ws", 201, [](json& a) { a["grant"]["signaling_url"] = "ws://yurn.example/"; }, "Untrusted screen sharing endpoint", true},
        {"path", 201, [](json& a) { a["grant"]["signaling_url"] = "wss://yurn.example/rtc"; }, "Untrusted screen sharing endpoint", true},
        {"no grant", 201, [](json& a) { a.erase("grant"); }, "Untrusted screen sharing endpoint", true},
        {"auto subscribe missing", 201, [](json& a) { a["grant"].erase("auto_subscribe"); }, "Invalid initial screen permissions", true},
        {"entry publishing on", 201, [](json& a) { a["grant"]["entry_publishing"] = true; }, "Invalid initial screen permissions", true},
        {"token missing", 201, [](json& a) { a["grant"].erase("token"); }, "Missing screen sharing permission", true},
        {"token empty", 201, token_of(0), "Missing screen sharing permission", true},
        {"token of 16,384 bytes", 201, token_of(16384), "Missing screen sharing permission", true},
        {"token of 16,383 bytes", 201, token_of(16383), std::nullopt, true},
        // Two faults: the earlier check decides.
        {"other yurn and untrusted", 201, [](json& a) { a["yurn_id"] = "x"; a["grant"]["signaling_url"] = "wss://evil.example/"; },
         "Screen response does not match this Yurn.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenSession t;
        json answer = intent_answer();
        c.change(answer);
        t.service.always(Kind::CreateScreenIntent, c.status, answer);
        t.stop_when(1s);
        EXPECT_EQ(t.run_task(t.params()), c.text);
        EXPECT_EQ(t.status().cleanup_unconfirmed, c.cleanup_unconfirmed);
        EXPECT_EQ(t.status().share_id.has_value(), c.cleanup_unconfirmed && c.status != 502 && c.status != 504);
        EXPECT_EQ(t.rooms->rooms().size(), c.text ? 0u : 1u);
    }
}

TEST_F(ScreenSessionTest, ViewerAsksForItsShareAndChecksTheAnswer) {
    Share share;
    share.share_id = kShare;
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"its share", [](json& a) { a["share_id"] = kShare; }, std::nullopt},
        {"another share", [](json& a) { a["share_id"] = "7c9e6679-7425-40de-944b-e07fc1f90ae8"; }, "Screen response does not match this Yurn."},
        {"no share id", [](json&) {}, "Screen response does not match this Yurn."},
        {"sharer role", [](json& a) { a["share_id"] = kShare; a["role"] = "sharer"; }, "Screen response does not match this Yurn."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenSession t;
        json answer = intent_answer("viewer");
        c.change(answer);
        t.service.always(Kind::CreateScreenIntent, 201, answer);
        t.stop_when(3s);
        ScreenSessionParams p = t.params(false);
        p.watched_share = share;
        EXPECT_EQ(t.run_task(std::move(p)), c.text);
        const auto creates = t.service.seen(Kind::CreateScreenIntent);
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_EQ(creates.front().share_id, std::optional<std::string>(kShare));
        EXPECT_TRUE(t.service.seen(Kind::SetScreenPublication).empty());
    }
}

TEST_F(ScreenSessionTest, ApplicationAudioNeedsTheServersConsentTwice) {
    struct Case {
        const char* name;
        Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"create answer", Kind::CreateScreenIntentWithAudio,
         "Server did not authorize application audio. Choose No audio to share video."},
        {"publication answer", Kind::SetScreenPublication, "Application audio was not authorized."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenSession t;
        json answer = c.kind == Kind::SetScreenPublication ? connected() : intent_answer();
        answer["audio_allowed"] = false;
        t.service.always(c.kind, c.kind == Kind::SetScreenPublication ? 200 : 201, answer);
        t.service.always(Kind::SetScreenPublication, [&](const MediaRequest&) {
            json reply = connected();
            reply["audio_allowed"] = c.kind != Kind::SetScreenPublication;
            return MediaReply{0, 200, reply};
        });
        ScreenSessionParams p = t.params();
        p.audio_application = AudioApplication{42, "player"};
        p.shared_audio = [](auto&&...) -> Result<std::unique_ptr<SharedAudioLink>> { return fail("unused"); };
        EXPECT_EQ(t.run_task(std::move(p)), c.text);
        EXPECT_FALSE(t.capturer->started());
    }
}

TEST_F(ScreenSessionTest, JoinIsLimitedAndItsErrorsHaveTheirText) {
    {
        rooms->gates().hold(rtc::FakeOp::Connect);
        const auto before = clock.now();
        EXPECT_EQ(run_task(params()), "Screen connection timed out");
        EXPECT_EQ(clock.now() - before, screen_join_limit);
        rooms->gates().release(rtc::FakeOp::Connect);
        EXPECT_TRUE(rooms->rooms().empty()) << "the attempt was given up";
    }
    ScreenSession t;
    t.rooms->gates().refuse(rtc::FakeOp::Connect, "no route");
    EXPECT_EQ(t.run_task(t.params()), "Could not connect screen sharing");
}

TEST_F(ScreenSessionTest, ConfirmationPollsEvery150msForFiveSeconds) {
    json pending = connected();
    pending["state"] = "pending";
    service.always(Kind::GetScreenIntent, 200, pending);
    const auto before = clock.now();
    EXPECT_EQ(run_task(params()), "Screen connection was not confirmed.");
    const auto took = clock.now() - before;
    EXPECT_GT(took, screen_confirm_limit);
    EXPECT_LE(took, screen_confirm_limit + screen_confirm_poll);
    EXPECT_EQ(service.seen(Kind::GetScreenIntent).size(), 35u);  // at 0, 150, ..., 5100 ms

    ScreenSession t;
    t.service.once(Kind::GetScreenIntent, 200, pending);
    t.service.once(Kind::GetScreenIntent, 401, nullptr);
    EXPECT_EQ(t.run_task(t.params()), "Screen sharing permission was lost. Sign in again if needed.");
}

TEST_F(ScreenSessionTest, StopDuringConfirmationEndsQuietlyAndTheRoomIsStillClosed) {
    json pending = connected();
    pending["state"] = "pending";
    service.always(Kind::GetScreenIntent, 200, pending);
    stop_when(300ms);
    run_share(params());
    ASSERT_EQ(rooms->rooms().size(), 1u);
    EXPECT_TRUE(rooms->last_room()->closed());
    EXPECT_EQ(status().status, "Screen sharing stopped.");
    EXPECT_FALSE(capturer->started());
}

TEST_F(ScreenSessionTest, PublicationRefusalsEndTheShareWithTheServiceSentence) {
    struct Case {
        const char* name;
        std::uint16_t status;
        json body;
        const char* text;
    };
    const Case cases[] = {
        {"forbidden", 403, nullptr, "Screen sharing permission was lost. Sign in again if needed."},
        {"not allowed", 200, connected(false), "Could not start or renew screen sharing. Please try again."},
        {"not connected", 200, json{{"intent_id", kIntent}, {"yurn_id", kYurn}, {"publish_allowed", true}},
         "Could not start or renew screen sharing. Please try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenSession t;
        t.service.always(Kind::SetScreenPublication, c.status, c.body);
        EXPECT_EQ(t.run_task(t.params()), c.text);
        EXPECT_FALSE(t.capturer->started());
    }
}

TEST_F(ScreenSessionTest, FirstFrameWaitsThirtySecondsRenewingTheLease) {
    capturer->pause();
    at = [&](std::chrono::steady_clock::duration now) {
        if (now >= 29s) capturer->stream(800, 600);
        if (now >= 31s) shared->generation.store(shared->generation.load() + 1);
    };
    EXPECT_EQ(run_task(params()), std::nullopt) << "a frame at 29 s is in time";
    const auto leases = service.seen(Kind::RenewScreenLease);
    ASSERT_GE(leases.size(), 1u);
    EXPECT_EQ(leases.front().sequence, 1u);
    auto room = rooms->last_room();
    const auto publications = room->local_publications();
    ASSERT_EQ(publications.size(), 1u);
    EXPECT_TRUE(room->publication(publications.front().sid)->options.simulcast_layers.empty()) << "800 x 600";

    ScreenSession none;
    none.capturer->pause();
    const auto before = none.clock.now();
    EXPECT_EQ(none.run_task(none.params()), "No screen frames arrived. Permission may have been cancelled.");
    EXPECT_GE(none.clock.now() - before, screen_first_frame_limit);
    EXPECT_LT(none.clock.now() - before, screen_first_frame_limit + 1s);

    ScreenSession lease;
    lease.capturer->pause();
    lease.service.always(Kind::RenewScreenLease, 200, connected(false));
    EXPECT_EQ(lease.run_task(lease.params()), "Could not start or renew screen sharing. Please try again.")
        << "the lease in the first-frame wait also needs the publication";
}

TEST_F(ScreenSessionTest, CaptureSentencesEndTheShare) {
    capturer->pause();
    capturer->fail_at_start(capture_source_gone_text);
    EXPECT_EQ(run_task(params()), capture_source_gone_text);

    ScreenSession live;
    live.at = [&](std::chrono::steady_clock::duration now) {
        if (now >= 5s && now < 5s + screen_tick_period) live.capturer->send_error(capture_source_closed_text);
    };
    EXPECT_EQ(live.run_task(live.params()), capture_source_closed_text);

    ScreenSession silent;
    silent.at = [&](std::chrono::steady_clock::duration now) {
        if (now >= 3s) silent.capturer->pause();
    };
    EXPECT_EQ(silent.run_task(silent.params()), "Screen capture stopped producing frames.");
    EXPECT_GT(silent.clock.now() - silent.t0, 13s);
    EXPECT_LT(silent.clock.now() - silent.t0, 14s);
}

TEST_F(ScreenSessionTest, PublishFailuresAndTheNegotiatedCodec) {
    struct Case {
        const char* name;
        ScreenCodec codec;
        std::function<void(ScreenSession&)> script;
        const char* text;
    };
    // The room exists only after the join: its answer is set when the confirmation is asked.
    const auto negotiates = [](std::string mime) {
        return [mime](ScreenSession& t) {
            t.service.once(Kind::GetScreenIntent, [&t, mime](const MediaRequest&) {
                t.rooms->last_room()->set_negotiated_mime(mime);
                return std::optional<MediaReply>();
            });
        };
    };
    const std::vector<Case> cases = {
        {"publish withheld", ScreenCodec::Vp8, [](ScreenSession& t) { t.rooms->gates().hold(rtc::FakeOp::Publish); },
         "Video publication timed out"},
        {"VP8 refused", ScreenCodec::Vp8, [](ScreenSession& t) { t.rooms->gates().refuse(rtc::FakeOp::Publish, "no"); },
         "Could not publish VP8 screen video. Try sharing again."},
        {"H.264 refused", ScreenCodec::H264, [](ScreenSession& t) { t.rooms->gates().refuse(rtc::FakeOp::Publish, "no"); },
         "Could not publish H.264 screen video. The server or device may not support it; try VP8."},
        {"room answers H.264 to VP8", ScreenCodec::Vp8, negotiates("video/H264"),
         "The selected VP8 encoder was not negotiated. Choose the other encoder or check server support."},
        {"room answers VP8 to H.264", ScreenCodec::H264, negotiates("video/VP8"),
         "The selected H.264 encoder was not negotiated. Choose the other encoder or check server support."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenSession t;
        c.script(t);
        ScreenSessionParams p = t.params();
        p.codec = c.codec;
        EXPECT_EQ(t.run_task(std::move(p)), c.text);
        t.rooms->gates().release(rtc::FakeOp::Publish);
    }
}

TEST_F(ScreenSessionTest, StopWhileThePublishIsPendingEndsQuietlyAtOnce) {
    rooms->gates().hold(rtc::FakeOp::Publish);
    stop_when(2s);
    EXPECT_EQ(run_task(params()), std::nullopt);
    EXPECT_LT(clock.now() - t0, 2s + 100ms) << "not after the publication's 10 s";
    rooms->gates().release(rtc::FakeOp::Publish);
}

TEST_F(ScreenSessionTest, LivePhaseLossesHaveTheirOwnTexts) {
    struct Case {
        const char* name;
        std::function<void(ScreenSession&)> script;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"status poll 401",
         [](ScreenSession& t) {
             t.service.once(Kind::GetScreenIntent, 200, connected());  // the confirmation
             t.service.once(Kind::GetScreenIntent, 401, nullptr);
         },
         "Screen sharing permission or connection was lost."},
        {"status poll without publication",
         [](ScreenSession& t) {
             t.service.once(Kind::GetScreenIntent, 200, connected());
             t.service.once(Kind::GetScreenIntent, 200, connected(false));
         },
         "Screen sharing permission or connection was lost."},
        {"lease 401", [](ScreenSession& t) { t.service.always(Kind::RenewScreenLease, 401, nullptr); },
         "Screen sharing permission was lost. Sign in again if needed."},
        {"room dropped",
         [](ScreenSession& t) {
             t.at = [&t](std::chrono::steady_clock::duration now) {
                 if (now >= 4s && !t.rooms->last_room()->closed()) {
                     t.rooms->last_room()->disconnect(rtc::DisconnectCause::SignalLost, "Signal lost.");
                 }
             };
         },
         "Screen sharing ended or disconnected. Start again to reconnect."},
        // What a room that had to join afresh does to our publication.
        {"publication withdrawn by the room",
         [](ScreenSession& t) {
             t.at = [&t](std::chrono::steady_clock::duration now) {
                 auto room = t.rooms->last_room();
                 if (now >= 4s && room && !room->local_publications().empty())
                     room->withdraw_local(room->local_publications().front().sid);
             };
         },
         "Screen sharing ended or disconnected. Start again to reconnect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenSession t;
        c.script(t);
        EXPECT_EQ(t.run_task(t.params()), c.text);
        EXPECT_TRUE(t.status().live);
    }
}

TEST_F(ScreenSessionTest, LeaseIsRenewedEveryFifteenSecondsWithRisingSequence) {
    stop_when(47s);
    EXPECT_EQ(run_task(params()), std::nullopt);
    const auto leases = service.seen(Kind::RenewScreenLease);
    ASSERT_EQ(leases.size(), 3u);
    for (std::size_t i = 0; i < leases.size(); ++i) {
        EXPECT_EQ(leases[i].sequence, i + 1);
        EXPECT_EQ(leases[i].intent_id, kIntent);
    }
}

TEST_F(ScreenSessionTest, CpuLimitedFrameRateWarningNeedsTwoResultsInARow) {
    const auto outbound = [](std::string reason, double fps) {
        return std::vector<rtc::RtcStat>{rtc::RtcStat{"outbound-rtp", "v", 0,
                                                      {{"kind", std::string("video")},
                                                       {"frameWidth", 1920.0},
                                                       {"frameHeight", 1080.0},
                                                       {"framesEncoded", 100.0},
                                                       {"qualityLimitationReason", std::move(reason)},
                                                       {"framesPerSecond", fps}}}};
    };
    std::vector<std::optional<LowFrameRateWarning>> seen;
    bool limited_set = false, cleared_set = false;
    at = [&](std::chrono::steady_clock::duration now) {
        auto room = rooms->last_room();
        if (!room) return;
        if (!limited_set) {
            room->set_stats(rtc::Transport::Publisher, outbound("cpu", 12.0));
            limited_set = true;
        }
        if (now >= 14s && !cleared_set) {
            room->set_stats(rtc::Transport::Publisher, outbound("none", 30.0));
            cleared_set = true;
        }
        const auto warning = status().low_frame_rate;
        if (seen.empty() || seen.back().has_value() != warning.has_value()) seen.push_back(warning);
        if (now >= 30s) shared->generation.store(shared->generation.load() + 1);
    };
    EXPECT_EQ(run_task(params()), std::nullopt);
    ASSERT_EQ(seen.size(), 3u) << "none, a warning after two limited results, none after two good ones";
    EXPECT_FALSE(seen[0]);
    ASSERT_TRUE(seen[1]);
    EXPECT_EQ(seen[1]->fps, 12.0);
    EXPECT_FALSE(seen[2]);
}

// ---- shutdown and the service-side stop ----

TEST_F(ScreenSessionTest, FinalTextDependsOnTheSessionEndAndTheServerStop) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> deletes;
        std::function<void(ScreenSession&)> end;
        const char* text;
        bool active;
    };
    const auto no_frames = [](ScreenSession& t) { t.capturer->pause(); };
    const auto stopped = [](ScreenSession& t) { t.stop_when(3s); };
    const std::vector<Case> cases = {
        {"error, stop confirmed", {204}, no_frames, "No screen frames arrived. Permission may have been cancelled.", false},
        {"error, stop unconfirmed", {500}, no_frames, "Stopped locally. Server cleanup is pending; press Stop again.", true},
        {"stopped, deletion pending then done", {202, 202, 204}, stopped, "Screen sharing stopped.", false},
        {"stopped, deletion pending four times", {202, 202, 202, 202}, stopped,
         "Stopped locally. Server cleanup is pending; press Stop again.", true},
        {"stopped, no answer", {0}, stopped, "Stopped locally. Server cleanup is pending; press Stop again.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenSession t;
        for (std::uint16_t s : c.deletes) t.service.once(Kind::DeleteScreenIntent, s, nullptr);
        c.end(t);
        t.run_share(t.params());
        const ScreenStatus s = t.status();
        EXPECT_EQ(s.status, c.text);
        EXPECT_EQ(s.active, c.active);
        EXPECT_EQ(s.share_id.has_value(), c.active) << "the intent stays recorded until its deletion is confirmed";
        EXPECT_EQ(t.service.seen(Kind::DeleteScreenIntent).size(), std::max<std::size_t>(c.deletes.size(), 1));
    }
}

TEST_F(ScreenSessionTest, HangingRoomCloseLeavesCleanupUnconfirmedAndGoesOn) {
    rooms->gates().hold(rtc::FakeOp::Close);
    shared->status.cleanup_unconfirmed = false;
    stop_when(3s);
    ScreenSessionParams p = params();
    ShutdownSlots slots;
    EXPECT_EQ(screen_session_task(p, slots), std::nullopt);
    write_screen_status(*shared, [](ScreenStatus& s) { s.cleanup_unconfirmed = false; });
    const auto before = clock.now();
    shutdown_screen_session(p, slots, std::nullopt);
    EXPECT_GE(clock.now() - before, screen_close_limit);
    EXPECT_TRUE(status().cleanup_unconfirmed);
    EXPECT_EQ(status().status, "Screen sharing stopped.");
    EXPECT_EQ(traces.back(), "screen.shutdown.end");
    rooms->gates().release(rtc::FakeOp::Close);
}

TEST_F(ScreenSessionTest, ShutdownWaitsForTheCaptureThreadAndStopWaitsAtMostTwoSeconds) {
    stop_when(3s);
    ScreenSessionParams p = params();
    ShutdownSlots slots;
    EXPECT_EQ(screen_session_task(p, slots), std::nullopt);
    capturer->hang();
    // The capture thread lets go 7 s after the stop; the shutdown waits without a limit of its own.
    at = [&](std::chrono::steady_clock::duration now) {
        if (now >= 10s) capturer->flags().finished->store(true);
    };
    shutdown_screen_session(p, slots, std::nullopt);
    EXPECT_GE(clock.now() - t0, 10s);
    EXPECT_EQ(status().status, "Screen sharing stopped.");

    // A stop of its own (no session) gives up on a capture thread after 20 checks.
    ScreenSession t;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    t.shared->capture_finished = finished;
    write_screen_status(*t.shared, [](ScreenStatus& s) {
        s.active = true;
        s.share_id = kIntent;
    });
    const auto before = t.clock.now();
    stop_screen_share_task(t.shared, t.service.requests, t.time);
    EXPECT_EQ(t.clock.now() - before, screen_stop_finish_checks * screen_stop_finish_poll);
    EXPECT_EQ(t.status().status, "Capture is still stopping. Cancel the system picker if it remains open.");
    EXPECT_TRUE(t.status().active);
    EXPECT_FALSE(t.status().share_id) << "the deletion itself was confirmed";
}

TEST_F(ScreenSessionTest, SecondStartWhileBusyIsRefusedAndAStopWithoutSessionDeletesTheIntent) {
    shared->share_thread_running = true;
    bool spawned = false;
    const ThreadSpawner spawn = [&](std::function<void()> body) {
        spawned = true;
        body();
        return true;
    };
    EXPECT_FALSE(start_screen_share(params(), spawn));
    EXPECT_FALSE(spawned);
    shared->share_thread_running = false;
    write_screen_status(*shared, [](ScreenStatus& s) { s.active = true; });
    EXPECT_FALSE(start_screen_share(params(), spawn)) << "a share that still needs stopping";

    // The earlier share's server clean-up is pending: Stop again runs the stop thread.
    write_screen_status(*shared, [](ScreenStatus& s) {
        s.share_id = kIntent;
        s.status = "Stopped locally. Server cleanup is pending; press Stop again.";
    });
    const auto generation = shared->generation.load();
    request_screen_stop(shared, service.requests, [this](std::string_view l) { traces.emplace_back(l); }, time, spawn);
    EXPECT_TRUE(spawned);
    EXPECT_EQ(shared->generation.load(), generation + 1);
    EXPECT_EQ(traces, std::vector<std::string>{"screen.stop.requested"});
    ASSERT_EQ(service.seen(Kind::DeleteScreenIntent).size(), 1u);
    EXPECT_EQ(status().status, "Screen sharing stopped.");
    EXPECT_FALSE(status().active);
    EXPECT_FALSE(shared->share_thread_running.load());

    // Nothing recorded: the stop only moves the generation.
    spawned = false;
    request_screen_stop(shared, service.requests, nullptr, time, spawn);
    EXPECT_FALSE(spawned);
}

}  // namespace
}  // namespace yurn::screen
