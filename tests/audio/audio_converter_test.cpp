#include "audio/audio_converter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace yurn {
namespace {

// Samples in one 10 ms block at each accepted rate, worked out by hand.
struct RateBlock {
    std::uint32_t rate;
    std::size_t samples;
};
constexpr RateBlock kBlocks[] = {
    {8000, 80},   {12000, 120}, {16000, 160}, {24000, 240}, {32000, 320},
    {44100, 441}, {48000, 480}, {88200, 882}, {96000, 960},
};

std::vector<std::int16_t> sine_block(std::uint32_t rate, std::size_t samples, std::size_t first_sample,
                                     double hz, double amplitude) {
    std::vector<std::int16_t> block(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(first_sample + i) / rate;
        block[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * t)));
    }
    return block;
}

AudioConverter make_converter(std::uint32_t from, std::uint32_t to) {
    auto converter = new_audio_converter(from, to);
    if (!converter.ok()) ADD_FAILURE() << from << " -> " << to << ": " << converter.error();
    return std::move(converter).value();
}

// ---------------------------------------------------------------------------------------------
// The library's resampler.

TEST(AudioConverter, EveryPairOfAcceptedRatesGivesWholeBlocksOfTheTargetRate) {
    for (const RateBlock& from : kBlocks) {
        for (const RateBlock& to : kBlocks) {
            SCOPED_TRACE(std::to_string(from.rate) + " -> " + std::to_string(to.rate));
            AudioConverter converter = make_converter(from.rate, to.rate);
            EXPECT_EQ(converter.resampling(), from.rate != to.rate);
            EXPECT_EQ(converter.input_samples(), from.samples);
            EXPECT_EQ(converter.output_samples(), to.samples);
            for (std::size_t n = 0; n < 3; ++n) {
                const auto block = sine_block(from.rate, from.samples, n * from.samples, 440.0, 8000.0);
                const auto out = converter.convert_block(block);
                ASSERT_TRUE(out.has_value());
                EXPECT_EQ(out->size(), to.samples);
            }
        }
    }
}

TEST(AudioConverter, EqualRatesPassBlocksThroughBitExact) {
    for (const RateBlock& side : kBlocks) {
        SCOPED_TRACE(side.rate);
        AudioConverter converter = make_converter(side.rate, side.rate);
        ASSERT_FALSE(converter.resampling());
        for (int n = 0; n < 3; ++n) {
            std::vector<std::int16_t> block(side.samples);
            for (std::size_t i = 0; i < block.size(); ++i) {
                block[i] = static_cast<std::int16_t>((i * 7919 + static_cast<std::size_t>(n) * 104729) % 65536 - 32768);
            }
            block.front() = -32768;
            block.back() = 32767;
            const auto out = converter.convert_block(block);
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ(std::vector<std::int16_t>(out->begin(), out->end()), block);
        }
    }
}

TEST(AudioConverter, SilenceStaysSilence) {
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
        {44100, 48000}, {48000, 44100}, {48000, 8000}, {8000, 48000}, {96000, 48000}, {48000, 88200}};
    for (const auto& [from, to] : pairs) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        AudioConverter converter = make_converter(from, to);
        const std::vector<std::int16_t> silence(samples_per_block(from), 0);
        for (int n = 0; n < 50; ++n) {
            const auto out = converter.convert_block(silence);
            ASSERT_TRUE(out.has_value());
            for (std::int16_t sample : *out) ASSERT_EQ(sample, 0) << "block " << n;
        }
    }
}

