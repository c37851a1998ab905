// The application-audio capture thread's body on a scripted recorder and a manual clock: the
// start checks, how packets become blocks, and what it reports and traces on each way out.

#include <gtest/gtest.h>

#include <deque>
#include <numeric>

#include "screen/screen_audio_capture.hpp"

namespace yurn::screen {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

std::vector<std::int16_t> ramp(std::size_t n, std::int16_t from = 1) {
    std::vector<std::int16_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// ---- blocks ----

struct Packet {
    int at_ms;
    std::vector<std::int16_t> samples;
    bool discontinuity = false;
};

struct Assembled {
    std::vector<PcmFrame> blocks;
    std::size_t filled = 0;
};

Assembled assemble(const std::vector<Packet>& packets) {
    const Instant start{};
    CaptureBlockAssembler assembler(start);
    Assembled out;
    for (const Packet& p : packets)
        assembler.add(RecordedPacket{p.samples, p.discontinuity}, start + std::chrono::milliseconds(p.at_ms),
                      [&](const PcmFrame& block) { out.blocks.push_back(block); });
    out.filled = assembler.filled();
    return out;
}

TEST(CaptureBlocks, PacketsAreCutIntoContiguousBlocksAndGapsDropThePartFilled) {
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::size_t blocks;
        std::size_t filled;
    };
    const std::vector<Case> cases = {
        {"300 then 1000", {{0, ramp(300)}, {10, ramp(1000, 301)}}, 2, 340},
        {"a pause of 60 ms keeps the part", {{0, ramp(300)}, {60, ramp(300, 301)}}, 1, 120},
        {"a pause of 61 ms drops it", {{0, ramp(300)}, {61, ramp(300)}}, 0, 300},
        {"a discontinuity drops it", {{0, ramp(300)}, {1, ramp(300), true}}, 0, 300},
        {"48,000 frames are taken", {{0, ramp(48000)}}, 100, 0},
        {"48,001 frames contribute nothing", {{0, ramp(300)}, {5, ramp(48001)}}, 0, 300},
        {"silence is audio", {{0, std::vector<std::int16_t>(480, 0)}}, 1, 0},
        {"the first packet after a long start", {{500, ramp(480)}}, 1, 0},
    };
    for (const Case& c : cases) {
        const Assembled got = assemble(c.packets);
        EXPECT_EQ(got.blocks.size(), c.blocks) << c.name;
        EXPECT_EQ(got.filled, c.filled) << c.name;
    }
    // The blocks of "300 then 1000" are the samples in order, with none lost or repeated.
    const Assembled got = assemble(cases[0].packets);
    ASSERT_EQ(got.blocks.size(), 2u);
    for (std::size_t i = 0; i < 960; ++i) ASSERT_EQ(got.blocks[i / 480][i % 480], static_cast<std::int16_t>(i + 1)) << i;
}

// ---- the thread body ----

// One wait of the recorder: time passes, packets arrive, or the connection breaks.
struct Step {
    Step(std::chrono::milliseconds passes, std::vector<std::vector<std::int16_t>> packets,
         std::optional<std::string> error = std::nullopt, std::function<void()> also = {})
        : passes(passes), packets(std::move(packets)), error(std::move(error)), also(std::move(also)) {}
    std::chrono::milliseconds passes;
    std::vector<std::vector<std::int16_t>> packets;
    std::optional<std::string> error;
    std::function<void()> also;  // something else happens meanwhile
};

class ScriptedRecorder final : public ApplicationAudioSource {
public:
    ScriptedRecorder(ManualClock& clock, std::deque<Step> steps, std::function<void()> at_end, bool& dropped)
        : clock_(clock), steps_(std::move(steps)), at_end_(std::move(at_end)), dropped_(dropped) {}
    ~ScriptedRecorder() override { dropped_ = true; }
    Status wait(std::chrono::milliseconds, const PacketHandler& on_packet) override {
        if (steps_.empty()) {
            at_end_();
            return {};
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        clock_.advance(step.passes);
        if (step.also) step.also();
        for (const auto& samples : step.packets) on_packet(RecordedPacket{samples, false});
        if (step.error) return fail(*step.error);
        return {};
    }

private:
    ManualClock& clock_;
    std::deque<Step> steps_;
    std::function<void()> at_end_;
    bool& dropped_;
};

constexpr std::uint32_t kOwn = 4000;
const AudioApplication kPlayer{4321, "player"};

struct Fixture {
    ManualClock clock;
    ChannelPair<std::string> failures = make_channel<std::string>(1);
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(7);
    std::shared_ptr<SharedAudioQueue> queue = std::make_shared<SharedAudioQueue>(kSharedAudioQueueBlocks);
    std::shared_ptr<std::atomic<bool>> worker_done = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> traces;
    Result<std::vector<AudioApplication>> listing = std::vector<AudioApplication>{{12, "other"}, kPlayer};
    std::deque<Step> steps;
    std::optional<std::string> open_error;
    bool stop_while_opening = false;
    std::optional<std::uint32_t> opened_root;
    bool recorder_dropped = false;

