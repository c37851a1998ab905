#include "theme/message_input.hpp"

#include <algorithm>
#include <variant>

#include "toolkit/text_input.hpp"

namespace yurn {

DraftRange clamped_range(std::size_t anchor, std::size_t position, std::size_t length) {
    anchor = std::min(anchor, length);
    position = std::min(position, length);
    return {std::min(anchor, position), std::max(anchor, position)};
}

ui::EventStatus MessageInput::before_event(ui::Tree& tree, const ui::Event& event, ui::Layout layout,
                                           ui::Cursor cursor, ui::Shell& shell, const ui::Rectangle& viewport) {
    const auto* press = std::get_if<ui::ButtonPressed>(&event);
    if (press == nullptr || press->button != ui::MouseButton::Right || !cursor.is_over(layout.bounds()))
        return ui::EventStatus::Ignored;
    auto snapshot = ui::text_input_snapshot(content_tree(tree));
    if (!snapshot) return ui::EventStatus::Ignored;
    const DraftRange before = clamped_range(snapshot->cursor.anchor, snapshot->cursor.position, snapshot->length);
    if (before.start == before.end) {
        // No selection to keep: the click places the caret and focuses the input first.
        (void)forward(tree, ui::ButtonPressed{ui::MouseButton::Left}, layout, cursor, shell, viewport);
        (void)forward(tree, ui::ButtonReleased{ui::MouseButton::Left}, layout, cursor, shell, viewport);
        snapshot = ui::text_input_snapshot(content_tree(tree));
        if (!snapshot) return ui::EventStatus::Captured;
    }
    shell.publish(on_context_menu_(clamped_range(snapshot->cursor.anchor, snapshot->cursor.position, snapshot->length)));
    return ui::EventStatus::Captured;
}

ui::Element message_input(ui::Element input, std::function<ui::Message(DraftRange)> on_context_menu) {
    return ui::Element(MessageInput(std::move(input), std::move(on_context_menu)));
}

}  // namespace yurn
