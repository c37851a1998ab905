#include "toolkit/scrollable.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "toolkit/renderer.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/virtual_column.hpp"

namespace yurn::ui {
namespace {

// A scroller never gets shorter than this, so that it stays easy to grab over long content.
constexpr float kMinScrollerLength = 16;

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0F; }

// One axis's offset, counted from its anchored edge. A relative offset (from a snap) is resolved
// against the range each time, so a snap to the end stays at the end however the content grows.
struct AxisOffset {
    bool relative = false;
    float value = 0;

    float resolve(float range) const {
        if (!(range > 0)) return 0;
        const float v = relative ? value * range : value;
        return std::clamp(finite_or_zero(v), 0.0F, range);
    }
};

enum class DragAxis : std::uint8_t { None, X, Y };

struct ScrollState {
    AxisOffset x;
    AxisOffset y;
    DragAxis dragging = DragAxis::None;
    float grab = 0;          // where the pointer holds the scroller, from its start
    bool notify = false;     // an operation moved the offset: report it at the next event
};

struct Bar {
    Rectangle rail;
    Rectangle scroller;
};

// Where everything is for one frame; cheap, so it is worked out again wherever it is needed.
struct Geometry {
    Rectangle bounds;
    Rectangle visible;  // the content's window
    Size content;
    Size range;
    Vector from_start;  // the scroll position from the start of each axis
    AbsoluteOffset from_anchor;
    // On an axis anchored at its end, content shorter than the view sits at that end.
    Vector lead;
    std::optional<Bar> vertical;
    std::optional<Bar> horizontal;
};

const Node& content_node(Layout layout) { return layout.node().children[0]; }

bool has_surface(const ContainerStyle& s) {
    return s.background.has_value() || (s.border.width > 0 && s.border.color.a > 0) || s.shadow.visible();
}

bool paints(const RailStyle& s) { return s.background.has_value() || (s.border.width > 0 && s.border.color.a > 0); }
bool paints(const ScrollerStyle& s) { return s.background.a > 0 || (s.border.width > 0 && s.border.color.a > 0); }

template <class T>
const T* as(const Event& e) {
    return std::get_if<T>(&e);
}

}  // namespace

// ---- look

ScrollableStyle default_scrollable_style(ScrollableStatus status) {
    const Palette& p = theme().palette;
    ScrollableStyle s;
    const Color base = mix(p.background, p.text, 0.25F);
    Color thumb = base;
    switch (status.kind) {
        case ScrollableStatus::Kind::Active: thumb = base.with_alpha(0.6F); break;
        case ScrollableStatus::Kind::Hovered:
            thumb = status.over_scrollbar ? mix(p.background, p.text, 0.45F) : base;
            break;
        case ScrollableStatus::Kind::Dragged: thumb = mix(p.background, p.text, 0.55F); break;
    }
    for (RailStyle* rail : {&s.vertical_rail, &s.horizontal_rail}) {
        rail->border.radius = 2;
        rail->scroller.background = thumb;
        rail->scroller.border.radius = 2;
    }
    return s;
}

// ---- viewport

Size Viewport::range() const {
    return {std::max(0.0F, finite_or_zero(content_bounds.width - bounds.width)),
            std::max(0.0F, finite_or_zero(content_bounds.height - bounds.height))};
}

RelativeOffset Viewport::relative_offset() const {
    const Size r = range();
    auto share = [](float offset, float range) { return range > 0 ? std::clamp(offset / range, 0.0F, 1.0F) : 0.0F; };
    return {share(offset.x, r.width), share(offset.y, r.height)};
}

// ---- geometry

