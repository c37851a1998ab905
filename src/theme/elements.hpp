#pragma once
// Small builders that several views share: avatars with initials, the presence badge and label,
// the frame around previews, the modal veil, thin rules and the expiry line of an invitation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/presence_records.hpp"
#include "toolkit/geometry.hpp"
#include "toolkit/image.hpp"
#include "toolkit/style.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// ---- avatars

// 32-bit FNV-1a over the bytes.
std::uint32_t fnv1a_32(std::string_view bytes);
// The avatar palette entry of a display name: its UTF-8 bytes' FNV-1a hash modulo 12.
std::size_t avatar_colour_index(std::string_view name);
ui::Color avatar_colour(std::string_view name);

// The first scalar value of the first two words (split at Unicode white space), fully upper-cased.
std::string name_initials(std::string_view name);

// The initials' text size for an avatar of `size` pixels: 0.3 x size, at least 8.
float avatar_text_size(int size);

// A round avatar of size x size in the name's colour. `alert` rings it in the error colour;
// otherwise `speaking` rings it and adds a glow.
ui::Element avatar(std::string_view name, int size, bool speaking = false, bool alert = false);

// ---- presence

// Paints a round dot over the lower-right corner of the wrapped element; everything else is the
// element's. The dot lies half outside the bounds and adds no space.
ui::Element presence_badge(ui::Element content, ui::Color dot, ui::Color border);
// Where the dot of content at `bounds` is painted.
ui::Rectangle presence_dot_bounds(const ui::Rectangle& bounds);

// Only exactly "active" counts as active.
bool person_is_active(const Person& person);
// "<name> · Active" or "<name> · Away".
std::string presence_tooltip_text(const Person& person);
// The badge around the avatar, with the person's presence in a tooltip above it.
ui::Element presence_label(ui::Element avatar, const Person& person);

// ---- frames and overlays

// The picture at its natural size, shrunk to fit (never enlarged), kept at the top left.
ui::Element preview_frame(ui::ImageHandle image, float max_width, float max_height);
// The overlay centred over the base behind a veil that covers all of it; the base under the veil
// gets neither clicks nor hovers.
ui::Element padded_box(ui::Element base, ui::Element overlay);
ui::Element divider_rule();
ui::Element date_divider_rule();

// ---- texts and colours

// "Expires <dd Mon HH:MM>" in the local time zone, or "No expiry" for an instant past the
// calendar's range.
std::string expiry_text(std::int64_t expires_at_ms);
ui::Color muted_text();

}  // namespace yurn
