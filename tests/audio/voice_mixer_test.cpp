#include "audio/voice_mixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Counting replacements of the global allocation functions, so a test can prove that a mixer
// block allocates nothing. Only allocations on a thread that armed the counter are counted.
namespace {

thread_local bool t_count_allocations = false;
std::atomic<std::size_t> g_allocations{0};

void* allocate(std::size_t size) {
    if (t_count_allocations) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
    if (t_count_allocations) g_allocations.fetch_add(1, std::memory_order_relaxed);
    const auto alignment = static_cast<std::size_t>(align);
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace yurn {
namespace {

constexpr std::size_t N = kPcmFrameSamples;
constexpr std::uint64_t kPlayingFirstTenure = 6;  // claim count 1, state playing
constexpr std::uint64_t kPlayingSecondTenure = 10;

class AllocationCounter {
public:
    AllocationCounter() : start_(g_allocations.load()) { t_count_allocations = true; }
    ~AllocationCounter() { t_count_allocations = false; }
    std::size_t count() const { return g_allocations.load() - start_; }

private:
    std::size_t start_;
};

// One gain-ramped sample exactly as the mix is defined: the gain moves linearly from prev to
// next over the block, sample 479 at exactly next, rounded half away from zero.
std::int32_t ramped(std::int32_t sample, double prev, double next, std::size_t k) {
    const double gain = k == N - 1 ? next : prev + (next - prev) * static_cast<double>(k + 1) / 480.0;
    return static_cast<std::int32_t>(std::round(static_cast<double>(sample) * gain));
}

PcmFrame constant(std::int16_t value) {
    PcmFrame frame;
    frame.fill(value);
    return frame;
}

// A playback set with a mixer reading it. Every mixed block is appended to `stream`; as long as
// the limiter is idle, the raw mix of block b, sample k sits at stream[b * 480 + k + 64].
struct Rig {
    std::shared_ptr<PlaybackSet> set = new_playback_set();
    std::unique_ptr<VoiceMixer> mixer = std::make_unique<VoiceMixer>();
    std::vector<std::int16_t> stream;
    PcmFrame out{};

    RemoteAudioQueue& slot(std::size_t s) { return *set->slots[s]; }

    void play(std::size_t s, std::uint64_t volume = 100, std::uint64_t generation = kPlayingFirstTenure) {
        slot(s).volume.store(volume);
        slot(s).slot_generation.store(generation);
    }
    void push(std::size_t s, const PcmFrame& block, int count = 1) {
        for (int i = 0; i < count; ++i) push_pcm_frames(slot(s), block);
    }
    void push_direct(const PcmFrame& block, int count = 1) {
        for (int i = 0; i < count; ++i) push_pcm_frames(set->direct_queue, *set->counters, block);
    }
    bool mix() {
        const bool result = mix_remote_audio(*mixer, *set, out);
        stream.insert(stream.end(), out.begin(), out.end());
        return result;
    }
    // The raw mix of block b (needs block b + 1 mixed for k >= 416).
    std::int32_t raw(std::size_t b, std::size_t k) const { return stream.at(b * N + k + 64); }
    std::uint64_t limited() const { return read_count(set->counters->limited_output_blocks); }
};

TEST(VoiceMixer, NothingToPlayGivesFalseAndSilence) {
    Rig rig;
    rig.out.fill(77);
    EXPECT_FALSE(rig.mix());
    EXPECT_TRUE(std::all_of(rig.out.begin(), rig.out.end(), [](std::int16_t v) { return v == 0; }));
}

TEST(VoiceMixer, DelayLineKeepsPlayingAfterTheSourcesStop) {
    Rig rig;
    rig.play(0);
    rig.push(0, constant(1000), 3);  // primes with exactly 1440 samples, then plays them out
    for (int b = 0; b < 3; ++b) ASSERT_TRUE(rig.mix());
    for (std::size_t k = 0; k < 64; ++k) ASSERT_EQ(rig.stream[k], 0) << "zero delay line first";
    for (std::size_t k = 64; k < 3 * N; ++k) ASSERT_EQ(rig.stream[k], 1000) << k;

    EXPECT_TRUE(rig.mix()) << "no source, but 64 delayed samples remain";
    for (std::size_t k = 0; k < 64; ++k) EXPECT_EQ(rig.out[k], 1000);
    for (std::size_t k = 64; k < N; ++k) EXPECT_EQ(rig.out[k], 0);

    EXPECT_FALSE(rig.mix());
}

struct LevelCase {
    std::string name;
    std::uint64_t mix_settings;
    std::uint64_t volume;
    std::int16_t sample;
    std::int32_t expected;
};

TEST(VoiceMixer, VolumeAndMasterWordsSetTheLevel) {
    const LevelCase cases[] = {
        {"unwritten settings: master 1.0", 0, 100, 1000, 1000},
        {"master 100 % is 4.0", 100 * 4 + 1, 100, 1000, 4000},
        {"master 200 % is 8.0", 200 * 4 + 1, 100, 1000, 8000},
        {"master 0 %", 1, 100, 1000, 0},
        {"master above 200 % counts as 200", 1000 * 4 + 1, 100, 1000, 8000},
        {"leveling bit alone keeps master 1.0", 2, 100, 1000, 1000},
        {"volume 50 %", 0, 50, 1000, 500},
        {"volume 33 %", 0, 33, 1000, 330},
        {"volume 200 %", 0, 200, 1000, 2000},
        {"volume above 200 % counts as 200", 0, 300, 1000, 2000},
        {"volume 0xFFFF counts as 200", 0, 0xFFFF, 1000, 2000},
        {"muted", 0, kVolumeMutedBit | 100, 1000, 0},
        {"reserved bit 17 plays as muted", 0, (std::uint64_t{1} << 17) | 100, 1000, 0},
        {"reserved bit 63 plays as muted", 0, (std::uint64_t{1} << 63) | 100, 1000, 0},
        {"half rounds away from zero", 0, 50, 3, 2},
        {"negative half rounds away from zero", 0, 50, -3, -2},
    };
    for (const LevelCase& c : cases) {
        Rig rig;
        rig.set->mix_settings.store(c.mix_settings);
        rig.play(0, c.volume);
        rig.push(0, constant(c.sample), 3);
        rig.mix();
        for (std::size_t k = 0; k < 64; ++k) ASSERT_EQ(rig.out[k], 0) << c.name;
        for (std::size_t k = 64; k < N; ++k) ASSERT_EQ(rig.out[k], c.expected) << c.name << " sample " << k;
    }
}

TEST(VoiceMixer, DirectQueuePlaysAtUnityAndCountsIntoTheSet) {
    Rig rig;
    rig.set->mix_settings.store(100 * 4 + 2 + 1);  // master 4.0 and leveling: not for the direct queue
    rig.push_direct(constant(1000), 3);
    for (int b = 0; b < 3; ++b) ASSERT_TRUE(rig.mix());
    for (std::size_t k = 64; k < 3 * N; ++k) ASSERT_EQ(rig.stream[k], 1000) << k;

    rig.mix();  // underrun of the direct queue
    EXPECT_EQ(read_count(rig.set->counters->playback_gaps), 1u);
    EXPECT_EQ(read_count(rig.set->counters->remote_gaps), 0u);
}

// Every width the mixer can add with gives the sums of the plain definition: each product rounded
// half away from zero, at the gain prev + (next - prev) * (k + 1) / 480. The gains include ones
// whose products land exactly on halves (x.5 must go away from zero) and ones just off them.
TEST(VoiceMixer, EveryVectorWidthAddsTheSameSums) {
    PcmFrame samples{};
    std::uint32_t seed = 7;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        seed = seed * 1664525u + 1013904223u;
        samples[k] = static_cast<std::int16_t>(seed >> 16);
    }
    samples[0] = -32768;
    samples[1] = 32767;
    samples[2] = 1;
    samples[3] = -1;
    samples[4] = 3;
    samples[5] = -3;
    const double just_under_half = std::nextafter(0.5, 0.0);
    const std::pair<double, double> gains[] = {
        {0.5, 0.5}, {1.5, 1.5}, {just_under_half, just_under_half}, {1.0, 0.0}, {0.0, 1.0},
        {0.5, 2.5}, {4.0, 3.2}, {0.37, 0.91}, {31.9, 32.0}, {2.0, just_under_half},
    };
    for (const auto& [prev, next] : gains) {
        std::array<std::int32_t, kPcmFrameSamples> plain{};
        for (std::size_t k = 0; k + 1 < kPcmFrameSamples; ++k) {
            const double gain = prev + (next - prev) * static_cast<double>(k + 1) / 480.0;
            plain[k] = static_cast<std::int32_t>(std::round(static_cast<double>(samples[k]) * gain));
        }
        plain[kPcmFrameSamples - 1] = static_cast<std::int32_t>(std::round(samples.back() * next));
        for (const MixLanes lanes : {MixLanes::Scalar, MixLanes::Two, MixLanes::Four, MixLanes::FourFused}) {
            std::array<std::int32_t, kPcmFrameSamples> acc{};
            acc.fill(5);  // added to, not overwritten
            add_ramped_block(acc, samples, prev, next, lanes);
            for (std::size_t k = 0; k < kPcmFrameSamples; ++k)
                ASSERT_EQ(acc[k] - 5, plain[k]) << "lanes " << static_cast<int>(lanes) << " gains " << prev << " -> "
                                                << next << " sample " << k;
        }
    }
}

// Ramps from 0 whose first gain, next / 480, puts a product exactly on a half, where next times the
// reciprocal of 480 gives the double just below and the product rounds the other way: every width
// must take the division's quotient.
TEST(VoiceMixer, RampGainsAreTheQuotientsOfTheDivision) {
    struct Case {
        double next;
        std::int16_t sample;
        std::int32_t product;  // sample * next / 480, a half, rounded away from zero
    };
    const Case cases[] = {
        {0x1.4188ae046483cp+5, 32753, 2743},
        {0x1.43208997a6108p+5, -32746, -2756},
        {0x1.407f9ce98ce9ep+5, 32739, 2733},
    };
    for (const Case& c : cases) {
        PcmFrame samples{};
        samples[0] = c.sample;
        for (const MixLanes lanes : {MixLanes::Scalar, MixLanes::Two, MixLanes::Four, MixLanes::FourFused}) {
            std::array<std::int32_t, kPcmFrameSamples> acc{};
            add_ramped_block(acc, samples, 0.0, c.next, lanes);
            EXPECT_EQ(acc[0], c.product) << "lanes " << static_cast<int>(lanes) << " sample " << c.sample;
        }
    }
}

TEST(VoiceMixer, MuteRampsDownAcrossOneBlockAndUnmuteRampsBackUp) {
    Rig rig;
    rig.play(0);
    rig.push(0, constant(1000), 3);
    rig.mix();                                        // block 0: steady 1000
    rig.slot(0).volume.store(kVolumeMutedBit | 100);  // mute
    rig.push(0, constant(1000));
    rig.mix();  // block 1: 1.0 -> 0
    EXPECT_EQ(rig.mixer->slot_gain[0], 0.0);
    rig.slot(0).volume.store(100);  // unmute
    rig.push(0, constant(1000));
    rig.mix();  // block 2: 0 -> 1.0
    rig.push(0, constant(1000));
    rig.mix();  // block 3: steady again
    rig.mix();

    // Hand-checked points of the two ramps.
    EXPECT_EQ(rig.raw(1, 0), 998);   // 1000 * 479/480
    EXPECT_EQ(rig.raw(1, 239), 500);
    EXPECT_EQ(rig.raw(1, 479), 0);
    EXPECT_EQ(rig.raw(2, 0), 2);     // 1000 / 480
    EXPECT_EQ(rig.raw(2, 239), 500);
    EXPECT_EQ(rig.raw(2, 479), 1000);
    for (std::size_t k = 0; k < N; ++k) {
        ASSERT_EQ(rig.raw(1, k), ramped(1000, 1.0, 0.0, k)) << k;
        ASSERT_EQ(rig.raw(2, k), ramped(1000, 0.0, 1.0, k)) << k;
        ASSERT_EQ(rig.raw(3, k), 1000) << k;
    }
}

TEST(VoiceMixer, MasterChangeRampsEverySlot) {
    Rig rig;
    rig.set->mix_settings.store(50 * 4 + 1);  // 2.0
    rig.play(0);
    rig.play(3, 50);
    rig.push(0, constant(1000), 3);
    rig.push(3, constant(-600), 3);
    rig.mix();
    rig.set->mix_settings.store(100 * 4 + 1);  // 4.0
    rig.push(0, constant(1000));
    rig.push(3, constant(-600));
    rig.mix();
    rig.mix();
    for (std::size_t k = 0; k < N; ++k) {
        ASSERT_EQ(rig.raw(0, k), 2000 - 600) << k;
        ASSERT_EQ(rig.raw(1, k), ramped(1000, 2.0, 4.0, k) + ramped(-600, 1.0, 2.0, k)) << k;
    }
}

// A new owner of a slot starts from a reset jitter buffer and leveling state, at its own gain at
// once; nothing of the previous tenure's gain ramps into it.
TEST(VoiceMixer, NewTenureResetsTheSlotWithoutRamp) {
    Rig rig;
    rig.set->mix_settings.store(kMixSettingsLeveling);  // leveling on, master 1.0
    rig.play(0);
    rig.push(0, constant(1000), 3);
    ASSERT_TRUE(rig.mix());  // 960 samples stay queued: enough for a playing buffer
    ASSERT_EQ(rig.mixer->leveling[0].speech_blocks, 1);
    ASSERT_EQ(rig.mixer->leveling[0].speech_level, 1000.0);

    rig.play(0, 50, kPlayingSecondTenure);
    EXPECT_TRUE(rig.mix()) << "the delay line still drains";
    for (std::size_t k = 64; k < N; ++k) ASSERT_EQ(rig.out[k], 0) << "not primed again: " << k;
    EXPECT_EQ(rig.mixer->slot_seen[0], kPlayingSecondTenure);
    EXPECT_FALSE(rig.mixer->jitter[0].playing);
    EXPECT_EQ(rig.mixer->slot_gain[0], 0.5);
    EXPECT_EQ(rig.mixer->leveling[0].speech_blocks, 0);
    EXPECT_EQ(rig.mixer->leveling[0].speech_level, 0.0);
    EXPECT_EQ(rig.mixer->leveling[0].level_gain, 1.0);
    EXPECT_EQ(rig.slot(0).blocks.size(), 2u);

    rig.push(0, constant(1000));  // 1440 in hand
    EXPECT_TRUE(rig.mix());
    for (std::size_t k = 64; k < N; ++k) ASSERT_EQ(rig.out[k], 500) << "flat at the new gain: " << k;
}

TEST(VoiceMixer, SlotsThatAreNotPlayingAreNotRead) {
    struct Case {
        const char* name;
        std::uint64_t generation;
    };
    const Case cases[] = {{"free", 4}, {"claimed", 5}};
    for (const Case& c : cases) {
        Rig rig;
        rig.play(2, 100, c.generation);
        rig.push(2, constant(1000), 3);
        EXPECT_FALSE(rig.mix()) << c.name;
        EXPECT_EQ(rig.slot(2).blocks.size(), 3u) << c.name;
        EXPECT_EQ(rig.mixer->slot_seen[2], c.generation) << c.name;
    }
}

TEST(VoiceMixer, ClearedSetResetsTheWholeMixerLimiterIncluded) {
    Rig rig;
    rig.play(0);
    rig.push(0, constant(1000), 3);
    ASSERT_TRUE(rig.mix());
    clear_playback_set(*rig.set);

    EXPECT_FALSE(rig.mix()) << "the delayed samples were dropped with the reset";
    EXPECT_TRUE(std::all_of(rig.out.begin(), rig.out.end(), [](std::int16_t v) { return v == 0; }));
    EXPECT_EQ(rig.mixer->seen_reset, 1u);
    EXPECT_FALSE(rig.mixer->jitter[0].playing);
    EXPECT_EQ(rig.mixer->limiter.gain(), 1.0);
}

TEST(VoiceMixer, OverloadIsCountedOncePerBlockAndLimited) {
    Rig rig;
    rig.play(0);
    rig.play(1);
    rig.push(0, constant(30000), 3);
    rig.push(1, constant(30000), 3);
    for (std::uint64_t b = 1; b <= 3; ++b) {
        rig.mix();
        EXPECT_EQ(rig.limited(), b);
    }
    rig.mix();  // sources gone; the drained tail is not counted again
    EXPECT_EQ(rig.limited(), 3u);
    for (std::size_t k = 0; k < rig.stream.size(); ++k) ASSERT_LE(std::abs(rig.stream[k]), kLimiterCeiling) << k;
    // Sustained 60000 leaves the limiter at 30720 / 60000.
    EXPECT_EQ(rig.stream[2 * N + 100], 30720);
}

TEST(VoiceMixer, OverloadCountStartsAboveTheCeiling) {
    struct Case {
        std::int16_t sample;
        std::uint64_t volume;
        std::uint64_t expected;
    };
    const Case cases[] = {{30720, 100, 0}, {30721, 100, 1}, {-30721, 100, 1}, {-30720, 100, 0}, {15360, 200, 0}, {15361, 200, 1}};
    for (const Case& c : cases) {
        Rig rig;
        rig.play(0, c.volume);
        rig.push(0, constant(c.sample), 3);
        rig.mix();
        EXPECT_EQ(rig.limited(), c.expected) << c.sample << " at " << c.volume;
    }
}

TEST(VoiceMixer, SlotCountsFoldIntoTheSetOnce) {
    Rig rig;
    rig.play(0);
    rig.push(0, constant(100), 8);  // the first read trims two blocks
    rig.mix();
    EXPECT_EQ(read_count(rig.slot(0).counters->queue_trims), 2u);
    EXPECT_EQ(read_count(rig.set->counters->remote_trims), 2u);
    for (int b = 0; b < 5; ++b) ASSERT_TRUE(rig.mix());
    rig.mix();  // underrun
    rig.mix();  // priming again: no new gap
    EXPECT_EQ(read_count(rig.slot(0).counters->playback_gaps), 1u);
    EXPECT_EQ(read_count(rig.set->counters->remote_gaps), 1u);
    EXPECT_EQ(read_count(rig.set->counters->remote_trims), 2u);
    EXPECT_EQ(read_count(rig.set->counters->playback_gaps), 0u) << "the set's own gaps are the direct queue's";
}

// The first speech block sets the speech level to its RMS exactly, full-scale blocks included,
// whose pairs of squares reach 2^31.
TEST(VoiceLeveling, TheSpeechLevelIsTheExactRmsOfABlock) {
    struct Case {
        const char* name;
        std::function<std::int16_t(std::size_t)> sample;
        double rms;
    };
    const Case cases[] = {
        {"all -32768", [](std::size_t) { return std::int16_t{-32768}; }, 32768.0},
        {"full-scale square", [](std::size_t k) { return std::int16_t(k % 2 == 0 ? 32767 : -32768); },
         std::sqrt((32767.0 * 32767.0 + 32768.0 * 32768.0) / 2.0)},
        {"one loud sample in 480", [](std::size_t k) { return std::int16_t(k == 17 ? -32768 : 0); },
         std::sqrt(32768.0 * 32768.0 / 480.0)},
        {"ramp", [](std::size_t k) { return static_cast<std::int16_t>(static_cast<int>(k) * 136 - 32768); }, 0.0},
    };
    for (const Case& c : cases) {
        PcmFrame block;
        double squares = 0;
        for (std::size_t k = 0; k < block.size(); ++k) {
            block[k] = c.sample(k);
            squares += static_cast<double>(block[k]) * block[k];
        }
        const double rms = c.rms != 0.0 ? c.rms : std::sqrt(squares / 480.0);
        LevelState state;
        level_block(state, block);
        EXPECT_EQ(state.speech_level, rms) << c.name;
    }
}

// Independent values: speech blocks n >= 20 at a steady RMS of 1150 (target 2.0) give
// 2 - 0.99^(n - 19); the loud phase (RMS 4600) after 40 such blocks was computed separately.
TEST(VoiceLeveling, GainPathForSteadyThenLoudSpeech) {
    LevelState state;
    const PcmFrame steady = constant(1150);
    for (int n = 1; n <= 40; ++n) {
        const double gain = level_block(state, steady);
        const double expected = n <= 19 ? 1.0 : 2.0 - std::pow(0.99, n - 19);
        ASSERT_NEAR(gain, expected, 1e-12) << "speech block " << n;
        ASSERT_EQ(state.speech_level, 1150.0);
    }
    EXPECT_DOUBLE_EQ(state.level_gain, 1.1902721317787412);

    struct Step {
        int block;
        double speech_level;
        double gain;
    };
    const Step loud[] = {
        {1, 1253.5, 1.1967180343141648},  // target 1.835: still below it, rising 1 %
        {7, 1812.4591855051015, 1.2121508149613212},
        {8, 1896.0854099399485, 1.2121595620625663},
        {9, 1977.20284764175, 1.1999345470594773},  // the target has passed under the gain: falls 25 %
        {13, 2278.0565389287667, 1.0972260504451328},
        {14, 2347.7148427609036, 1.0729195378338496},  // speech level past 2300: target 1.0
        {20, 2723.909516902722, 1.0129781111037295},
    };
    const PcmFrame loud_block = constant(4600);
    int done = 0;
    for (const Step& step : loud) {
        double gain = 0;
        while (done < step.block) {
            gain = level_block(state, loud_block);
            ++done;
        }
        EXPECT_NEAR(state.speech_level, step.speech_level, 1e-9) << "loud block " << step.block;
        EXPECT_NEAR(state.speech_level, 4600.0 - 3450.0 * std::pow(0.97, step.block), 1e-9);
        EXPECT_NEAR(gain, step.gain, 1e-12) << "loud block " << step.block;
    }
    // With the target at 1.0 the distance to it shrinks by a quarter per block.
    const double before = state.level_gain;
    const double after = level_block(state, loud_block);
    EXPECT_NEAR(after - 1.0, 0.75 * (before - 1.0), 1e-12);
}

TEST(VoiceLeveling, SpeechThresholdIsAnRmsOf200) {
    struct Case {
        std::int16_t sample;
        bool speech;
    };
    const Case cases[] = {{200, true}, {-200, true}, {199, false}, {0, false}};
    for (const Case& c : cases) {
        LevelState state;
        level_block(state, constant(c.sample));
        EXPECT_EQ(state.speech_blocks, c.speech ? 1 : 0) << c.sample;
        EXPECT_EQ(state.quiet_blocks, c.speech ? 0 : 1) << c.sample;
    }
    // A mixed block: RMS of a 300/-300 square is 300.
    PcmFrame square;
    for (std::size_t k = 0; k < N; ++k) square[k] = k % 2 == 0 ? 300 : -300;
    LevelState state;
    level_block(state, square);
    EXPECT_EQ(state.speech_level, 300.0);
    // Full negative scale: two squares of -32768 add up to 2^31.
    LevelState full;
    level_block(full, constant(-32768));
    EXPECT_EQ(full.speech_level, 32768.0);
}

TEST(VoiceLeveling, QuietBlocksHoldTheGainFor49BlocksThenRelease) {
    LevelState state;
    for (int n = 0; n < 40; ++n) level_block(state, constant(1150));
    const double held = state.level_gain;
    ASSERT_GT(held, 1.1);

    const PcmFrame quiet = constant(150);
    for (int n = 1; n <= 49; ++n) {
        ASSERT_EQ(level_block(state, quiet), held) << "quiet block " << n;
        ASSERT_EQ(state.speech_blocks, 40);
    }
    EXPECT_EQ(level_block(state, quiet), held + (1.0 - held) * 0.02);
    EXPECT_EQ(state.speech_blocks, 0);
    const double fiftieth = state.level_gain;
    EXPECT_EQ(level_block(state, quiet), fiftieth + (1.0 - fiftieth) * 0.02);

    // Speech after the release starts a new level measurement.
    level_block(state, constant(500));
    EXPECT_EQ(state.speech_level, 500.0);
    EXPECT_EQ(state.speech_blocks, 1);
    EXPECT_EQ(state.quiet_blocks, 0);
}

TEST(VoiceLeveling, MixerRampsToTheLevelingGainAndDropsItWhenTurnedOff) {
    Rig rig;
    rig.set->mix_settings.store(kMixSettingsLeveling);  // leveling on, master 1.0
    rig.play(0);
    rig.push(0, constant(1150), 3);
    for (int b = 0; b < 23; ++b) {
        rig.mix();
        rig.push(0, constant(1150));
    }
    // Block b carries speech block b + 1: blocks 0..18 at unity, then 1.0 -> 1.01 -> 1.0199.
    for (std::size_t k = 0; k < N; ++k) {
        ASSERT_EQ(rig.raw(18, k), 1150) << k;
        ASSERT_EQ(rig.raw(19, k), ramped(1150, 1.0, 1.01, k)) << k;
        ASSERT_EQ(rig.raw(20, k), ramped(1150, 1.01, 1.0199, k)) << k;
    }
    EXPECT_EQ(rig.raw(20, 479), 1173);  // 1150 * 1.0199 = 1172.885

    const double reached = rig.mixer->slot_gain[0];
    rig.set->mix_settings.store(0);
    rig.mix();
    rig.push(0, constant(1150));
    rig.mix();
    EXPECT_EQ(rig.mixer->slot_gain[0], 1.0);
    EXPECT_EQ(rig.mixer->leveling[0].speech_blocks, 0);
    EXPECT_EQ(rig.mixer->leveling[0].level_gain, 1.0);
    for (std::size_t k = 0; k < N; ++k) ASSERT_EQ(rig.raw(23, k), ramped(1150, reached, 1.0, k)) << k;
}

TEST(VoiceMixer, AllocationCounterSeesAllocations) {
    std::size_t seen = 0;
    {
        AllocationCounter counter;
        auto* probe = new int(7);
        seen = counter.count();
        delete probe;
    }
    EXPECT_EQ(seen, 1u) << "the counting operator new is not in use";
}

TEST(VoiceMixer, BlocksDoNotAllocate) {
    Rig rig;
    rig.set->mix_settings.store(100 * 4 + 2 + 1);  // master 4.0, leveling on: overloads the limiter
    std::vector<PcmFrame> blocks(8);
    for (std::size_t s = 0; s < blocks.size(); ++s)
        for (std::size_t k = 0; k < N; ++k)
            blocks[s][k] = static_cast<std::int16_t>(std::lround(3000.0 * std::sin(0.01 * (s + 1) * k)));
    for (std::size_t s = 0; s < kPlaybackSlots; ++s) {
        rig.play(s, 60 + 20 * s);
        rig.push(s, blocks[s], 3);
    }
    rig.push_direct(blocks[7], 3);

    std::size_t allocations = 0;
    for (int b = 0; b < 60; ++b) {
        if (b == 20) rig.slot(2).volume.store(kVolumeMutedBit | 100);
        if (b == 30) rig.play(4, 100, kPlayingSecondTenure);
        if (b == 40) clear_playback_set(*rig.set);
        for (std::size_t s = 0; s < kPlaybackSlots; ++s) rig.push(s, blocks[s]);
        rig.push_direct(blocks[7]);
        AllocationCounter counter;
        mix_remote_audio(*rig.mixer, *rig.set, rig.out);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(rig.limited(), 0u) << "the limiter's search path ran";
}

}  // namespace
}  // namespace yurn
