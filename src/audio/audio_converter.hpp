#pragma once
// Conversion of 10 ms blocks of mono 16-bit audio between a device's sample rate and the voice
// pipeline's 48 kHz.
//
// Each voice stream owns one converter: the microphone converts from the device rate to 48000 Hz,
// the output from 48000 Hz to the device rate. Equal rates pass blocks through untouched; other
// pairs drive one resampler that serves every block of the stream, in stream order. A converter
// is built (and tried out once on a block of silence) before its stream exists, then moved into
// the stream's callback state and used only on that stream's thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "util/result.hpp"

namespace yurn {

// The rates a converter accepts on either side. All are multiples of 100, so a 10 ms block is a
// whole number of samples.
inline constexpr std::array<std::uint32_t, 9> kConverterRates = {
    8000, 12000, 16000, 24000, 32000, 44100, 48000, 88200, 96000};

bool is_converter_rate(std::uint32_t rate);

// Samples in one 10 ms block at the rate.
constexpr std::size_t samples_per_block(std::uint32_t rate) { return rate / 100; }

// The resampling engine behind a converter. The default one is made by new_audio_converter; tests
// and other engines may supply their own through the factory overload.
class BlockResampler {
public:
    virtual ~BlockResampler() = default;
    // Converts one 10 ms block (`in` holds exactly from_rate/100 samples) into `out`, which has
    // room for exactly to_rate/100 samples. Returns the number of samples written, negative on
    // failure. Called on a real-time thread: must not allocate, lock or wait.
    virtual int resample(std::span<const std::int16_t> in, std::span<std::int16_t> out) = 0;
};

// Makes the engine for a pair of different accepted rates; nullptr when it cannot be made.
using ResamplerFactory =
    std::function<std::unique_ptr<BlockResampler>(std::uint32_t from_rate, std::uint32_t to_rate)>;

class AudioConverter {
public:
    AudioConverter(AudioConverter&&) noexcept;
    AudioConverter& operator=(AudioConverter&&) noexcept;
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;
    ~AudioConverter();

    std::uint32_t from_rate() const { return from_rate_; }
    std::uint32_t to_rate() const { return to_rate_; }
    // True exactly when the rates differ.
    bool resampling() const { return resampler_ != nullptr; }
    std::size_t input_samples() const { return samples_per_block(from_rate_); }
    std::size_t output_samples() const { return samples_per_block(to_rate_); }

    // Converts one 10 ms block of exactly input_samples() samples. The result holds exactly
    // output_samples() samples and stays valid until the next call on this converter (in
    // pass-through mode it is the block itself); the caller copies it out. Nothing on a block of
    // any other size or when the engine does not deliver a whole block; the converter is left
    // as it is and the next block may be converted. Allocates nothing.
    std::optional<std::span<const std::int16_t>> convert_block(std::span<const std::int16_t> block);

private:
    friend Result<AudioConverter> new_audio_converter(std::uint32_t, std::uint32_t,
                                                      const ResamplerFactory&);
    AudioConverter(std::uint32_t from_rate, std::uint32_t to_rate,
                   std::unique_ptr<BlockResampler> resampler);

    // Null in pass-through mode.
    std::unique_ptr<BlockResampler> resampler_;
    // One block at to_rate; the engine's output, empty in pass-through mode.
    std::unique_ptr<std::int16_t[]> output_;
    std::uint32_t from_rate_;
    std::uint32_t to_rate_;
};

// Builds a converter on the WebRTC library's resampler, or returns "Unsupported device sample
// rate" (a rate outside kConverterRates) or "Audio converter initialization failed" (the engine
// cannot be made or does not turn a block of silence into a whole block). The trial block is the
// first block the engine sees; the stream's first real block follows it.
Result<AudioConverter> new_audio_converter(std::uint32_t from_rate, std::uint32_t to_rate);
// The same on an engine of the factory's making; the factory is not called for equal rates.
Result<AudioConverter> new_audio_converter(std::uint32_t from_rate, std::uint32_t to_rate,
                                           const ResamplerFactory& factory);

}  // namespace yurn
