#pragma once
// Pictures made ready to attach: a file or the clipboard's picture checked, decoded within its
// limits, shrunk to at most 2048 pixels a side and written as PNG of at most 5 MiB.
//
// Every check that needs no decoding comes first: the byte count, the format and the pixel size
// read from the header. The decoder itself runs under an allocation limit, so a file that lies
// about its size still cannot make it allocate more. Everything else that goes wrong is a
// sentence; nothing here throws or crashes on bad input.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/api_messages.hpp"

namespace yurn {

inline constexpr std::size_t kImageFileByteLimit = 20u * 1024 * 1024;
inline constexpr std::uint64_t kImagePixelLimit = 100'000'000;
inline constexpr std::uint32_t kPreparedImageSide = 2048;
inline constexpr std::size_t kPreparedImageByteLimit = 5u * 1024 * 1024;

inline constexpr std::string_view kImageFolderText = "A folder cannot be attached. Drop an image file.";
inline constexpr std::string_view kImageFileUnreadableText = "The file could not be read. It may have been moved or deleted.";
inline constexpr std::string_view kImageFileTooLargeText = "The image file is larger than 20 MiB.";
inline constexpr std::string_view kImageFormatText = "Only PNG, JPEG, WebP and GIF images can be attached.";
inline constexpr std::string_view kImageTooManyPixelsText = "The image has more than 100,000,000 pixels.";
inline constexpr std::string_view kImageDamagedText = "The image could not be read. The file may be damaged or incomplete.";
inline constexpr std::string_view kImageStillTooLargeText =
    "The image is still larger than 5 MiB after shrinking it. Try a smaller image.";

// Where a picture came from: the clipboard may also hold BMP, which image files may not.
enum class ImageOrigin { File, Clipboard };

// A prepared picture, or the sentence that says why there is none.
using PreparedOutcome = std::variant<PreparedImage, std::string>;

// The bytes of an image file (or the clipboard) made ready to attach.
PreparedOutcome prepare_image(std::string_view bytes, ImageOrigin origin);

// The PNG written again by our own writer at its tight level, pixel for pixel; nothing when it
// does not decode (a PNG of at most 4096 pixels a side decodes within the limit set).
std::optional<std::string> repack_png(std::string_view png);

// An image file read and made ready: not a folder, at most kImageFileByteLimit bytes, read once
// (a file that changes or disappears meanwhile is a sentence, never half a picture).
PreparedOutcome import_image_file(const std::filesystem::path& path);

}  // namespace yurn
