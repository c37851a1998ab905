#include "media/image_transfer.hpp"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "media/image_preparation.hpp"
#include "service/yurn_paths.hpp"
#include "util/base64.hpp"

namespace yurn {
namespace {

constexpr std::array<unsigned char, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

HttpRequest with_token(std::string method, const Url& url, const std::string& token,
                       std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = url.href();
    request.bearer_token = token;
    request.connect_timeout = kImageConnectTimeout;
    request.timeout = timeout;
    return request;
}

ImageJobResult send_outcome(const ImageSend& send, std::optional<std::string_view> failure) {
    std::optional<std::string> text;
    if (failure) text = std::string(*failure);
    return ImageJobResult{ImageSent{send.image_id, std::move(text), send.generation}};
}

ImageJobResult send_image(HttpClient& client, const ServiceUrl& origin, const std::string& token,
                          const ImageSend& send) {
    if (send.image.png.size() > kChatImageByteLimit) return send_outcome(send, kImageSendTooLargeText);
    const auto url = yurn_api_url(origin, send.yurn_id, "images");
    if (!url) return send_outcome(send, kImageSendRefusedText);

    nlohmann::ordered_json body;
    body["client_message_id"] = send.image_id;
    body["caption"] = send.caption;
    body["width"] = send.image.width;
    body["height"] = send.image.height;
    body["png"] = base64_encode(send.image.png);
    HttpRequest request = with_token("POST", *url, token, kImageUploadTimeout);
    request.json_body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

    const HttpResponse response = client.send(request);
    if (response.failure == HttpFailure::NotSent) return send_outcome(send, kImageSendRefusedText);
    // Whether a lost answer's image arrived is unknown; the attachment stays, and sending it again
    // is safe because the service knows its client message id.
    if (response.no_answer()) return send_outcome(send, kImageSendFailedText);
    // The status says it was posted; the message itself arrives through the Yurn's events.
    if (response.status == 200 || response.status == 201) return send_outcome(send, std::nullopt);
    if (response.status == 401) return send_outcome(send, kSignInAgainBeforeSendingImageText);
    if (response.status == 413) return send_outcome(send, kImageSendTooLargeText);
    if (response.status >= 500) return send_outcome(send, kImageSendFailedText);
    return send_outcome(send, kImageSendRefusedText);
}

ImageJobResult load_failed(const ImageLoad& load, std::string_view text) {
    return ImageJobResult{ImageLoadFailed{load.key, load.generation, std::string(text)}};
}

ImageJobResult load_image(HttpClient& client, const ServiceUrl& origin, const std::string& token,
                          const ImageLoad& load) {
    auto url = yurn_api_url(origin, load.key.yurn_id, {"images", load.key.image_id});
    if (!url) return load_failed(load, kImageMissingText);
    url->append_query_pair("size", load.key.full_size ? "full" : "thumbnail");
    HttpRequest request = with_token("GET", *url, token, kImageDownloadTimeout);
    request.body_limit = kChatImageByteLimit;

    HttpResponse response = client.send(request);
    if (response.failure == HttpFailure::BodyTooLarge) return load_failed(load, kImageLoadTooLargeText);
    if (response.status == 401) return load_failed(load, kImageAccessUnavailableText);
    if (response.status == 404) return load_failed(load, kImageMissingText);
    if (!response.answered() || response.status != 200) return load_failed(load, kImageLoadFailedText);

    const auto size = read_png_size(response.body);
    if (!size) return load_failed(load, kImageNotPngText);
    if (size->width > kChatImageSideLimit || size->height > kChatImageSideLimit)
        return load_failed(load, kImageTooWideText);
    std::string png = load.key.full_size ? std::move(response.body) : compact_thumbnail(std::move(response.body), *size);
    return ImageJobResult{ImageLoaded{load.key, load.generation, LoadedImage{std::move(png), size->width, size->height}}};
}

}  // namespace

std::string compact_thumbnail(std::string png, PngSize size) {
    constexpr std::uint64_t kLooseBytesPerPixel = 2;
    if (png.size() <= std::uint64_t{size.width} * size.height * kLooseBytesPerPixel) return png;
    auto packed = repack_png(png);
    if (!packed || packed->size() >= png.size()) return png;
    return std::move(*packed);
}

std::optional<PngSize> read_png_size(std::string_view bytes) {
    // Signature, then the first chunk: length 13, type IHDR, width, height.
    if (bytes.size() < 8 + 8 + 13) return std::nullopt;
    if (std::memcmp(bytes.data(), kPngSignature.data(), kPngSignature.size()) != 0) return std::nullopt;
    if (big_endian_32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    const std::uint32_t width = big_endian_32(bytes, 16);
    const std::uint32_t height = big_endian_32(bytes, 20);
    constexpr std::uint32_t kLargest = 0x7fffffff;
    if (width == 0 || height == 0 || width > kLargest || height > kLargest) return std::nullopt;
    return PngSize{width, height};
}

ImageJobResult image_service_request(HttpClient& client, const ServiceUrl& origin, const ImageQueueEntry& entry) {
    if (const auto* send = std::get_if<ImageSend>(&entry.job.job)) return send_image(client, origin, entry.token, *send);
    return load_image(client, origin, entry.token, std::get<ImageLoad>(entry.job.job));
}

}  // namespace yurn
