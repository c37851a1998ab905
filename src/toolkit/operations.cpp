#include "toolkit/operations.hpp"

namespace yurn::ui {

void FocusById::focusable(std::string_view id, const Rectangle&, FocusState& state) {
    state.focused = !id.empty() && id == id_;
    found_ = found_ || state.focused;
}

void Unfocus::focusable(std::string_view, const Rectangle&, FocusState& state) { state.focused = false; }

void FindBounds::check(std::string_view id, const Rectangle& bounds) {
    if (!bounds_ && !id.empty() && id == id_) bounds_ = bounds;
}

bool FindBounds::container(std::string_view id, const Rectangle& bounds) {
    check(id, bounds);
    return !bounds_;
}

void FindBounds::focusable(std::string_view id, const Rectangle& bounds, FocusState&) { check(id, bounds); }
void FindBounds::custom(std::string_view id, const Rectangle& bounds, StateBox&) { check(id, bounds); }

void MoveCursor::text_input(std::string_view id, const Rectangle&, TextEditing& editing) {
    if (id.empty() || id != id_) return;
    if (index_) {
        editing.move_cursor_to(*index_);
    } else {
        editing.move_cursor_to_end();
    }
}

void SnapTo::scrollable(std::string_view id, const Rectangle&, Scrolling& scrolling) {
    if (!id.empty() && id == id_) scrolling.snap_to(offset_);
}

}  // namespace yurn::ui
