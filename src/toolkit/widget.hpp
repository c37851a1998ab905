#pragma once
// The widget model. Views build `Element`s, values that own one widget each and are rebuilt on every
// view call. What must survive a rebuild (hover, presses, timers, scroll offsets) lives in a separate
// `Tree` that is matched to the new elements by position and widget kind, or by key where one is given.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "toolkit/event.hpp"
#include "toolkit/geometry.hpp"
#include "toolkit/message.hpp"
#include "toolkit/style.hpp"

namespace yurn::ui {

class Element;
class Widget;
class Renderer;
class TextMeasure;

// The kind of a widget, for matching state across rebuilds.
using Tag = std::type_index;

// An owning box for one widget's state, of any movable type.
class StateBox {
public:
    StateBox() = default;

    template <class T, class... Args>
    static StateBox make(Args&&... args) {
        StateBox box;
        box.holder_ = std::make_unique<Holder<T>>(std::forward<Args>(args)...);
        box.type_ = &typeid(T);
        return box;
    }

    bool has_value() const { return holder_ != nullptr; }
    // The state when it is a T, else nullptr.
    template <class T>
    T* get() {
        return holder_ && *type_ == typeid(T) ? &static_cast<Holder<T>*>(holder_.get())->value : nullptr;
    }
    template <class T>
    const T* get() const {
        return holder_ && *type_ == typeid(T) ? &static_cast<const Holder<T>*>(holder_.get())->value : nullptr;
    }

private:
    struct Base {
        virtual ~Base() = default;
    };
    template <class T>
    struct Holder final : Base {
        template <class... Args>
        explicit Holder(Args&&... args) : value(std::forward<Args>(args)...) {}
        T value;
    };

    std::unique_ptr<Base> holder_;
    const std::type_info* type_ = nullptr;
};

[[noreturn]] void state_mismatch();

// The state kept for one widget and its children across rebuilds.
struct Tree {
    Tag tag = typeid(void);
    StateBox state;
    std::vector<Tree> children;
    std::optional<std::string> key;
    // False only when no widget in this subtree can offer an overlay, or handle an event or the
    // pointer, so that the walks for them on every event and frame skip it. Kept by `of` and
    // `diff`; true (walk) when unknown.
    bool may_hold_overlay = true;
    bool may_handle_events = true;

    // A fresh tree for the element: its widget's initial state and children.
    static Tree of(const Element& element);

    // Brings this tree in line with the element: keeps the state when the kind matches (the widget's
    // own diff then updates it and its children), starts afresh otherwise.
    void diff(const Element& element);
    // Matches children by key where the new elements have one, else by position and kind.
    void diff_children(std::span<const Element> elements);
    // Sets the `may_...` flags from the widget and the children's flags.
    void note_subtree(const Widget& widget);

    // The state as the widget that made it expects it; a mismatch is a broken invariant.
    template <class T>
    T& state_as() {
        T* s = state.get<T>();
        if (!s) state_mismatch();
        return *s;
    }
    template <class T>
    const T& state_as() const {
        const T* s = state.get<T>();
        if (!s) state_mismatch();
        return *s;
    }
};

// The result of layout: a rectangle relative to the parent's top-left corner, and the children's.
struct Node {
    Rectangle bounds;
    std::vector<Node> children;

    Node() = default;
    explicit Node(Size size) : bounds{0, 0, size.width, size.height} {}
    Node(Size size, std::vector<Node> kids) : bounds{0, 0, size.width, size.height}, children(std::move(kids)) {}

    Size size() const { return bounds.size(); }
    void move_to(Point p) {
        bounds.x = p.x;
        bounds.y = p.y;
    }
};

// A view of a laid-out node in window coordinates.
class Layout {
public:
    explicit Layout(const Node& node, Vector offset = {}) : node_(&node), offset_(offset) {}