namespace {

Geometry measure(const ScrollState& state, Layout layout, ScrollDirection direction, const Scrollbar& vbar,
                 const Scrollbar& hbar) {
    Geometry g;
    const bool scroll_y = direction != ScrollDirection::Horizontal;
    const bool scroll_x = direction != ScrollDirection::Vertical;
    g.bounds = layout.bounds();
    g.content = content_node(layout).size();
    const float lane_x = scroll_y ? vbar.lane() : 0;  // the width the vertical bar takes
    const float lane_y = scroll_x ? hbar.lane() : 0;
    g.visible = {g.bounds.x, g.bounds.y, std::max(0.0F, g.bounds.width - lane_x), std::max(0.0F, g.bounds.height - lane_y)};
    g.range = {scroll_x ? std::max(0.0F, g.content.width - g.visible.width) : 0.0F,
               scroll_y ? std::max(0.0F, g.content.height - g.visible.height) : 0.0F};

    g.from_anchor = {state.x.resolve(g.range.width), state.y.resolve(g.range.height)};
    if (hbar.anchor_value() == ScrollAnchor::End && scroll_x)
        g.lead.x = std::max(0.0F, finite_or_zero(g.visible.width - g.content.width));
    if (vbar.anchor_value() == ScrollAnchor::End && scroll_y)
        g.lead.y = std::max(0.0F, finite_or_zero(g.visible.height - g.content.height));
    g.from_start = {hbar.anchor_value() == ScrollAnchor::End ? g.range.width - g.from_anchor.x : g.from_anchor.x,
                    vbar.anchor_value() == ScrollAnchor::End ? g.range.height - g.from_anchor.y : g.from_anchor.y};

    const bool show_y = scroll_y && g.range.height > 0;
    const bool show_x = scroll_x && g.range.width > 0;
    const float thick_y = vbar.width_value() + 2 * vbar.margin_value();  // across the vertical bar
    const float thick_x = hbar.width_value() + 2 * hbar.margin_value();

    // The scroller's length is the visible share of the rail; its position the scrolled share of the rest.
    auto scroller_span = [](float rail_start, float rail_length, float visible, float content, float offset, float range) {
        const float share = content > 0 ? std::clamp(visible / content, 0.0F, 1.0F) : 1.0F;
        const float length = std::min(rail_length, std::max(share * rail_length, kMinScrollerLength));
        const float travel = std::max(0.0F, rail_length - length);
        const float at = range > 0 ? std::clamp(offset / range, 0.0F, 1.0F) * travel : 0.0F;
        return std::pair{rail_start + at, length};
    };

    if (show_y) {
        Bar b;
        const float rail_height = std::max(0.0F, g.bounds.height - (show_x ? thick_x : 0.0F));
        b.rail = {g.bounds.right() - vbar.margin_value() - vbar.width_value(), g.bounds.y, vbar.width_value(), rail_height};
        const auto [top, length] =
            scroller_span(b.rail.y, rail_height, g.visible.height, g.content.height, g.from_start.y, g.range.height);
        const float w = vbar.scroller_width_value();
        b.scroller = {b.rail.x + (b.rail.width - w) / 2, top, w, length};
        g.vertical = b;
    }
    if (show_x) {
        Bar b;
        const float rail_width = std::max(0.0F, g.bounds.width - (show_y ? thick_y : 0.0F));
        b.rail = {g.bounds.x, g.bounds.bottom() - hbar.margin_value() - hbar.width_value(), rail_width, hbar.width_value()};
        const auto [left, length] =
            scroller_span(b.rail.x, rail_width, g.visible.width, g.content.width, g.from_start.x, g.range.width);
        const float h = hbar.scroller_width_value();
        b.scroller = {left, b.rail.y + (b.rail.height - h) / 2, length, h};
        g.horizontal = b;
    }
    return g;
}

Layout scrolled(Layout layout, const Geometry& g) {
    return Layout(content_node(layout),
                  Vector{g.visible.x + g.lead.x - g.from_start.x, g.visible.y + g.lead.y - g.from_start.y});
}

bool over_bars(const Geometry& g, Cursor cursor) {
    return (g.vertical && cursor.is_over(g.vertical->rail)) || (g.horizontal && cursor.is_over(g.horizontal->rail));
}

// The pointer as the content sees it: only inside the visible part and off the scrollbars.
Cursor content_cursor(const Geometry& g, const Rectangle& clip, Cursor cursor, bool dragging) {
    if (dragging || !cursor.is_over(clip) || over_bars(g, cursor)) return Cursor::unavailable();
    return cursor;
}

Viewport viewport_of(const Geometry& g) {
    Viewport v;
    v.offset = g.from_anchor;
    v.bounds = g.visible;
    v.content_bounds = {g.visible.x + g.lead.x, g.visible.y + g.lead.y, g.content.width, g.content.height};
    return v;
}

// Moves the view to a position counted from the start of each axis, clamped; true when it moved.
bool set_from_start(ScrollState& state, const Geometry& g, Vector target, const Scrollbar& vbar, const Scrollbar& hbar) {
    const float x = std::clamp(finite_or_zero(target.x), 0.0F, g.range.width);
    const float y = std::clamp(finite_or_zero(target.y), 0.0F, g.range.height);
    const bool moved = x != g.from_start.x || y != g.from_start.y;
    state.x = {false, hbar.anchor_value() == ScrollAnchor::End ? g.range.width - x : x};
    state.y = {false, vbar.anchor_value() == ScrollAnchor::End ? g.range.height - y : y};
    return moved;
}

class StateScrolling final : public Scrolling {
public:
    StateScrolling(ScrollState& state, bool scroll_x, bool scroll_y) : state_(state), x_(scroll_x), y_(scroll_y) {}

