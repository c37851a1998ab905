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

}  // namespace yurn::ui
