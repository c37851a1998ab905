// Two voice sessions in one voice room of the test SFU, through the real room client, with their
// media requests executed against the fake service as the API worker executes them. Each session
// publishes a tone of its own; what the other receives is checked by its frequency.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "rtc/livekit_client.hpp"
#include "service/media_api.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/room_fixture.hpp"
#include "support/sfu/test_sfu.hpp"
#include "voice/voice_runtime.hpp"

namespace {

using namespace yurn;
using namespace yurn::voice;
using namespace std::chrono_literals;
using test::eventually;
using test::rms;
using test::tone_share;

constexpr char kBuiltinHost[] = "api.yurnservice.invalid";

// The audio side of one participant: a tone into the published source, remote tracks recorded.
struct ToneAudio : VoiceAudio {
    struct Shared {
        std::mutex mutex;
        std::vector<std::int16_t> heard;  // every remote sample, in arrival order
        std::atomic<bool> output{false};
        std::atomic<int> playing{0};  // remote tracks being played
    };

    ToneAudio(double frequency, std::shared_ptr<Shared> shared) : frequency_(frequency), shared_(std::move(shared)) {}
    ~ToneAudio() override {
        end_capture();
        stop_all_remote();
    }

    Status configure(std::uint64_t, std::uint64_t, bool, bool output) override {
        shared_->output.store(output);
        return {};
    }
    void stop() override { shared_->output.store(false); }
    void select_devices(const std::string&, const std::string&) override {}
    void clear_microphone_ring() override {}
    void start_capture(std::shared_ptr<rtc::NativeAudioSource> source, std::uint64_t, std::uint64_t,
                       std::function<void()>) override {
        end_capture();
        capturing_ = std::make_shared<std::atomic<bool>>(true);
        capture_ = std::thread([source, run = capturing_, f = frequency_] {
            std::vector<std::int16_t> frame(rtc::kRoomFrameSamples);
            test::ToneWave tone{f, 8000};
            auto next = std::chrono::steady_clock::now();
            while (run->load()) {
                tone.fill(frame);
                if (!source->capture_frame(frame)) return;
                next += 10ms;
                std::this_thread::sleep_until(next);
            }
        });
    }
    void end_capture() override {
        if (capturing_) capturing_->store(false);
        if (capture_.joinable()) capture_.join();
    }
    bool capture_running() const override { return capture_.joinable(); }
    void play_remote(const std::string& sid, const std::string&, std::shared_ptr<rtc::RemoteTrack> track) override {
        auto stream = track->open_audio_stream();
        if (!stream) return;
        auto run = std::make_shared<std::atomic<bool>>(true);
        std::thread reader([s = *stream, run, shared = shared_] {
            while (run->load() && !s->frames().finished()) {
                std::optional<rtc::AudioFrame> frame = s->frames().recv_for(20ms);
                if (!frame || !shared->output.load()) continue;
                std::lock_guard lock(shared->mutex);
                shared->heard.insert(shared->heard.end(), frame->samples.begin(), frame->samples.end());
            }
        });
        playing_.emplace(sid, Reader{run, std::move(reader)});
        shared_->playing.store(static_cast<int>(playing_.size()));
    }
    void stop_remote(const std::string& sid) override {
        auto found = playing_.find(sid);
        if (found == playing_.end()) return;
        found->second.run->store(false);
        found->second.thread.join();
        playing_.erase(found);
        shared_->playing.store(static_cast<int>(playing_.size()));
    }
    void stop_all_remote() override {
        while (!playing_.empty()) stop_remote(playing_.begin()->first);
    }
    void set_volumes(const std::vector<VoiceVolumeEntry>&) override {}
    void set_mixer_settings(std::uint64_t) override {}
    MicrophoneReading microphone() const override { return {true, 0.3f, true, capture_.joinable()}; }
    std::vector<VoiceAudioEvent> take_events() override { return {}; }
    void push_event(VoiceAudioEvent) override {}
    std::string diagnostics() const override { return "Audio diagnostics"; }

    struct Reader {
        std::shared_ptr<std::atomic<bool>> run;
        std::thread thread;
    };
    double frequency_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<bool>> capturing_;
    std::thread capture_;
    std::map<std::string, Reader> playing_;
};

// One signed-in client: its voice controller and runtime thread, and a thread standing in for the
// API worker that executes the session's media requests against the service.
struct Client {
    Client(test::FakeService& service, const std::string& user, double frequency) : account(service, user) {
        auto media = make_channel<MediaRequest>();
        VoiceRuntimeInputs inputs;
        inputs.shared = voice.shared;
        inputs.commands = connect_voice_session(voice);
        inputs.self = voice.commands;
        inputs.media = std::move(media.sender);
        inputs.rooms = rtc::livekit_connector(test::room_client_options(service));
        inputs.audio = [frequency, heard = heard](boost::asio::any_io_executor) -> std::unique_ptr<VoiceAudio> {
            return std::make_unique<ToneAudio>(frequency, heard);
        };
        runtime = std::thread([inputs = std::move(inputs)]() mutable { run_voice_runtime(std::move(inputs)); });
        account.start(std::move(media.receiver), [this](std::uint64_t id, MediaReplied answer) {
            const std::optional<std::uint64_t> generation = take_voice_request_generation(*voice.shared, id);
            if (!generation) return;
            (void)voice.commands.try_send(
                voice_command::MediaReply{MediaReply{id, answer.status, std::move(answer.body)}, *generation});
        });
    }
    ~Client() {
        shutdown_voice(voice);
        runtime.join();
        account.stop();
    }