// A 1 kHz tone must come out as a 1 kHz tone of the same strength at the target rate: this fails
// when the rates reach the engine wrong or blocks are taken out of order.
TEST(AudioConverter, ToneKeepsItsFrequencyAndLevelAcrossTheConversion) {
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{44100, 48000}, {48000, 8000}, {16000, 48000}};
    constexpr double kHz = 1000.0;
    constexpr double kAmplitude = 10000.0;
    for (const auto& [from, to] : pairs) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        AudioConverter converter = make_converter(from, to);
        std::vector<double> steady;
        for (std::size_t n = 0; n < 20; ++n) {
            const auto block = sine_block(from, samples_per_block(from), n * samples_per_block(from), kHz, kAmplitude);
            const auto out = converter.convert_block(block);
            ASSERT_TRUE(out.has_value());
            if (n >= 10) steady.insert(steady.end(), out->begin(), out->end());  // past the filter delay
        }
        // Ten blocks are a whole number of 1 kHz periods at every accepted rate of a multiple of 1 kHz.
        double in_phase = 0.0;
        double quadrature = 0.0;
        const double w = 2.0 * std::numbers::pi * kHz / to;
        for (std::size_t i = 0; i < steady.size(); ++i) {
            in_phase += steady[i] * std::sin(w * static_cast<double>(i));
            quadrature += steady[i] * std::cos(w * static_cast<double>(i));
        }
        in_phase *= 2.0 / static_cast<double>(steady.size());
        quadrature *= 2.0 / static_cast<double>(steady.size());
        EXPECT_NEAR(std::hypot(in_phase, quadrature), kAmplitude, 0.03 * kAmplitude);
        double residual = 0.0;
        for (std::size_t i = 0; i < steady.size(); ++i) {
            const double fit = in_phase * std::sin(w * static_cast<double>(i)) + quadrature * std::cos(w * static_cast<double>(i));
            residual += (steady[i] - fit) * (steady[i] - fit);
        }
        const double residual_rms = std::sqrt(residual / static_cast<double>(steady.size()));
        EXPECT_LT(residual_rms, 0.02 * kAmplitude / std::numbers::sqrt2);
    }
}

TEST(AudioConverter, RatesOutsideTheListAreRefused) {
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
        {22050, 48000}, {48000, 192000}, {0, 48000},     {48000, 0},
        {44000, 48000}, {48000, 11025},  {192000, 192000}, {22050, 22050},
    };
    for (const auto& [from, to] : pairs) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        const auto converter = new_audio_converter(from, to);
        ASSERT_FALSE(converter.ok());
        EXPECT_EQ(converter.error(), "Unsupported device sample rate");
    }
}

// The library asserts on a block of the wrong size, so these would abort the process if they
// reached it.
TEST(AudioConverter, BlocksOfAnyOtherSizeAreRefused) {
    AudioConverter resampling = make_converter(44100, 48000);
    AudioConverter passing = make_converter(48000, 48000);
    for (std::size_t size : {0, 1, 440, 442, 480, 882}) {
        SCOPED_TRACE(size);
        const std::vector<std::int16_t> block(size, 100);
        EXPECT_FALSE(resampling.convert_block(block).has_value());
        if (size != 480) {
            EXPECT_FALSE(passing.convert_block(block).has_value());
        }
    }
    EXPECT_FALSE(passing.convert_block(std::vector<std::int16_t>(479, 1)).has_value());
    EXPECT_FALSE(passing.convert_block(std::vector<std::int16_t>(960, 1)).has_value());
    // A refused block leaves the converter working.
    EXPECT_TRUE(resampling.convert_block(std::vector<std::int16_t>(441, 0)).has_value());
}

TEST(AudioConverter, MovedFromConverterTakesNoBlocks) {
    AudioConverter first = make_converter(44100, 48000);
    AudioConverter second = std::move(first);
    EXPECT_TRUE(second.convert_block(std::vector<std::int16_t>(441, 0)).has_value());
    EXPECT_FALSE(first.convert_block(std::vector<std::int16_t>(441, 0)).has_value());  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(first.convert_block({}).has_value());                                 // NOLINT(bugprone-use-after-move)
}

// ---------------------------------------------------------------------------------------------
// A scripted engine shows the trial block and the run-time failures.

enum class Reply { Whole, Short, Long, Error };

struct EngineLog {
    std::vector<std::size_t> input_sizes;
    std::vector<bool> input_silent;
    bool released = false;
    int made = 0;
};

class ScriptedResampler final : public BlockResampler {
public:
    ScriptedResampler(EngineLog& log, std::vector<Reply> replies) : log_(log), replies_(std::move(replies)) {}
    ~ScriptedResampler() override { log_.released = true; }

    int resample(std::span<const std::int16_t> in, std::span<std::int16_t> out) override {
        const std::size_t call = log_.input_sizes.size();
        log_.input_sizes.push_back(in.size());
        bool silent = true;
        for (std::int16_t sample : in) silent = silent && sample == 0;
        log_.input_silent.push_back(silent);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(call * 1000 + i);
        const int whole = static_cast<int>(out.size());
        switch (call < replies_.size() ? replies_[call] : Reply::Whole) {
        case Reply::Whole: return whole;
        case Reply::Short: return whole - 1;
        case Reply::Long: return whole + 1;
        case Reply::Error: return -1;
        }
        return -1;
    }

private:
    EngineLog& log_;
    std::vector<Reply> replies_;
};

ResamplerFactory scripted(EngineLog& log, std::vector<Reply> replies) {
    return [&log, replies](std::uint32_t, std::uint32_t) -> std::unique_ptr<BlockResampler> {
        ++log.made;
        return std::make_unique<ScriptedResampler>(log, replies);
    };
}

