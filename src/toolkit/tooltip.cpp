#include <algorithm>
#include <variant>

#include "toolkit/renderer.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

struct TooltipState {
    std::optional<Instant> hovered_since;
    bool visible = false;
};

bool vertical(TooltipSide side) { return side == TooltipSide::Top || side == TooltipSide::Bottom; }

TooltipSide opposite(TooltipSide side) {
    switch (side) {
        case TooltipSide::Top: return TooltipSide::Bottom;
        case TooltipSide::Bottom: return TooltipSide::Top;
        case TooltipSide::Left: return TooltipSide::Right;
        case TooltipSide::Right: return TooltipSide::Left;
    }
    return side;
}

// The room between the target's side and the window's edge, gap taken.
float room(const Rectangle& target, TooltipSide side, float gap, Size window) {
    switch (side) {
        case TooltipSide::Top: return target.y - gap;
        case TooltipSide::Bottom: return window.height - target.bottom() - gap;
        case TooltipSide::Left: return target.x - gap;
        case TooltipSide::Right: return window.width - target.right() - gap;
    }
    return 0;
}

}  // namespace

Point place_bubble(const Rectangle& target, Size bubble, TooltipSide side, float gap, Size window) {
    // A side without room for the bubble gives way to the other side when that has room (or more of it).
    const float needed = vertical(side) ? bubble.height : bubble.width;
    const float here = room(target, side, gap, window);
    const float there = room(target, opposite(side), gap, window);
    if (here < needed && (there >= needed || there > here)) side = opposite(side);

    const Point c = target.center();
    Point at;
    switch (side) {
        case TooltipSide::Top: at = {c.x - bubble.width / 2, target.y - gap - bubble.height}; break;
        case TooltipSide::Bottom: at = {c.x - bubble.width / 2, target.bottom() + gap}; break;
        case TooltipSide::Left: at = {target.x - gap - bubble.width, c.y - bubble.height / 2}; break;
        case TooltipSide::Right: at = {target.right() + gap, c.y - bubble.height / 2}; break;
    }
    // Kept inside the window; a bubble larger than the window sticks to its top-left corner. Along
    // the side this only slides it; across, only a bubble too large for either side is moved.
    at.x = std::clamp(at.x, 0.0F, std::max(0.0F, window.width - bubble.width));
    at.y = std::clamp(at.y, 0.0F, std::max(0.0F, window.height - bubble.height));
    return at;
}

namespace {

class TooltipOverlay final : public Overlay {
public:
    TooltipOverlay(Element& tip, Tree& tip_tree, Rectangle target, TooltipSide side, float gap, Padding padding,
                   const ContainerStyle& style)
        : tip_(tip), tip_tree_(tip_tree), target_(target), side_(side), gap_(gap), padding_(padding), style_(style) {}

    Node layout(Size window, LayoutContext& context) override {
        Node tip = tip_.widget().layout(tip_tree_, Limits::up_to(window).shrink(padding_), context);
        tip.move_to({padding_.left, padding_.top});
        const Size bubble = tip.size().expand(padding_.horizontal(), padding_.vertical());
        const Point at = place_bubble(target_, bubble, side_, gap_, window);
        std::vector<Node> kids;
        kids.push_back(std::move(tip));
        Node node(bubble, std::move(kids));
        node.move_to(at);
        return node;
    }

    void draw(Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor) const override {
        const Rectangle bounds = layout.bounds();
        if (style_.background || style_.border.width > 0 || style_.shadow.visible())
            renderer.fill_quad(Quad{bounds, style_.border, style_.shadow},
                               style_.background.value_or(Background(Color::transparent())));
        InheritedStyle inner = style;
        if (style_.text_color) inner.text_color = *style_.text_color;
        tip_.widget().draw(tip_tree_, renderer, inner, layout.child(0), Cursor::unavailable(), bounds);
    }

private:
    Element& tip_;
    Tree& tip_tree_;
    Rectangle target_;
    TooltipSide side_;
    float gap_;
    Padding padding_;
    const ContainerStyle& style_;
};

}  // namespace

StateBox Tooltip::initial_state() const { return StateBox::make<TooltipState>(); }

Node Tooltip::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    std::vector<Node> kids;
    kids.push_back(parts_[0].widget().layout(tree.children[0], limits, context));
    const Size size = kids[0].size();
    return Node(size, std::move(kids));
}

void Tooltip::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
                   const Rectangle& viewport) const {
    parts_[0].widget().draw(tree.children[0], renderer, style, layout.child(0), cursor, viewport);
}

EventStatus Tooltip::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                              const Rectangle& viewport) {
    const EventStatus status = parts_[0].widget().on_event(tree.children[0], event, layout.child(0), cursor, shell, viewport);
    auto& state = tree.state_as<TooltipState>();
    const Instant now = std::holds_alternative<RedrawRequested>(event) ? std::get<RedrawRequested>(event).now : shell.now();
    const bool was_visible = state.visible;
    bool entered = false;
    if (!cursor.is_over(layout.bounds())) {
        state.hovered_since.reset();
        state.visible = false;
    } else if (!state.hovered_since) {
        state.hovered_since = now;
        entered = true;
    }
    if (state.hovered_since && !state.visible) {
        const Instant due = *state.hovered_since + delay_;
        if (now >= due) {
            state.visible = true;
        } else if (entered || !std::holds_alternative<CursorMoved>(event)) {
            // Asked for on entering and again before each frame, not on every move while waiting,
            // so that resting on a control costs no frames until the tip shows.
            shell.request_redraw_at(due);
        }
    }
    if (state.visible != was_visible) shell.request_redraw();
    return status;
}

MouseInteraction Tooltip::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor, const Rectangle& viewport) const {
    return parts_[0].widget().mouse_interaction(tree.children[0], layout.child(0), cursor, viewport);
}

std::unique_ptr<Overlay> Tooltip::overlay(Tree& tree, Layout layout) {
    if (tree.children[0].may_hold_overlay)
        if (auto inner = parts_[0].widget().overlay(tree.children[0], layout.child(0))) return inner;
    if (tree.state_as<TooltipState>().visible)
        return std::make_unique<TooltipOverlay>(parts_[1], tree.children[1], layout.bounds(), side_, gap_, padding_, style_);
    return nullptr;
}

}  // namespace yurn::ui