    void snap_to(RelativeOffset offset) override {
        auto unit = [](float v) { return std::clamp(finite_or_zero(v), 0.0F, 1.0F); };
        if (x_) state_.x = {true, unit(offset.x)};
        if (y_) state_.y = {true, unit(offset.y)};
        state_.notify = true;
    }
    void scroll_to(AbsoluteOffset offset) override {
        auto pixels = [](float v) { return std::max(0.0F, finite_or_zero(v)); };
        if (x_) state_.x = {false, pixels(offset.x)};
        if (y_) state_.y = {false, pixels(offset.y)};
        state_.notify = true;
    }

private:
    ScrollState& state_;
    bool x_;
    bool y_;
};

}  // namespace

// ---- widget

StateBox Scrollable::initial_state() const { return StateBox::make<ScrollState>(); }

ScrollableStatus Scrollable::status(const Tree& tree, Layout layout, Cursor cursor) const {
    const auto& state = tree.state_as<ScrollState>();
    if (state.dragging != DragAxis::None) return ScrollableStatus::dragged();
    if (!cursor.is_over(layout.bounds())) return ScrollableStatus::active();
    const Geometry g = measure(state, layout, direction_, vertical_, horizontal_);
    return ScrollableStatus::hovered(over_bars(g, cursor));
}

Viewport Scrollable::viewport(const Tree& tree, Layout layout) const {
    return viewport_of(measure(tree.state_as<ScrollState>(), layout, direction_, vertical_, horizontal_));
}

Node Scrollable::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    const Limits outer = limits.width(width_).height(height_);
    const float lane_x = scrolls_y() ? vertical_.lane() : 0;
    const float lane_y = scrolls_x() ? horizontal_.lane() : 0;
    const Size max = outer.max();
    // Unbounded along the scrolling axes, so the content takes all the length it needs.
    const Size content_max{scrolls_x() ? kInfinity : std::max(0.0F, max.width - lane_x),
                           scrolls_y() ? kInfinity : std::max(0.0F, max.height - lane_y)};
    Node content;
    if (VirtualColumn* windowed = this->windowed()) {
        // Only what is in view is laid out: the content is told where the view is, and moves the
        // offset where measuring would otherwise make what is shown jump.
        auto& state = tree.state_as<ScrollState>();
        ScrollWindow window{state.y.value, state.y.relative, vertical_.anchor_value() == ScrollAnchor::End,
                            std::max(0.0F, max.height - lane_y)};
        if (height_.is_fixed()) window.height = std::max(0.0F, outer.max().height - lane_y);
        content = windowed->layout_in_window(tree.children[0], Limits::up_to(content_max), context, window);
        if (!window.relative) state.y = {false, window.offset};
    } else {
        content = content_.widget().layout(tree.children[0], Limits::up_to(content_max), context);
    }
    content.move_to({0, 0});
    // Along a scrolling axis the content scrolls within the space offered instead of overflowing it.
    Size size = outer.resolve(width_, height_, content.size().expand(lane_x, lane_y));
    if (scrolls_x() && !width_.is_fixed()) size.width = std::min(size.width, max.width);
    if (scrolls_y() && !height_.is_fixed()) size.height = std::min(size.height, max.height);
    std::vector<Node> kids;
    kids.push_back(std::move(content));
    return Node(size, std::move(kids));
}