    Rectangle bounds() const { return node_->bounds.translated(offset_); }
    std::size_t child_count() const { return node_->children.size(); }
    Layout child(std::size_t i) const {
        return Layout(node_->children[i], offset_ + Vector{node_->bounds.x, node_->bounds.y});
    }
    const Node& node() const { return *node_; }

private:
    const Node* node_;
    Vector offset_;
};

struct LayoutContext {
    TextMeasure& text;
};

using Instant = std::chrono::steady_clock::time_point;

// The system clipboards. `Selection` is the primary selection of X11 (what middle-click pastes);
// where the system has none, reads give nothing and writes are dropped.
enum class ClipboardKind : std::uint8_t { Standard, Selection };

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::optional<std::string> read_text(ClipboardKind kind) = 0;
    virtual void write_text(ClipboardKind kind, const std::string& text) = 0;
};

// What a widget may ask of the runtime while it handles an event.
class Shell {
public:
    explicit Shell(Instant now = {}, Clipboard* clipboard = nullptr) : now_(now), clipboard_(clipboard) {}

    Instant now() const { return now_; }
    // Null where the caller offers no clipboard (widgets then neither copy nor paste).
    Clipboard* clipboard() const { return clipboard_; }

    void publish(Message message) { messages_.push_back(std::move(message)); }
    // Keeps the earliest request; one in the past means at once.
    void request_redraw_at(Instant when) {
        if (!redraw_at_ || when < *redraw_at_) redraw_at_ = when;
    }
    void request_redraw() { request_redraw_at(now_); }
    // The widget's size may have changed: lay the tree out again before the next draw.
    void invalidate_layout() { layout_invalid_ = true; }

    std::vector<Message>& messages() { return messages_; }
    const std::optional<Instant>& redraw_at() const { return redraw_at_; }
    bool layout_invalid() const { return layout_invalid_; }
    void clear_layout_invalid() { layout_invalid_ = false; }

private:
    Instant now_;
    Clipboard* clipboard_ = nullptr;
    std::vector<Message> messages_;
    std::optional<Instant> redraw_at_;
    bool layout_invalid_ = false;
};

// Focus as widgets that take keyboard input keep it in their state.
struct FocusState {
    bool focused = false;
};

// Where a scrollable snaps to, each axis from 0 (start) to 1 (end).
struct RelativeOffset {
    float x = 0;
    float y = 0;
    bool operator==(const RelativeOffset&) const = default;
};

// A scroll position in pixels from the start (or, on an axis anchored at its end, from the end).
struct AbsoluteOffset {
    float x = 0;
    float y = 0;
    bool operator==(const AbsoluteOffset&) const = default;
};

// Where a focused text input wants the input method's window: its caret, in window coordinates.
struct InputMethodArea {
    Rectangle caret;
    bool secure = false;  // a password field: no prediction, no learning
    bool operator==(const InputMethodArea&) const = default;
};

// What a text input lets operations do to it.
class TextEditing {
public:
    virtual ~TextEditing();
    // A character index; past the end means at the end.
    virtual void move_cursor_to(std::size_t index) = 0;
    virtual void move_cursor_to_end() = 0;
    // Selects from `anchor` to `position` (either may be the larger), clamped to the value.
    virtual void select_range(std::size_t anchor, std::size_t position) {
        (void)anchor;
        move_cursor_to(position);
    }
    // While the input is focused and editable, where the input method should appear.
    virtual std::optional<InputMethodArea> input_method_area() const { return std::nullopt; }
};

// What a scrollable lets operations do to it.
class Scrolling {
public:
    virtual ~Scrolling();
    virtual void snap_to(RelativeOffset offset) = 0;
    virtual void scroll_to(AbsoluteOffset offset);
};

// Widget operations: a visitor that walks the tree (focus, find by id, ...). Widgets call the hook that
// fits them; ids are empty where none was given.
class Operation {
public:
    virtual ~Operation();
    // Before a container's children; false skips them.
    virtual bool container(std::string_view id, const Rectangle& bounds);
    // A widget that can hold the keyboard focus.
    virtual void focusable(std::string_view id, const Rectangle& bounds, FocusState& state);
    // Any widget with state another part of the program may address by id.
    virtual void custom(std::string_view id, const Rectangle& bounds, StateBox& state);
    // A text input, after its `focusable` call.
    virtual void text_input(std::string_view id, const Rectangle& bounds, TextEditing& editing);
    virtual void scrollable(std::string_view id, const Rectangle& bounds, Scrolling& scrolling);
};

