#include "toolkit/user_interface.hpp"

#include <variant>

#include "toolkit/text.hpp"

namespace yurn::ui {

namespace {
thread_local std::uint64_t frames_drawn = 0;
}  // namespace

std::uint64_t drawing_frame() { return frames_drawn; }

UserInterface::UserInterface(TextMeasure& text, Size size) : text_(text), size_(size) {}

void UserInterface::rebuild(Element root) {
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
    if (!root_) return;
    LayoutContext context{text_};
    node_ = root_->widget().layout(tree_, Limits::up_to(size_), context);
}

EventStatus UserInterface::dispatch(const Event& event, Shell& shell) {
    if (const auto* moved = std::get_if<CursorMoved>(&event)) cursor_ = Cursor::at(moved->position);
    if (std::holds_alternative<CursorLeft>(event)) cursor_ = Cursor::unavailable();
    if (!root_) return EventStatus::Ignored;
    EventStatus status = EventStatus::Ignored;
    if (auto overlay = find_overlay()) {
        LayoutContext context{text_};
        const Node node = overlay->layout(size_, context);
        status = overlay->on_event(event, Layout(node), cursor_, shell);
    }
    if (status == EventStatus::Ignored && tree_.may_handle_events)
        status = root_->widget().on_event(tree_, event, layout(), cursor_, shell, viewport());
    if (shell.layout_invalid()) {
        shell.clear_layout_invalid();
        relayout();
    }
    return status;
}

void UserInterface::draw(Renderer& renderer, const InheritedStyle& style) {
    ++frames_drawn;
    if (!root_) return;
    root_->widget().draw(tree_, renderer, style, layout(), cursor_, viewport());
    if (auto overlay = find_overlay()) {
        LayoutContext context{text_};
        const Node node = overlay->layout(size_, context);
        overlay->draw(renderer, style, Layout(node), cursor_);
    }
}

MouseInteraction UserInterface::mouse_interaction() {
    if (!root_) return MouseInteraction::Idle;
    if (auto overlay = find_overlay()) {
        LayoutContext context{text_};
        const Node node = overlay->layout(size_, context);
        const MouseInteraction m = overlay->mouse_interaction(Layout(node), cursor_);
        if (m != MouseInteraction::None) return m;
    }
    if (!tree_.may_handle_events) return MouseInteraction::Idle;
    const MouseInteraction m = root_->widget().mouse_interaction(tree_, layout(), cursor_, viewport());
    return m == MouseInteraction::None ? MouseInteraction::Idle : m;
}

std::unique_ptr<Overlay> UserInterface::find_overlay() {
    if (!root_ || !tree_.may_hold_overlay) return nullptr;
    return root_->widget().overlay(tree_, layout());
}

void UserInterface::operate(Operation& operation) {
    if (root_) root_->widget().operate(tree_, layout(), operation);
}

}  // namespace yurn::ui