void Scrollable::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
                      const Rectangle& viewport) const {
    const auto& state = tree.state_as<ScrollState>();
    const Geometry g = measure(state, layout, direction_, vertical_, horizontal_);
    if (!g.bounds.intersects(viewport)) return;
    const ScrollableStatus st = status(tree, layout, cursor);
    const ScrollableStyle look = style_ ? style_(st) : default_scrollable_style(st);

    if (has_surface(look.container))
        renderer.fill_quad(Quad{g.bounds, look.container.border, look.container.shadow},
                           look.container.background.value_or(Background(Color::transparent())));
    InheritedStyle inner = style;
    if (look.container.text_color) inner.text_color = *look.container.text_color;

    const Rectangle clip = viewport.intersection(g.visible);
    if (clip.width > 0 && clip.height > 0) {
        renderer.push_clip(g.visible);
        const Layout content = scrolled(layout, g);
        content_.widget().draw(tree.children[0], renderer, inner, content,
                               content_cursor(g, clip, cursor, state.dragging != DragAxis::None), clip);
        renderer.pop_clip();
    }

    auto draw_bar = [&](const std::optional<Bar>& bar, const RailStyle& rail) {
        if (!bar) return;
        if (paints(rail))
            renderer.fill_quad(Quad{bar->rail, rail.border, {}}, rail.background.value_or(Background(Color::transparent())));
        if (paints(rail.scroller) && bar->scroller.width > 0 && bar->scroller.height > 0)
            renderer.fill_quad(Quad{bar->scroller, rail.scroller.border, {}}, rail.scroller.background);
    };
    draw_bar(g.vertical, look.vertical_rail);
    draw_bar(g.horizontal, look.horizontal_rail);
    if (g.vertical && g.horizontal && look.gap) {
        const Rectangle corner{g.vertical->rail.x, g.horizontal->rail.y, g.vertical->rail.width, g.horizontal->rail.height};
        renderer.fill_quad(Quad{corner, {}, {}}, *look.gap);
    }
}

