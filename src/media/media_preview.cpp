#include "media/media_preview.hpp"

#include <utility>

#include "toolkit/frames.hpp"

namespace yurn {
namespace {

// Delays this short are files that mean "as fast as you can"; browsers slow them down alike.
constexpr int min_frame_delay_ms = 20;

}  // namespace

Result<MediaPreview> decode_media_preview(std::string_view bytes) {
    const ui::FrameLimits limits{max_preview_download_bytes, max_preview_frames, max_preview_frame_pixels,
                                 max_preview_decoded_bytes};
    Result<std::vector<ui::DecodedFrame>> decoded =
        ui::decode_frames(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), limits);
    if (!decoded) return fail(decoded.error());
    MediaPreview preview;
    std::chrono::milliseconds end{0};
    for (ui::DecodedFrame& frame : *decoded) {
        end += frame.delay_ms < min_frame_delay_ms ? default_frame_delay : std::chrono::milliseconds(frame.delay_ms);
        MediaPreview::Frame out;
        out.width = static_cast<std::uint32_t>(frame.image.width);
        out.height = static_cast<std::uint32_t>(frame.image.height);
        out.rgba = std::move(frame.image.pixels);
        out.display_time = end;
        preview.total_bytes += out.rgba.size();
        preview.frames.push_back(std::move(out));
    }
    preview.total_time = end;
    return preview;
}

}  // namespace yurn
