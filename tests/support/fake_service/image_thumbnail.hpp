#pragma once
// How the fake service makes the thumbnail of a stored image.

#include <optional>
#include <string>
#include <string_view>

namespace yurn::test::detail {

// The thumbnail's box: the chat shows pictures within it.
inline constexpr int kThumbnailWidth = 520;
inline constexpr int kThumbnailHeight = 420;

// The PNG shrunk to fit kThumbnailWidth x kThumbnailHeight with its proportions kept (the bytes as
// they are when it already fits), or nothing when `png` is not a PNG of at most 4096 pixels a side.
std::optional<std::string> png_thumbnail(std::string_view png);

}  // namespace yurn::test::detail
