#include "toolkit/widget.hpp"

#include <algorithm>
#include <unordered_map>

#include "toolkit/image.hpp"
#include "toolkit/image_slot.hpp"
#include "toolkit/renderer.hpp"
#include "toolkit/rich_text.hpp"
#include "toolkit/text.hpp"
#include "toolkit/text_input.hpp"
#include "toolkit/widgets.hpp"
#include "util/fatal.hpp"

namespace yurn::ui {

TextMeasure::~TextMeasure() = default;
Renderer::~Renderer() = default;
Operation::~Operation() = default;
Overlay::~Overlay() = default;
Widget::~Widget() = default;
Element::~Element() = default;

void state_mismatch() { fatal("a widget found state of another kind in its tree"); }

namespace {

// Widgets that never offer an overlay themselves, only pass on their children's. Compared by the
// address of their type's info: a miss only means the subtree is searched.
bool passes_overlays_on(const std::type_info* kind) {
    static const std::type_info* const kinds[] = {
        &typeid(Text),  &typeid(Row),       &typeid(Column),  &typeid(Container), &typeid(Space),
        &typeid(Rule),  &typeid(Button),    &typeid(MouseArea), &typeid(Stack),   &typeid(TextInput),
        &typeid(RichText), &typeid(Image), &typeid(AsyncImage),
    };
    return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

// Widgets that ignore events and the pointer themselves, and at most pass them on to their children.
bool passes_events_on(const std::type_info* kind) {
    static const std::type_info* const kinds[] = {
        &typeid(Text), &typeid(Row), &typeid(Column), &typeid(Container), &typeid(Space), &typeid(Rule), &typeid(Image),
    };
    return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

}  // namespace

Element::Element(std::unique_ptr<Widget> widget) : widget_(std::move(widget)) {
    if (!widget_) fatal("an element needs a widget");
}

std::vector<Element> take_children(std::initializer_list<Child> children) {
    std::vector<Element> out;
    out.reserve(children.size());
    for (const Child& child : children) out.push_back(child.take());
    return out;
}

void walk(const Element& root, const std::function<void(const Element&)>& visit) {
    visit(root);
    for (const Element& child : root.widget().child_elements()) walk(child, visit);
}

bool Operation::container(std::string_view, const Rectangle&) { return true; }
void Operation::focusable(std::string_view, const Rectangle&, FocusState&) {}
void Operation::custom(std::string_view, const Rectangle&, StateBox&) {}
void Operation::text_input(std::string_view, const Rectangle&, TextEditing&) {}
void Operation::scrollable(std::string_view, const Rectangle&, Scrolling&) {}
TextEditing::~TextEditing() = default;
Scrolling::~Scrolling() = default;
void Scrolling::scroll_to(AbsoluteOffset) {}

EventStatus Overlay::on_event(const Event&, Layout, Cursor, Shell&) { return EventStatus::Ignored; }
MouseInteraction Overlay::mouse_interaction(Layout, Cursor) const { return MouseInteraction::None; }

Tree Tree::of(const Element& element) {
    const Widget& widget = element.widget();
    Tree tree;
    tree.tag = widget.tag();
    tree.state = widget.initial_state();
    tree.children = widget.children();
    tree.key = element.key();
    tree.note_subtree(widget);
    return tree;
}

void Tree::note_subtree(const Widget& widget) {
    const std::type_info* kind = &typeid(widget);
    bool overlays = false;
    bool events = false;
    for (const Tree& child : children) {
        overlays = overlays || child.may_hold_overlay;
        events = events || child.may_handle_events;
    }
    may_hold_overlay = overlays || !passes_overlays_on(kind);
    may_handle_events = events || !passes_events_on(kind);
}

void Tree::diff(const Element& element) {
    const Widget& widget = element.widget();
    if (tag != widget.tag()) {
        *this = Tree::of(element);
        return;
    }
    if (key != element.key()) key = element.key();
    widget.diff(*this);
    note_subtree(widget);
}

void Tree::diff_children(std::span<const Element> elements) {
    const bool keyed = std::any_of(elements.begin(), elements.end(), [](const Element& e) { return e.key().has_value(); }) ||
                       std::any_of(children.begin(), children.end(), [](const Tree& t) { return t.key.has_value(); });
    if (!keyed) {
        if (children.size() > elements.size()) children.erase(children.begin() + static_cast<std::ptrdiff_t>(elements.size()), children.end());
        for (std::size_t i = 0; i < children.size(); ++i) children[i].diff(elements[i]);
        children.reserve(elements.size());
        for (std::size_t i = children.size(); i < elements.size(); ++i) children.push_back(Tree::of(elements[i]));
        return;
    }

    // Decide every match first, then move: the key index points into the old trees.
    std::unordered_map<std::string_view, std::size_t> by_key;
    by_key.reserve(children.size());
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i].key) by_key.emplace(*children[i].key, i);

    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> source(elements.size(), kNone);
    std::vector<bool> taken(children.size(), false);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        std::size_t j = kNone;
        if (e.key()) {
            if (auto it = by_key.find(*e.key()); it != by_key.end()) j = it->second;
        } else if (i < children.size() && !children[i].key) {
            j = i;
        }
        if (j != kNone && !taken[j] && children[j].tag == e.widget().tag()) {
            taken[j] = true;
            source[i] = j;
        }
    }

    std::vector<Tree> old = std::move(children);
    children.clear();
    children.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (source[i] == kNone) {
            children.push_back(Tree::of(elements[i]));
        } else {
            children.push_back(std::move(old[source[i]]));
            children.back().diff(elements[i]);
        }
    }
}

EventStatus Widget::on_event(Tree&, const Event&, Layout, Cursor, Shell&, const Rectangle&) { return EventStatus::Ignored; }

MouseInteraction Widget::mouse_interaction(const Tree&, Layout, Cursor, const Rectangle&) const {
    return MouseInteraction::None;
}

std::span<const Element> Widget::child_elements() const {
    // The mutable overload only hands out the children; it changes nothing.
    return const_cast<Widget*>(this)->child_elements();
}

void Widget::operate(Tree& tree, Layout layout, Operation& operation) {
    std::span<Element> kids = child_elements();
    const std::size_t n = std::min({kids.size(), tree.children.size(), layout.child_count()});
    for (std::size_t i = 0; i < n; ++i) kids[i].widget().operate(tree.children[i], layout.child(i), operation);
}

std::unique_ptr<Overlay> Widget::overlay(Tree& tree, Layout layout) {
    std::span<Element> kids = child_elements();
    const std::size_t n = std::min({kids.size(), tree.children.size(), layout.child_count()});
    for (std::size_t i = 0; i < n; ++i) {
        if (!tree.children[i].may_hold_overlay) continue;
        if (auto overlay = kids[i].widget().overlay(tree.children[i], layout.child(i))) return overlay;
    }
    return nullptr;
}

std::vector<Tree> Widget::children() const {
    std::span<const Element> kids = child_elements();
    std::vector<Tree> trees;
    trees.reserve(kids.size());
    for (const Element& e : kids) trees.push_back(Tree::of(e));
    return trees;
}

void Widget::diff(Tree& tree) const { tree.diff_children(child_elements()); }

}  // namespace yurn::ui