TEST(AudioConverterTrial, FirstBlockTheEngineSeesIsOneBlockOfSilence) {
    EngineLog log;
    auto converter = new_audio_converter(44100, 48000, scripted(log, {}));
    ASSERT_TRUE(converter.ok());
    ASSERT_EQ(log.input_sizes.size(), 1u);
    EXPECT_EQ(log.input_sizes[0], 441u);
    EXPECT_TRUE(log.input_silent[0]);
    EXPECT_FALSE(log.released);

    // The engine is not reset after the trial: the stream's first block is its second.
    const std::vector<std::int16_t> block(441, 5);
    const auto out = converter->convert_block(block);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(log.made, 1);
    EXPECT_EQ(log.input_sizes.size(), 2u);
    EXPECT_EQ((*out)[0], 1000);
    EXPECT_EQ((*out)[479], 1479);
}

TEST(AudioConverterTrial, TrialThatDoesNotGiveAWholeBlockFailsAndReleasesTheEngine) {
    for (Reply reply : {Reply::Short, Reply::Long, Reply::Error}) {
        SCOPED_TRACE(static_cast<int>(reply));
        EngineLog log;
        const auto converter = new_audio_converter(48000, 8000, scripted(log, {reply}));
        ASSERT_FALSE(converter.ok());
        EXPECT_EQ(converter.error(), "Audio converter initialization failed");
        EXPECT_EQ(log.input_sizes.size(), 1u);
        EXPECT_TRUE(log.released);
    }
}

TEST(AudioConverterTrial, EngineThatCannotBeMadeFails) {
    const auto converter = new_audio_converter(
        16000, 48000, [](std::uint32_t, std::uint32_t) -> std::unique_ptr<BlockResampler> { return nullptr; });
    ASSERT_FALSE(converter.ok());
    EXPECT_EQ(converter.error(), "Audio converter initialization failed");
}

TEST(AudioConverterTrial, EqualRatesMakeNoEngine) {
    EngineLog log;
    auto converter = new_audio_converter(48000, 48000, scripted(log, {}));
    ASSERT_TRUE(converter.ok());
    EXPECT_FALSE(converter->resampling());
    EXPECT_EQ(log.made, 0);
}

TEST(AudioConverterTrial, RateCheckComesBeforeTheEngine) {
    EngineLog log;
    const auto converter = new_audio_converter(22050, 48000, scripted(log, {}));
    ASSERT_FALSE(converter.ok());
    EXPECT_EQ(converter.error(), "Unsupported device sample rate");
    EXPECT_EQ(log.made, 0);
}

TEST(AudioConverterRunTime, ShortBlockIsAFailureAndTheConverterCarriesOn) {
    EngineLog log;
    auto converter =
        new_audio_converter(48000, 44100, scripted(log, {Reply::Whole, Reply::Whole, Reply::Short, Reply::Error}));
    ASSERT_TRUE(converter.ok());
    const std::vector<std::int16_t> block(480, 3);
    EXPECT_TRUE(converter->convert_block(block).has_value());
    EXPECT_FALSE(converter->convert_block(block).has_value());
    EXPECT_FALSE(converter->convert_block(block).has_value());
    const auto after = converter->convert_block(block);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->size(), 441u);
    EXPECT_EQ((*after)[0], 4000);  // the same engine, on its fifth block
    EXPECT_FALSE(log.released);
}

TEST(AudioConverterRunTime, WrongSizedBlockNeverReachesTheEngine) {
    EngineLog log;
    auto converter = new_audio_converter(8000, 48000, scripted(log, {}));
    ASSERT_TRUE(converter.ok());
    EXPECT_FALSE(converter->convert_block({}).has_value());
    EXPECT_FALSE(converter->convert_block(std::vector<std::int16_t>(79, 1)).has_value());
    EXPECT_FALSE(converter->convert_block(std::vector<std::int16_t>(81, 1)).has_value());
    EXPECT_EQ(log.input_sizes.size(), 1u);  // only the trial
}

TEST(AudioConverterRunTime, ReleasingTheConverterReleasesTheEngine) {
    EngineLog log;
    {
        auto converter = new_audio_converter(24000, 48000, scripted(log, {}));
        ASSERT_TRUE(converter.ok());
        AudioConverter moved = std::move(converter).value();
        EXPECT_FALSE(log.released);
    }
    EXPECT_TRUE(log.released);
}

}  // namespace
}  // namespace yurn
