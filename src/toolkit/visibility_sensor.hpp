#pragma once
// Tells the program when its content comes into view and when it leaves: into the visible part of
// the window and of every scrollable around it. It looks before each frame, so scrolling, layout
// changes and resizes all count. What it last saw is kept in the state tree, so a rebuild does not
// announce the same visibility again; a new id starts afresh.

#include <optional>
#include <string>

#include "toolkit/widget.hpp"

namespace yurn::ui {

class VisibilitySensor final : public Widget {
public:
    explicit VisibilitySensor(Element content) : content_(std::move(content)) {}

    template <class T>
    VisibilitySensor&& on_show(T message) && {
        on_show_ = to_message(std::move(message));
        return std::move(*this);
    }
    template <class T>
    VisibilitySensor&& on_hide(T message) && {
        on_hide_ = to_message(std::move(message));
        return std::move(*this);
    }
    // What the content is: when it changes, the sensor forgets what it saw and reports anew.
    VisibilitySensor&& id(std::string v) && { id_ = std::move(v); return std::move(*this); }

    const std::optional<Message>& show_message() const { return on_show_; }
    const std::optional<Message>& hide_message() const { return on_hide_; }
    // Whether the content was visible when the sensor last looked.
    static bool seen_visible(const Tree& tree);

    Length width() const override { return content_.widget().width(); }
    Length height() const override { return content_.widget().height(); }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    void operate(Tree& tree, Layout layout, Operation& operation) override;
    std::unique_ptr<Overlay> overlay(Tree& tree, Layout layout) override;
    StateBox initial_state() const override;
    void diff(Tree& tree) const override;
    std::span<Element> child_elements() override { return {&content_, 1}; }

private:
    Element content_;
    std::optional<Message> on_show_;
    std::optional<Message> on_hide_;
    std::string id_;
};

inline VisibilitySensor visibility_sensor(Element content) { return VisibilitySensor(std::move(content)); }

}  // namespace yurn::ui