    VoiceStatus status() const { return voice_status_snapshot(voice); }
    std::vector<std::int16_t> heard_since(std::size_t from) {
        std::lock_guard lock(heard->mutex);
        return {heard->heard.begin() + std::min(from, heard->heard.size()), heard->heard.end()};
    }
    std::size_t heard_count() {
        std::lock_guard lock(heard->mutex);
        return heard->heard.size();
    }

    test::SignedInWorker account;
    std::shared_ptr<ToneAudio::Shared> heard = std::make_shared<ToneAudio::Shared>();
    VoiceController voice;
    std::thread runtime;
};

TEST(VoiceRoom, TwoSessionsHearEachOtherMuteDeafenAndLeave) {
    // The grant names the built-in host; YURN_CONNECT_TO takes its sockets to the local service,
    // which shows a certificate for that name.
    test::FakeServiceOptions options;
    options.server_names = {std::string("DNS:") + kBuiltinHost, "IP:127.0.0.1"};
    options.voice_signaling_url = std::string("wss://") + kBuiltinHost + "/";
    test::FakeService service{test::FakeService::Tls::On, options};
    test::TestSfu sfu{service};
    const std::string connect_to = std::string(kBuiltinHost) + ":443:127.0.0.1:" + std::to_string(service.port());
    ASSERT_EQ(setenv("YURN_CONNECT_TO", connect_to.c_str(), 1), 0);
    service.add_user("u1", "Ann");
    service.add_user("u2", "Bo");
    service.add_yurn("y1", "Room", "u1", {"u2"});

    Client ann(service, "u1", 440);
    Client bo(service, "u2", 660);
    // Each joins unmuted; the service confirms once the participant is in the room.
    join_voice(ann.voice, "y1", false, false);
    join_voice(bo.voice, "y1", false, false);
    ASSERT_TRUE(eventually([&] { return sfu.participants("yurn.voice.y1").size() == 2; }))
        << ann.status().status << " / " << bo.status().status;
    for (const test::FakeMediaIntent& intent : service.media_intents()) service.set_media_intent_state(intent.id, "connected");
    ASSERT_TRUE(eventually([&] {
        return ann.status().status == "Connected \u00b7 microphone on" && bo.status().status == "Connected \u00b7 microphone on";
    })) << ann.status().status << " / " << bo.status().status;

    // Each hears the other's tone.
    ASSERT_TRUE(eventually([&] { return ann.heard_count() > 48000 && bo.heard_count() > 48000; }));
    {
        const std::size_t a = ann.heard_count(), b = bo.heard_count();
        ASSERT_TRUE(eventually([&] { return ann.heard_count() > a + 24000 && bo.heard_count() > b + 24000; }));
        EXPECT_GT(tone_share(ann.heard_since(a), 660), 0.5);
        EXPECT_GT(tone_share(bo.heard_since(b), 440), 0.5);
    }

    // Ann mutes: Bo's side goes quiet.
    mute_voice(ann.voice);
    ASSERT_TRUE(eventually([&] { return ann.status().status == "Connected \u00b7 microphone muted"; }));
    std::this_thread::sleep_for(500ms);  // what was in flight drains
    {
        const std::size_t b = bo.heard_count();
        std::this_thread::sleep_for(500ms);
        EXPECT_LT(rms(bo.heard_since(b)), 0.01);
    }

    // Bo deafens: nothing reaches his output any more.
    deafen_voice(bo.voice);
    ASSERT_TRUE(eventually([&] { return bo.status().deafened && !bo.status().playback; }));
    unmute_voice(ann.voice);
    ASSERT_TRUE(eventually([&] { return ann.status().status == "Connected \u00b7 microphone on"; }));
    {
        const std::size_t b = bo.heard_count();
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(bo.heard_count(), b);
    }

    // Ann leaves: she is gone from the room for both, and her intent is gone from the service.
    leave_voice(ann.voice);
    ASSERT_TRUE(eventually([&] { return ann.status().status == "Left voice. Audio off."; })) << ann.status().status;
    ASSERT_TRUE(eventually([&] { return sfu.participants("yurn.voice.y1").size() == 1; }));
    EXPECT_TRUE(eventually([&] { return bo.heard->playing.load() == 0; }));
    EXPECT_EQ(ann.heard->playing.load(), 0);
    EXPECT_EQ(service.media_intents().size(), 1u);
    const std::string diagnostics = ann.status().diagnostics + bo.status().diagnostics;
    for (const test::FakeMediaIntent& intent : service.media_intents()) {
        EXPECT_EQ(diagnostics.find(intent.grant_token), std::string::npos);
    }
}

}  // namespace
