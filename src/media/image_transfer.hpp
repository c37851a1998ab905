#pragma once
// The image threads' work: posting an image message to a Yurn and fetching a chat image, both
// with the access token the job was queued with. Each job ends in exactly one ImageJobResult.
//
//     ImageQueues::start(options, origin, events, image_service_request);
//
// The service's image routes:
//   POST /v1/yurns/{yurn}/images           {"client_message_id","caption","width","height","png"}
//                                          (png in standard base64): 201 or, for a client message
//                                          id it has already seen, 200 {"image_id","message"}
//   GET  /v1/yurns/{yurn}/images/{image}   ?size=thumbnail or ?size=full: the PNG (image/png)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/api_messages.hpp"
#include "service/http_client.hpp"
#include "service/image_queue.hpp"
#include "service/service_url.hpp"

namespace yurn {

// Chat images travel as PNG of at most this many bytes, either way.
inline constexpr std::size_t kChatImageByteLimit = 5u * 1024 * 1024;
// The widest or tallest picture a download may announce: twice the prepared images' side, so a
// decoded chat image stays within 64 MiB of pixels.
inline constexpr std::uint32_t kChatImageSideLimit = 4096;
// A 5 MiB upload takes a while on a slow line; a download is at most that size as well. Both are
// bounded, so a stalled peer frees the image thread.
inline constexpr std::chrono::milliseconds kImageConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kImageUploadTimeout{60'000};
inline constexpr std::chrono::milliseconds kImageDownloadTimeout{30'000};

inline constexpr std::string_view kImageSendFailedText =
    "The image could not be sent. Check your connection and try again.";
inline constexpr std::string_view kImageSendRefusedText = "The service did not accept the image.";
inline constexpr std::string_view kImageSendTooLargeText = "The image is too large to send.";
inline constexpr std::string_view kImageLoadFailedText = "The image could not be loaded.";
inline constexpr std::string_view kImageMissingText = "The image is no longer available.";
inline constexpr std::string_view kImageLoadTooLargeText = "The image is larger than 5 MiB and was not loaded.";
inline constexpr std::string_view kImageNotPngText = "The image is not a valid PNG picture.";
inline constexpr std::string_view kImageTooWideText = "The image is too large to show.";

// Width and height from a PNG's signature and IHDR chunk, checked before anything is decoded.
struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const PngSize&) const = default;
};

// Nothing unless `bytes` starts with the PNG signature and an IHDR chunk of 13 bytes whose sides
// are 1 to 2^31 - 1 pixels.
std::optional<PngSize> read_png_size(std::string_view bytes);

// A thumbnail stays in memory while it is cached, up to 128 of them: one that arrives with little
// or no compression (more than 2 bytes a pixel) is written again by our PNG writer, pixel for
// pixel, when that is smaller. Anything else comes back as it is.
std::string compact_thumbnail(std::string png, PngSize size);

// The body of both image threads: one job, done with the entry's token (see the routes above).
ImageJobResult image_service_request(HttpClient& client, const ServiceUrl& origin, const ImageQueueEntry& entry);

}  // namespace yurn
