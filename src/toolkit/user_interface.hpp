#pragma once
// One window's widget tree: the current root element, the state kept across rebuilds, the layout at
// the window's size, and the pointer. A window back end (or a test) feeds it events and draws it.

#include <optional>

#include "toolkit/widget.hpp"

namespace yurn::ui {

class UserInterface {
public:
    explicit UserInterface(TextMeasure& text, Size size = {});

    // Replaces the root: the kept state is matched to it, then everything is laid out again.
    void rebuild(Element root);
    void resize(Size size);
    Size size() const { return size_; }

    // Pointer moves update the cursor before the widgets see them; an overlay sees events first.
    // Lays out again when a widget asked.
    EventStatus dispatch(const Event& event, Shell& shell);
    // The tree, then the overlay a widget offers (tooltips, menus) over everything.
    void draw(Renderer& renderer, const InheritedStyle& style);
    // Idle where no widget has an opinion.
    MouseInteraction mouse_interaction();
    void operate(Operation& operation);

    // Whether the frame drawn now could differ from the last one drawn: true after anything but
    // pointer moves that changed no widget's state, while a button is held, and when the pointer
    // now gives another answer to a question the last frame asked of it (hover, press looks).
    bool frame_changed() const;

    Cursor cursor() const { return cursor_; }
    // Only valid after a rebuild.
    Layout layout() const { return Layout(node_); }
    Tree& tree() { return tree_; }
    const Element* root() const { return root_ ? &*root_ : nullptr; }

private:
    void relayout();
    // The overlay offered now, laid out; found once and kept until something may have changed it.
    struct FoundOverlay {
        std::unique_ptr<Overlay> overlay;
        Node node;
    };
    FoundOverlay* find_overlay();
    void changed();
    Rectangle viewport() const { return {0, 0, size_.width, size_.height}; }

    TextMeasure& text_;
    Size size_;
    std::optional<Element> root_;
    Tree tree_;
    Node node_;
    Cursor cursor_;
    std::optional<FoundOverlay> overlay_;
    bool overlay_known_ = false;
    CursorProbe probe_;
    bool stale_ = true;  // something other than the pointer changed since the last frame
    int buttons_held_ = 0;
};

}  // namespace yurn::ui