// The number of the frame being drawn (or drawn last) on this thread; each `UserInterface::draw`
// starts a new one. Containers skip the children that lie outside the visible area, so a widget
// that records something while drawing is not drawn at all once culled: it stamps its record with
// this number, and readers take a record with an older stamp as absent (its widget was culled,
// scrolled away or removed).
std::uint64_t drawing_frame();

// Something drawn above the whole interface (menus, tooltips), taken from a widget after layout.
class Overlay {
public:
    virtual ~Overlay();
    virtual Node layout(Size window, LayoutContext& context) = 0;
    virtual void draw(Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor) const = 0;
    virtual EventStatus on_event(const Event& event, Layout layout, Cursor cursor, Shell& shell);
    virtual MouseInteraction mouse_interaction(Layout layout, Cursor cursor) const;
};

class Widget {
public:
    virtual ~Widget();

    // How the widget claims space; containers look at their children's claims.
    virtual Length width() const { return Length::shrink(); }
    virtual Length height() const { return Length::shrink(); }

    virtual Node layout(Tree& tree, const Limits& limits, LayoutContext& context) = 0;
    // `viewport` is the visible part of the window around this widget (after scrolling and clips).
    virtual void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout,
                      Cursor cursor, const Rectangle& viewport) const = 0;
    virtual EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                                 const Rectangle& viewport);
    virtual MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                               const Rectangle& viewport) const;
    // By default passes the operation on to the children.
    virtual void operate(Tree& tree, Layout layout, Operation& operation);
    // By default the first overlay a child offers.
    virtual std::unique_ptr<Overlay> overlay(Tree& tree, Layout layout);

    // State-tree hooks. The tag defaults to the widget's own type.
    virtual Tag tag() const { return typeid(*this); }
    virtual StateBox initial_state() const { return {}; }
    virtual std::span<Element> child_elements() { return {}; }
    std::span<const Element> child_elements() const;
    virtual std::vector<Tree> children() const;
    // Called when the kept tree matched this widget: update the state, then diff the children.
    virtual void diff(Tree& tree) const;
};

// An owning, move-only widget value.
class Element {
public:
    template <class W>
        requires std::derived_from<std::remove_cvref_t<W>, Widget> && (!std::is_lvalue_reference_v<W>)
    Element(W&& widget) : widget_(std::make_unique<std::remove_cvref_t<W>>(std::move(widget))) {}
    explicit Element(std::unique_ptr<Widget> widget);

    Element(Element&&) noexcept = default;
    Element& operator=(Element&&) noexcept = default;
    ~Element();

    Widget& widget() { return *widget_; }
    const Widget& widget() const { return *widget_; }

    const std::optional<std::string>& key() const { return key_; }
    Element&& with_key(std::string key) && {
        key_ = std::move(key);
        return std::move(*this);
    }

private:
    std::unique_ptr<Widget> widget_;
    std::optional<std::string> key_;
};

// Gives an element a key, so its state follows it when its position among its siblings changes.
inline Element keyed(std::string key, Element element) { return std::move(element).with_key(std::move(key)); }

// One entry of a braced child list, so that `row({a, b, c})` can take move-only elements.
class Child {
public:
    template <class W>
        requires std::constructible_from<Element, W&&>
    Child(W&& widget) : element_(std::forward<W>(widget)) {}

    Element take() const { return std::move(element_); }

private:
    mutable Element element_;
};

std::vector<Element> take_children(std::initializer_list<Child> children);

// Visits the element and every element below it, parents before children, in child order.
void walk(const Element& root, const std::function<void(const Element&)>& visit);

// The element's widget when it is a W, else nullptr.
template <class W>
const W* widget_as(const Element& element) {
    return dynamic_cast<const W*>(&element.widget());
}

// Wraps a view's own message type; a Message passes through unchanged.
template <class T>
Message to_message(T value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<T>, Message>) {
        return value;
    } else {
        return Message::of(std::move(value));
    }
}

}  // namespace yurn::ui
