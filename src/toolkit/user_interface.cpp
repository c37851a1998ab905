#include "toolkit/user_interface.hpp"

#include <variant>

#include "toolkit/text.hpp"

namespace yurn::ui {

namespace {
thread_local std::uint64_t frames_drawn = 0;
}  // namespace

std::uint64_t drawing_frame() { return frames_drawn; }

UserInterface::UserInterface(TextMeasure& text, Size size) : text_(text), size_(size) {}

void UserInterface::changed() {
    stale_ = true;
    overlay_known_ = false;
    overlay_.reset();
}

void UserInterface::rebuild(Element root) {
    changed();
    if (root_) {
        tree_.diff(root);
    } else {
        tree_ = Tree::of(root);
    }
    root_.emplace(std::move(root));
    relayout();
}

void UserInterface::resize(Size size) {
    size_ = size;
    relayout();
}

void UserInterface::relayout() {
    changed();
    if (!root_) return;
    LayoutContext context{text_};
    node_ = root_->widget().layout(tree_, Limits::up_to(size_), context);
}

EventStatus UserInterface::dispatch(const Event& event, Shell& shell) {
    const bool pointer = std::holds_alternative<CursorMoved>(event) || std::holds_alternative<CursorLeft>(event);
    if (const auto* moved = std::get_if<CursorMoved>(&event)) cursor_ = Cursor::at(moved->position);
    if (std::holds_alternative<CursorLeft>(event)) cursor_ = Cursor::unavailable();
    if (std::holds_alternative<ButtonPressed>(event)) ++buttons_held_;
    if (std::holds_alternative<ButtonReleased>(event) && buttons_held_ > 0) --buttons_held_;
    if (!root_) return EventStatus::Ignored;
    const std::size_t published = shell.messages().size();
    const std::optional<Instant> redraw = shell.redraw_at();
    EventStatus status = EventStatus::Ignored;
    if (FoundOverlay* found = find_overlay()) status = found->overlay->on_event(event, Layout(found->node), cursor_, shell);
    if (status == EventStatus::Ignored && tree_.may_handle_events)
        status = root_->widget().on_event(tree_, event, layout(), cursor_, shell, viewport());
    if (shell.layout_invalid()) {
        shell.clear_layout_invalid();
        relayout();
    }
    // A pointer move that made no widget publish or ask for a frame changed no state that is drawn
    // (hover looks are taken from the pointer when drawing); anything else may have.
    if (!pointer || buttons_held_ > 0 || shell.messages().size() != published || shell.redraw_at() != redraw) changed();
    return status;
}

bool UserInterface::frame_changed() const { return stale_ || buttons_held_ > 0 || probe_.differs(cursor_.position()); }

void UserInterface::draw(Renderer& renderer, const InheritedStyle& style) {
    ++frames_drawn;
    stale_ = false;
    probe_.start(cursor_.position());
    if (!root_) return;
    const Cursor cursor = cursor_.probed(&probe_);
    root_->widget().draw(tree_, renderer, style, layout(), cursor, viewport());
    if (FoundOverlay* found = find_overlay()) found->overlay->draw(renderer, style, Layout(found->node), cursor);
}

MouseInteraction UserInterface::mouse_interaction() {
    if (!root_) return MouseInteraction::Idle;
    if (FoundOverlay* found = find_overlay()) {
        const MouseInteraction m = found->overlay->mouse_interaction(Layout(found->node), cursor_);
        if (m != MouseInteraction::None) return m;
    }
    if (!tree_.may_handle_events) return MouseInteraction::Idle;
    const MouseInteraction m = root_->widget().mouse_interaction(tree_, layout(), cursor_, viewport());
    return m == MouseInteraction::None ? MouseInteraction::Idle : m;
}

UserInterface::FoundOverlay* UserInterface::find_overlay() {
    if (!overlay_known_) {
        overlay_known_ = true;
        overlay_.reset();
        if (root_ && tree_.may_hold_overlay) {
            if (auto overlay = root_->widget().overlay(tree_, layout())) {
                LayoutContext context{text_};
                Node node = overlay->layout(size_, context);
                overlay_.emplace(FoundOverlay{std::move(overlay), std::move(node)});
            }
        }
    }
    return overlay_ ? &*overlay_ : nullptr;
}

void UserInterface::operate(Operation& operation) {
    changed();
    if (root_) root_->widget().operate(tree_, layout(), operation);
}

}  // namespace yurn::ui
