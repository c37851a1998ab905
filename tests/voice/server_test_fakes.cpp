#include "voice/server_test_fakes.hpp"

#include <algorithm>

#include "service/media_api.hpp"

namespace yurn::voice::testing {

using namespace std::chrono_literals;

FakeTestService::FakeTestService(Receiver<MediaRequest> requests, MediaRequestRegistry registry, const Clock& clock)
    : clock_(clock), registry_(std::move(registry)) {
    thread_ = std::thread([this, requests = std::move(requests)]() mutable {
        while (!stop_.load()) {
            RecvResult<MediaRequest> next = requests.recv_for(5ms);
            if (!next) continue;
            const MediaRequest request = std::move(*next.value);
            Answer answer;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                if (auto found = answers_.find(request.kind); found != answers_.end()) answer = found->second;
            }
            std::optional<MediaReply> reply = answer ? answer(request) : default_answer(request);
            if (!reply) continue;
            reply->id = request.id;
            complete_media_request(registry_, request.id, std::move(*reply));
        }
    });
}

FakeTestService::~FakeTestService() {
    stop_.store(true);
    thread_.join();
}

void FakeTestService::answer(MediaRequestKind kind, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[static_cast<std::uint8_t>(kind)] = std::move(answer);
}

std::vector<MediaRequest> FakeTestService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<MediaRequest> FakeTestService::requests_of(MediaRequestKind kind) const {
    std::vector<MediaRequest> out;
    for (const MediaRequest& r : requests()) {
        if (r.kind == static_cast<std::uint8_t>(kind)) out.push_back(r);
    }
    return out;
}

Json FakeTestService::intent(const std::string& state) const {
    const std::int64_t now = clock_.unix_ms();
    return Json{{"intent_id", "t1"},
                {"yurn_id", "y1"},
                {"state", state},
                {"echo_ready", true},
                {"echo_peer", "echo.worker.t1"},
                {"echo_track_id", "TR_echo_t1"},
                {"deadline", now + 20000},
                {"expiresAt", now + 6000},
                {"connection_generation", 1},
                {"publish_allowed", false},
                {"permission_generation", 4},
                {"grant",
                 {{"signaling_url", "wss://media.test/rtc"},
                  {"token", "room-token"},
                  {"entry_muted", true},
                  {"auto_subscribe", false}}}};
}

std::optional<MediaReply> FakeTestService::default_answer(const MediaRequest& request) const {
    MediaReply reply;
    reply.status = 200;
    switch (static_cast<MediaRequestKind>(request.kind)) {
        case MediaRequestKind::CreateServerTest:
            reply.status = 201;
            reply.body = intent("starting");
            break;
        case MediaRequestKind::GetServerTest: reply.body = intent("connected"); break;
        case MediaRequestKind::SetServerTestPublication:
        case MediaRequestKind::RenewServerTestLease:
            reply.body = intent("connected");
            reply.body["publish_allowed"] = true;
            reply.body["permission_generation"] = 5;
            break;
        case MediaRequestKind::DeleteServerTest:
            reply.status = 204;
            reply.body = nullptr;
            break;
        default: reply.status = 400;
    }
    return reply;
}

void FakeTestAudio::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

void FakeTestAudio::stop_test_audio() {
    generation_.fetch_add(1);
    input_on_.store(false);
    output_on_.store(false);
    stops_.fetch_add(1);
}

void FakeTestAudio::select_devices(const std::string& input_key, const std::string& output_key) {
    generation_.fetch_add(1);
    input_on_.store(false);
    output_on_.store(false);
    record("select " + input_key + " " + output_key);
}

Status FakeTestAudio::switch_streams(bool input, bool output, std::uint64_t generation) {
    record(std::string("switch ") + (input ? "in" : "-") + (output ? "out" : "-") + " " + std::to_string(generation));
    std::function<Status(bool, bool)> answer;
    {
        std::lock_guard lock(mutex_);
        answer = switch_answer_;
    }
    if (answer) {
        Status result = answer(input, output);
        if (!result) return result;
    }
    input_on_.store(input);
    output_on_.store(output);
    return {};
}

std::optional<CapturedFrame> FakeTestAudio::take_microphone_frame() {
    std::lock_guard lock(mutex_);
    if (frames_.empty()) return std::nullopt;
    CapturedFrame frame = frames_.front();
    frames_.pop_front();
    return frame;
}

