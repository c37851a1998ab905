#include "audio/audio_converter.hpp"

#include <algorithm>
#include <utility>
#include <vector>

// Built with DCHECK_ALWAYS_ON so that the library's classes have the layout it was compiled with.
#include "common_audio/resampler/include/push_resampler.h"

namespace yurn {
namespace {

constexpr bool all_rates_whole_blocks() {
    for (std::uint32_t rate : kConverterRates) {
        if (rate % 100 != 0) return false;
    }
    return true;
}
static_assert(all_rates_whole_blocks(), "every accepted rate must give whole 10 ms blocks");

// The WebRTC library's sinc resampler for one channel. Its first block allocates an internal
// buffer, which the trial block of new_audio_converter takes care of before the stream runs.
class WebRtcResampler final : public BlockResampler {
public:
    bool initialize(std::uint32_t from_rate, std::uint32_t to_rate) {
        return resampler_.InitializeIfNeeded(static_cast<int>(from_rate), static_cast<int>(to_rate), 1) == 0;
    }

    int resample(std::span<const std::int16_t> in, std::span<std::int16_t> out) override {
        return resampler_.Resample(in.data(), in.size(), out.data(), out.size());
    }

private:
    webrtc::PushResampler<std::int16_t> resampler_;
};

std::unique_ptr<BlockResampler> make_webrtc_resampler(std::uint32_t from_rate, std::uint32_t to_rate) {
    auto resampler = std::make_unique<WebRtcResampler>();
    if (!resampler->initialize(from_rate, to_rate)) return nullptr;
    return resampler;
}

}  // namespace

bool is_converter_rate(std::uint32_t rate) {
    return std::find(kConverterRates.begin(), kConverterRates.end(), rate) != kConverterRates.end();
}

AudioConverter::AudioConverter(std::uint32_t from_rate, std::uint32_t to_rate,
                               std::unique_ptr<BlockResampler> resampler)
    : resampler_(std::move(resampler)), from_rate_(from_rate), to_rate_(to_rate) {
    if (resampler_) output_ = std::make_unique<std::int16_t[]>(samples_per_block(to_rate_));
}

// A moved-from converter takes no blocks at all rather than passing them through unconverted.
AudioConverter::AudioConverter(AudioConverter&& other) noexcept
    : resampler_(std::move(other.resampler_)),
      output_(std::move(other.output_)),
      from_rate_(std::exchange(other.from_rate_, 0)),
      to_rate_(std::exchange(other.to_rate_, 0)) {}

AudioConverter& AudioConverter::operator=(AudioConverter&& other) noexcept {
    if (this != &other) {
        resampler_ = std::move(other.resampler_);
        output_ = std::move(other.output_);
        from_rate_ = std::exchange(other.from_rate_, 0);
        to_rate_ = std::exchange(other.to_rate_, 0);
    }
    return *this;
}

AudioConverter::~AudioConverter() = default;

std::optional<std::span<const std::int16_t>> AudioConverter::convert_block(
    std::span<const std::int16_t> block) {
    // The library checks the block size with a hard assertion; a wrong size must never reach it.
    if (block.empty() || block.size() != input_samples()) return std::nullopt;
    if (!resampler_) return block;
    const std::span<std::int16_t> out(output_.get(), output_samples());
    const int written = resampler_->resample(block, out);
    if (written < 0 || static_cast<std::size_t>(written) != out.size()) return std::nullopt;
    return std::span<const std::int16_t>(out);
}

Result<AudioConverter> new_audio_converter(std::uint32_t from_rate, std::uint32_t to_rate,
                                           const ResamplerFactory& factory) {
    if (!is_converter_rate(from_rate) || !is_converter_rate(to_rate)) {
        return fail("Unsupported device sample rate");
    }
    if (from_rate == to_rate) return AudioConverter(from_rate, to_rate, nullptr);

    std::unique_ptr<BlockResampler> engine = factory ? factory(from_rate, to_rate) : nullptr;
    if (!engine) return fail("Audio converter initialization failed");
    AudioConverter converter(from_rate, to_rate, std::move(engine));

    // The trial is the engine's first block; it is not reset afterwards.
    const std::vector<std::int16_t> silence(samples_per_block(from_rate), 0);
    if (!converter.convert_block(silence)) return fail("Audio converter initialization failed");
    return converter;
}

Result<AudioConverter> new_audio_converter(std::uint32_t from_rate, std::uint32_t to_rate) {
    return new_audio_converter(from_rate, to_rate, make_webrtc_resampler);
}

}  // namespace yurn
