#pragma once
// The composer's text input with the right mouse button taken over: a right click opens the
// application's context menu with the selection (or the caret moved to the click). Control+V is
// the input's own paste hook, which the composer hands to the application.

#include <cstddef>
#include <functional>

#include "toolkit/wrapper.hpp"

namespace yurn {

// A grapheme range of the draft: start <= end, both clamped to its length.
struct DraftRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const DraftRange&) const = default;
};

DraftRange clamped_range(std::size_t anchor, std::size_t position, std::size_t length);

class MessageInput final : public ui::Wrapper {
public:
    MessageInput(ui::Element input, std::function<ui::Message(DraftRange)> on_context_menu)
        : ui::Wrapper(std::move(input)), on_context_menu_(std::move(on_context_menu)) {}

protected:
    ui::EventStatus before_event(ui::Tree& tree, const ui::Event& event, ui::Layout layout, ui::Cursor cursor,
                                 ui::Shell& shell, const ui::Rectangle& viewport) override;

private:
    std::function<ui::Message(DraftRange)> on_context_menu_;
};

ui::Element message_input(ui::Element input, std::function<ui::Message(DraftRange)> on_context_menu);

}  // namespace yurn