    void run(std::optional<AudioApplication> application = kPlayer) {
        CaptureSystem system;
        system.list_applications = [this] { return listing; };
        system.open_recorder = [this](std::uint32_t root, std::function<bool()> cancelled)
            -> Result<std::unique_ptr<ApplicationAudioSource>> {
            opened_root = root;
            if (stop_while_opening) stop->store(true);
            if (cancelled()) return fail(std::string("cancelled"));
            if (open_error) return fail(*open_error);
            return std::unique_ptr<ApplicationAudioSource>(std::make_unique<ScriptedRecorder>(
                clock, std::move(steps), [this] { stop->store(true); }, recorder_dropped));
        };
        system.trace = [this](std::string_view label) { traces.emplace_back(label); };
        system.clock = &clock;
        system.own_process = kOwn;
        capture_application_audio(
            LoopbackCaptureJob{CaptureHandOff{failures.sender, stop, generation, queue, 7}, application, worker_done},
            system);
    }
    std::optional<std::string> failure() {
        auto got = failures.receiver.try_recv();
        if (!got) return std::nullopt;
        return *got.value;
    }
    std::vector<CapturedAudioFrame> blocks() {
        std::vector<CapturedAudioFrame> out;
        CapturedAudioFrame frame;
        while (queue->try_pop(frame)) out.push_back(frame);
        return out;
    }
};

const std::vector<std::string> kRecordedTraces = {"screen.pulse.begin", "screen.pulse.stop.begin",
                                                  "screen.pulse.stop.end", "screen.pulse.end"};

TEST(ScreenAudioCapture, StartChecksRefuseBeforeAnythingIsRecorded) {
    struct Case {
        const char* name;
        std::optional<AudioApplication> chosen;
        Result<std::vector<AudioApplication>> listing;
        std::string_view sentence;
    };
    const std::vector<AudioApplication> listed = {{12, "other"}, kPlayer};
    const std::vector<Case> cases = {
        {"nothing chosen", std::nullopt, listed, kChooseApplicationText},
        {"process 0", AudioApplication{0, "player"}, listed, kOwnAudioText},
        {"this program", AudioApplication{kOwn, "yurn"}, listed, kOwnAudioText},
        {"the listing failed", kPlayer, fail(std::string("No audio host is available")), kApplicationGoneText},
        {"nothing plays", kPlayer, std::vector<AudioApplication>{}, kApplicationGoneText},
        {"it closed and another of its name plays", kPlayer, std::vector<AudioApplication>{{4322, "player"}},
         kApplicationGoneText},
        {"its process now runs something else", kPlayer, std::vector<AudioApplication>{{4321, "Player"}},
         kApplicationGoneText},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.listing = c.listing;
        f.run(c.chosen);
        EXPECT_EQ(f.failure(), std::string(c.sentence)) << c.name;
        EXPECT_TRUE(f.traces.empty()) << c.name;
        EXPECT_FALSE(f.opened_root) << c.name;
        EXPECT_TRUE(f.worker_done->load()) << c.name;
    }
}

TEST(ScreenAudioCapture, RecordsTheChosenProcessIntoStampedBlocksUntilStopped) {
    Fixture f;
    f.steps = {Step{10ms, {ramp(300)}}, Step{10ms, {ramp(1000, 301)}}, Step{20ms, {}}};
    f.run();
    EXPECT_EQ(f.opened_root, kPlayer.process_id);
    const auto blocks = f.blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].frame[0], 1);
    EXPECT_EQ(blocks[1].frame[479], 960);
    EXPECT_EQ(blocks[0].handed_at, Instant{} + 20ms);  // stamped when completed
    EXPECT_EQ(f.failure(), std::nullopt);
    EXPECT_EQ(f.traces, kRecordedTraces);
    EXPECT_TRUE(f.recorder_dropped);
    EXPECT_TRUE(f.worker_done->load());
}

TEST(ScreenAudioCapture, ARecordingThatBreaksKeepsItsBlocksAndSaysWhy) {
    Fixture f;
    f.steps = {Step{10ms, {ramp(480)}}, Step{10ms, {ramp(100)}, "The connection to the audio server was lost"}};
    f.run();
    EXPECT_EQ(f.blocks().size(), 1u);
    EXPECT_EQ(f.failure(), "Application audio could not start or stopped (The connection to the audio server was lost). "
                           "Video continues.");
    EXPECT_EQ(f.traces, kRecordedTraces);
    EXPECT_TRUE(f.worker_done->load());
}

TEST(ScreenAudioCapture, ARecordingThatCannotStartSaysWhyWithoutTheStopLines) {
    Fixture f;
    f.open_error = "No audio host is available";
    f.run();
    EXPECT_EQ(f.failure(), "Application audio could not start or stopped (No audio host is available). Video continues.");
    EXPECT_EQ(f.traces, (std::vector<std::string>{"screen.pulse.begin", "screen.pulse.end"}));
    EXPECT_TRUE(f.worker_done->load());
}

TEST(ScreenAudioCapture, AStopOrANewShareEndsItQuietly) {
    {
        Fixture f;  // stopped while connecting
        f.stop_while_opening = true;
        f.run();
        EXPECT_EQ(f.failure(), std::nullopt);
        EXPECT_EQ(f.traces, (std::vector<std::string>{"screen.pulse.begin", "screen.pulse.end"}));
        EXPECT_TRUE(f.worker_done->load());
    }
    {
        Fixture f;  // a new share starts: nothing more is delivered, not even the failure
        f.steps = {Step{10ms, {ramp(480)}},
                   Step{10ms, {ramp(480)}, "The connection to the audio server was lost", [&f] { f.generation->store(8); }}};
        f.run();
        EXPECT_EQ(f.blocks().size(), 1u);
        EXPECT_EQ(f.failure(), std::nullopt);
        EXPECT_EQ(f.traces, kRecordedTraces);
        EXPECT_TRUE(f.worker_done->load());
    }
}

}  // namespace
}  // namespace yurn::screen
