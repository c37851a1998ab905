// Feeds arbitrary bytes to the GIF reader. Whatever it reads must be whole frames of its canvas
// within the limits; anything else must be a failure sentence.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "toolkit/gif_frames.hpp"

namespace {

// Small limits, so that the fuzzer spends its time in the reader rather than in big frames.
constexpr yurn::ui::FrameLimits limits{1 << 20, 64, 256 * 256, 8 << 20};

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto frames = yurn::ui::decode_gif_frames(data, size, limits);
    if (!frames) {
        if (frames.error().empty()) broken("a failure without a sentence");
        return 0;
    }
    if (frames->empty() || frames->size() > limits.max_frames) broken("a frame count outside the limits");
    std::uint64_t bytes = 0;
    for (const yurn::ui::DecodedFrame& frame : *frames) {
        const auto& image = frame.image;
        if (image.width <= 0 || image.height <= 0 || image.width != frames->front().image.width ||
            image.height != frames->front().image.height)
            broken("frames of different canvases");
        if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
            broken("a frame whose pixels do not fill its canvas");
        bytes += image.pixels.size();
    }
    if (bytes > limits.max_decoded_bytes) broken("more decoded bytes than the limit");
    return 0;
}
