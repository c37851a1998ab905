#pragma once
// The outline that joins the selected Yurn's card and the open chat into one shape.
//
// Two widgets share an attachment slot made fresh on every view rebuild: the card records its
// visible rectangle into it, and the chat pane draws a thin rounded outline whose tab reaches left
// and wraps that rectangle. The card must be drawn first in the frame (the sidebar comes before the
// chat pane in the row), so the tab follows the card's current place.

#include <memory>
#include <optional>
#include <string>

#include "toolkit/geometry.hpp"
#include "toolkit/svg.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// A shared cell with an optional window rectangle. Only the interface thread touches it. The
// rectangle counts only in the frame that recorded it (`ui::drawing_frame`): a card that scrolled
// out of sight is culled, records nothing, and leaves no stale rectangle behind.
struct AttachmentSlot {
    std::optional<ui::Rectangle> rectangle;
    std::uint64_t frame = 0;

    // What the recording widget stored in the frame being drawn, if anything.
    std::optional<ui::Rectangle> current() const {
        return frame == ui::drawing_frame() ? rectangle : std::nullopt;
    }
};
using AttachmentSlotRef = std::shared_ptr<AttachmentSlot>;

inline AttachmentSlotRef make_attachment_slot() { return std::make_shared<AttachmentSlot>(); }

enum class OutlineMode : std::uint8_t { Recording, Outline };

// What the outline draws for content at `bounds` with the recorded rectangle, if any: the canvas
// rectangle in window coordinates, the path text and the whole SVG document.
struct OutlineDrawing {
    ui::Rectangle canvas;
    std::string path;
    std::string svg;
};
OutlineDrawing outline_drawing(const ui::Rectangle& bounds, const std::optional<ui::Rectangle>& attachment);

// The part of `bounds` inside `viewport`, when it is not empty.
std::optional<ui::Rectangle> visible_part(const ui::Rectangle& bounds, const ui::Rectangle& viewport);

ui::Element yurn_outline(ui::Element content, AttachmentSlotRef slot, OutlineMode mode);

}  // namespace yurn