void FakeTestAudio::play_returned(std::span<const std::int16_t> samples) {
    if (samples.empty() || samples.size() % kPcmFrameSamples != 0) return;
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = play_hook_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    returned_.insert(returned_.end(), samples.begin(), samples.end());
}

void FakeTestAudio::capture(std::int16_t value, std::uint64_t generation, std::uint64_t run_id, const Clock& clock,
                            std::chrono::milliseconds age) {
    CapturedFrame frame;
    frame.samples.fill(value);
    frame.worker_generation = generation;
    frame.owner_generation = run_id;
    frame.setup_generation = run_id;
    frame.captured_at = clock.now() - age;
    std::lock_guard lock(mutex_);
    frames_.push_back(frame);
}

void FakeTestAudio::capture(const PcmFrame& samples, std::uint64_t run_id, const Clock& clock) {
    CapturedFrame frame;
    frame.samples = samples;
    frame.worker_generation = generation_.load();
    frame.owner_generation = run_id;
    frame.setup_generation = run_id;
    frame.captured_at = clock.now();
    std::lock_guard lock(mutex_);
    // As the worker's queue: a full one takes no more.
    if (frames_.size() < kCaptureQueueCapacity) frames_.push_back(frame);
}

void FakeTestAudio::on_play_returned(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    play_hook_ = std::move(hook);
}

void FakeTestAudio::on_switch(std::function<Status(bool, bool)> answer) {
    std::lock_guard lock(mutex_);
    switch_answer_ = std::move(answer);
}

std::vector<std::string> FakeTestAudio::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::int16_t> FakeTestAudio::returned() const {
    std::lock_guard lock(mutex_);
    return returned_;
}

rtc::FakeRoomConfig echo_room_config() {
    rtc::FakeRoomConfig config;
    config.room_name = "yurn.echo.t1";
    config.local_identity = "echo.client.t1";
    rtc::RemoteParticipant echo;
    echo.sid = "PA_echo";
    echo.identity = "echo.worker.t1";
    rtc::TrackPublication track;
    track.sid = "TR_echo_t1";
    track.name = "echo";
    track.kind = rtc::TrackKind::Audio;
    track.source = rtc::TrackSource::Microphone;
    echo.tracks.push_back(track);
    config.participants.push_back(echo);
    return config;
}

ServerTestHarness::ServerTestHarness() {
    rooms->set_config(echo_room_config());
    environment.rooms = rooms;
    environment.clock = &clock;
    environment.trusted_signaling_url = [](std::string_view url) { return url.starts_with("wss://media.test/"); };
    environment.audio = [this](std::shared_ptr<std::atomic<std::uint64_t>>) {
        auto audio = std::make_shared<FakeTestAudio>();
        std::lock_guard lock(mutex_);
        audios_.push_back(audio);
        return audio;
    };
    auto channel = make_channel<MediaRequest>();
    MediaRequestRegistry registry = new_media_request_registry(std::move(channel.sender), server_test_media_request_base);
    service = std::make_unique<FakeTestService>(std::move(channel.receiver), registry, clock);
    ServerTestThreads threads;
    threads.start_run = [this](ServerTestRunInputs inputs) {
        std::lock_guard lock(mutex_);
        if (hold_runs) {
            held_runs.push_back(std::move(inputs));
            return;
        }
        threads_.emplace_back([this, inputs = std::move(inputs)] { run_server_test_runtime(environment, inputs); });
    };
    threads.start_stop = [this](ServerTestStopInputs inputs) {
        stop_threads.fetch_add(1);
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, inputs = std::move(inputs)] { run_server_test_stop_runtime(environment, inputs); });
    };
    test = ServerAudioTest(std::move(registry), std::move(threads));
}

ServerTestHarness::~ServerTestHarness() {
    stop_server_audio_test(test);
    run_to_end();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads = std::move(threads_);
    }
    for (std::thread& thread : threads) thread.join();
    // Leaves nothing for the handle's own last stop to start.
    test.shared->busy.store(true);
    test = ServerAudioTest();
    service.reset();
}

bool ServerTestHarness::pump_until(const std::function<bool()>& done, std::chrono::milliseconds step) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        clock.advance(step);
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

std::shared_ptr<FakeTestAudio> ServerTestHarness::audio() const {
    std::lock_guard lock(mutex_);
    return audios_.empty() ? nullptr : audios_.back();
}

}  // namespace yurn::voice::testing