EventStatus Scrollable::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                                 const Rectangle& viewport) {
    auto& state = tree.state_as<ScrollState>();
    Geometry g = measure(state, layout, direction_, vertical_, horizontal_);
    const Rectangle clip = viewport.intersection(g.visible);

    auto moved = [&](Vector target) {
        if (!set_from_start(state, g, target, vertical_, horizontal_)) return false;
        g = measure(state, layout, direction_, vertical_, horizontal_);
        if (on_scroll_) shell.publish(on_scroll_(viewport_of(g)));
        // Windowed content lays out what came into view.
        if (windowed()) shell.invalidate_layout();
        shell.request_redraw();
        return true;
    };

    if (state.notify) {
        state.notify = false;
        if (on_scroll_) shell.publish(on_scroll_(viewport_of(g)));
    }

    // A drag owns the pointer until the button is let go, wherever the pointer goes.
    if (state.dragging != DragAxis::None) {
        if (as<CursorMoved>(event) && cursor.position()) {
            const Point p = *cursor.position();
            const bool y = state.dragging == DragAxis::Y;
            const std::optional<Bar>& bar = y ? g.vertical : g.horizontal;
            if (bar) {
                const float rail_start = y ? bar->rail.y : bar->rail.x;
                const float rail_length = y ? bar->rail.height : bar->rail.width;
                const float length = y ? bar->scroller.height : bar->scroller.width;
                const float travel = rail_length - length;
                const float at = (y ? p.y : p.x) - state.grab - rail_start;
                const float share = travel > 0 ? std::clamp(at / travel, 0.0F, 1.0F) : 0.0F;
                Vector target = g.from_start;
                (y ? target.y : target.x) = share * (y ? g.range.height : g.range.width);
                moved(target);
            }
            return EventStatus::Captured;
        }
        if (const auto* release = as<ButtonReleased>(event); release && release->button == MouseButton::Left) {
            state.dragging = DragAxis::None;
            shell.request_redraw();
            return EventStatus::Captured;
        }
        if (as<CursorLeft>(event)) return EventStatus::Captured;
    }

    const Cursor inner = content_cursor(g, clip, cursor, state.dragging != DragAxis::None);
    if (content_.widget().on_event(tree.children[0], event, scrolled(layout, g), inner, shell, clip) ==
        EventStatus::Captured)
        return EventStatus::Captured;

    const bool over = cursor.is_over(viewport.intersection(g.bounds));
    if (!over) return EventStatus::Ignored;

    if (const auto* wheel = as<WheelScrolled>(event)) {
        Vector delta = wheel->delta;
        if (direction_ == ScrollDirection::Vertical) delta.x = 0;
        // A plain wheel turns a row that only scrolls sideways.
        if (direction_ == ScrollDirection::Horizontal) delta = {delta.x != 0 ? delta.x : delta.y, 0};
        if (!std::isfinite(delta.x) || !std::isfinite(delta.y)) return EventStatus::Ignored;
        // At the limit the wheel is left to a scrollable around this one.
        return moved(g.from_start + delta) ? EventStatus::Captured : EventStatus::Ignored;
    }

    if (const auto* press = as<ButtonPressed>(event); press && press->button == MouseButton::Left) {
        const Point p = *cursor.position();
        auto grab_or_page = [&](const std::optional<Bar>& bar, bool y) {
            if (!bar || !bar->rail.contains(p)) return false;
            const float start = y ? bar->scroller.y : bar->scroller.x;
            const float end = start + (y ? bar->scroller.height : bar->scroller.width);
            const float at = y ? p.y : p.x;
            if (at >= start && at < end) {
                state.dragging = y ? DragAxis::Y : DragAxis::X;
                state.grab = at - start;
                shell.request_redraw();
                return true;
            }
            // A press on the rail beside the scroller turns one page towards the pointer.
            const float page = y ? g.visible.height : g.visible.width;
            Vector target = g.from_start;
            (y ? target.y : target.x) += at < start ? -page : page;
            moved(target);
            return true;
        };
        if (grab_or_page(g.vertical, true) || grab_or_page(g.horizontal, false)) return EventStatus::Captured;
    }
    return EventStatus::Ignored;
}

MouseInteraction Scrollable::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                               const Rectangle& viewport) const {
    const auto& state = tree.state_as<ScrollState>();
    if (state.dragging != DragAxis::None) return MouseInteraction::Grabbing;
    const Geometry g = measure(state, layout, direction_, vertical_, horizontal_);
    if (!cursor.is_over(viewport.intersection(g.bounds))) return MouseInteraction::None;
    if (over_bars(g, cursor)) return MouseInteraction::Idle;
    const Rectangle clip = viewport.intersection(g.visible);
    return content_.widget().mouse_interaction(tree.children[0], scrolled(layout, g),
                                               content_cursor(g, clip, cursor, false), clip);
}

void Scrollable::operate(Tree& tree, Layout layout, Operation& operation) {
    auto& state = tree.state_as<ScrollState>();
    const Geometry g = measure(state, layout, direction_, vertical_, horizontal_);
    StateScrolling scrolling(state, scrolls_x(), scrolls_y());
    operation.scrollable(id_, g.bounds, scrolling);
    if (operation.container(id_, g.bounds)) content_.widget().operate(tree.children[0], scrolled(layout, g), operation);
}

std::unique_ptr<Overlay> Scrollable::overlay(Tree& tree, Layout layout) {
    const Geometry g = measure(tree.state_as<ScrollState>(), layout, direction_, vertical_, horizontal_);
    return content_.widget().overlay(tree.children[0], scrolled(layout, g));
}

VirtualColumn* Scrollable::windowed() {
    return direction_ == ScrollDirection::Vertical ? dynamic_cast<VirtualColumn*>(&content_.widget()) : nullptr;
}

// ---- operations

void ScrollTo::scrollable(std::string_view id, const Rectangle&, Scrolling& scrolling) {
    if (!id.empty() && id == id_) scrolling.scroll_to(offset_);
}

}  // namespace yurn::ui
