#pragma once
// The chat's pictures: a picture that a message references (its thumbnail, with the visibility
// reports that make the cache fetch it), the image viewer over the main screen, and the strip of
// the image attached to the composer.

#include <cstdint>
#include <optional>
#include <string>

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// The largest box a chat picture is shown in.
inline constexpr float kChatPictureWidth = 520;
inline constexpr float kChatPictureHeight = 420;

// One picture reference of a message body: its thumbnail shrunk to fit 520 x 420, its failure
// text or a loading line, as a button that opens it in the viewer.
ui::Element chat_picture(const AppState& state, const std::string& image_id);

// Changes whenever what chat_picture shows may have changed (the cache, its generation).
std::uint64_t chat_pictures_revision(const AppState& state);

// The viewer's size of a w x h picture in a W x H window: never enlarged, and within the room
// that the viewer box (W - 64 by H - 64, at least 300 by 200) leaves beside its padding and under
// its header: 104 pixels less than W across and 158 less than H down.
ui::Size viewer_picture_size(ui::Size window, float w, float h);

// The viewer box, for padded_box over the main screen.
ui::Element image_viewer(const AppState& state);

// The attached image ready to send, or nothing when none is attached.
std::optional<ui::Element> pasted_image_strip(const AppState& state);

// "1280 × 720 · 0.4 MiB".
std::string pasted_image_detail(std::uint32_t width, std::uint32_t height, std::size_t png_bytes);

}  // namespace yurn
