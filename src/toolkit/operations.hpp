#pragma once
// The widget operations the runtime runs by widget id.

#include <optional>
#include <string>

#include "toolkit/widget.hpp"

namespace yurn::ui {

// Focuses the focusable widget with the id and takes the focus from every other one (so with no
// such widget, nothing keeps the focus).
class FocusById final : public Operation {
public:
    explicit FocusById(std::string id) : id_(std::move(id)) {}
    void focusable(std::string_view id, const Rectangle& bounds, FocusState& state) override;
    bool found() const { return found_; }

private:
    std::string id_;
    bool found_ = false;
};

// Takes the focus from every widget.
class Unfocus final : public Operation {
public:
    void focusable(std::string_view id, const Rectangle& bounds, FocusState& state) override;
};

// Finds the bounds of the first widget with the id, container, focusable or custom.
class FindBounds final : public Operation {
public:
    explicit FindBounds(std::string id) : id_(std::move(id)) {}
    bool container(std::string_view id, const Rectangle& bounds) override;
    void focusable(std::string_view id, const Rectangle& bounds, FocusState& state) override;
    void custom(std::string_view id, const Rectangle& bounds, StateBox& state) override;
    const std::optional<Rectangle>& bounds() const { return bounds_; }

private:
    void check(std::string_view id, const Rectangle& bounds);
    std::string id_;
    std::optional<Rectangle> bounds_;
};

// Moves the cursor of the text input with the id; without an index, to the end.
class MoveCursor final : public Operation {
public:
    MoveCursor(std::string id, std::optional<std::size_t> index) : id_(std::move(id)), index_(index) {}
    void text_input(std::string_view id, const Rectangle& bounds, TextEditing& editing) override;

private:
    std::string id_;
    std::optional<std::size_t> index_;
};

// Snaps the scrollable with the id to a relative offset.
class SnapTo final : public Operation {
public:
    SnapTo(std::string id, RelativeOffset offset) : id_(std::move(id)), offset_(offset) {}
    void scrollable(std::string_view id, const Rectangle& bounds, Scrolling& scrolling) override;

private:
    std::string id_;
    RelativeOffset offset_;
};

}  // namespace yurn::ui
