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

}  // namespace yurn::ui
