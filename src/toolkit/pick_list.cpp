#include "toolkit/pick_list.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "toolkit/renderer.hpp"
#include "toolkit/svg.hpp"
#include "toolkit/theme.hpp"

namespace yurn::ui {
namespace {

struct PickListState {
    bool open = false;
    std::optional<std::size_t> hovered;  // the menu entry pointed at, by pointer or keys
    std::size_t first_row = 0;           // the top entry shown when the menu scrolls
    FocusState focus;
};

constexpr float kLineHeight = 1.3F;

template <class T>
const T* as(const Event& e) {
    return std::get_if<T>(&e);
}

const SvgHandle& chevron() {
    static const SvgHandle handle = SvgHandle::from_text(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
        R"(<path d="M3.5 6 L8 10.5 L12.5 6" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>)");
    return handle;
}

void fill(Renderer& r, const Rectangle& bounds, const Background& background, const Border& border, const Shadow& shadow = {}) {
    r.fill_quad(Quad{bounds, border, shadow}, background);
}

}  // namespace

PickListStyle default_pick_list_style(PickListStatus status) {
    const Palette& p = theme().palette;
    PickListStyle s;
    s.background = p.background;
    s.text_color = p.text;
    s.placeholder_color = mix(p.text, p.background, 0.45F);
    s.handle_color = p.text;
    s.border = Border{mix(p.background, p.text, 0.25F), 1, 3};
    if (status != PickListStatus::Active) s.border.color = p.primary;
    return s;
}

MenuStyle default_menu_style() {
    const Palette& p = theme().palette;
    MenuStyle s;
    s.background = p.background;
    s.border = Border{mix(p.background, p.text, 0.25F), 1, 3};
    s.text_color = p.text;
    s.selected_background = p.primary;
    s.selected_text_color = readable_on(p.primary);
    s.shadow = Shadow{Color::black().with_alpha(0.15F), {0, 2}, 6};
    return s;
}

// The open menu, laid out over everything below or above the field.
struct PickList::Menu final : Overlay {
    Menu(const PickList& list, PickListState& state, Rectangle field) : list(list), state(state), field(field) {}

    const PickList& list;
    PickListState& state;
    Rectangle field;
    MenuStyle style = list.menu_style_.value_or(default_menu_style());

    std::size_t rows_shown = 0;

    float border() const { return std::max(0.0F, style.border.width); }

    Node layout(Size window, LayoutContext& context) override {
        const float row = list.row_height();
        float widest = field.width;
        for (const std::string& label : list.labels_)
            widest = std::max(widest, context.text.measure(list.run(label), kInfinity).width + list.padding_.horizontal());
        const std::size_t wanted = std::min(list.labels_.size(), std::max<std::size_t>(1, list.menu_rows_));
        const float below = window.height - field.bottom();
        const float above = field.y;
        const float need = static_cast<float>(wanted) * row + 2 * border();
        const bool down = below >= need || below >= above;
        const float room = std::max(0.0F, down ? below : above);
        rows_shown = std::min(wanted, static_cast<std::size_t>(std::max(0.0F, (room - 2 * border()) / row)));
        if (rows_shown == 0 && wanted > 0) rows_shown = 1;
        const float height = static_cast<float>(rows_shown) * row + 2 * border();
        Node node({std::min(widest, std::max(field.width, window.width)), height});
        const float x = std::clamp(field.x, 0.0F, std::max(0.0F, window.width - node.bounds.width));
        node.move_to({x, down ? field.bottom() : field.y - height});
        keep_visible();
        return node;
    }

    void keep_visible() {
        const std::size_t n = list.labels_.size();
        if (state.hovered && *state.hovered >= n) state.hovered.reset();
        const std::size_t shown = std::max<std::size_t>(1, rows_shown);
        state.first_row = std::min(state.first_row, n > shown ? n - shown : 0);
        if (state.hovered) {
            if (*state.hovered < state.first_row) state.first_row = *state.hovered;
            if (*state.hovered >= state.first_row + shown) state.first_row = *state.hovered + 1 - shown;
        }
    }

    Rectangle row_bounds(const Rectangle& menu, std::size_t visible_index) const {
        const float row = list.row_height();
        return {menu.x + border(), menu.y + border() + static_cast<float>(visible_index) * row,
                std::max(0.0F, menu.width - 2 * border()), row};
    }

    std::optional<std::size_t> entry_at(const Rectangle& menu, Point p) const {
        if (!menu.contains(p)) return std::nullopt;
        const float along = (p.y - menu.y - border()) / list.row_height();
        if (!(along >= 0)) return std::nullopt;
        const auto i = static_cast<std::size_t>(along);
        if (i >= rows_shown || state.first_row + i >= list.labels_.size()) return std::nullopt;
        return state.first_row + i;
    }

    void draw(Renderer& renderer, const InheritedStyle&, Layout layout, Cursor) const override {
        const Rectangle menu = layout.bounds();
        fill(renderer, menu, style.background, style.border, style.shadow);
        renderer.push_clip(menu);
        for (std::size_t i = 0; i < rows_shown && state.first_row + i < list.labels_.size(); ++i) {
            const std::size_t entry = state.first_row + i;
            const Rectangle r = row_bounds(menu, i);
            const bool pointed = state.hovered == entry;
            if (pointed) fill(renderer, r, style.selected_background, Border{});
            const Rectangle text{r.x + list.padding_.left, r.y + (r.height - list.text_size_ * kLineHeight) / 2,
                                 std::max(0.0F, r.width - list.padding_.horizontal()), list.text_size_ * kLineHeight};
            TextRun run = list.run(list.labels_[entry]);
            renderer.draw_text(run, text, pointed ? style.selected_text_color : style.text_color);
        }
        renderer.pop_clip();
    }

    void choose(std::size_t entry, Shell& shell) {
        state.open = false;
        if (entry < list.labels_.size() && list.on_select_) shell.publish(list.on_select_(entry));
        shell.request_redraw();
    }

    void close(Shell& shell) {
        state.open = false;
        shell.request_redraw();
    }

    EventStatus on_event(const Event& event, Layout layout, Cursor cursor, Shell& shell) override {
        const Rectangle menu = layout.bounds();
        const std::size_t n = list.labels_.size();
        if (as<CursorMoved>(event)) {
            if (!cursor.position() || !menu.contains(*cursor.position())) return EventStatus::Ignored;
            if (auto entry = entry_at(menu, *cursor.position()); entry && entry != state.hovered) {
                state.hovered = entry;
                shell.request_redraw();
            }
            return EventStatus::Captured;
        }
        if (const auto* press = as<ButtonPressed>(event)) {
            if (cursor.is_over(menu)) {
                if (press->button == MouseButton::Left)
                    if (auto entry = entry_at(menu, *cursor.position())) choose(*entry, shell);
                return EventStatus::Captured;
            }
            close(shell);
            // A press on the field itself only closes; anywhere else it also reaches what lies there.
            return cursor.is_over(field) ? EventStatus::Captured : EventStatus::Ignored;
        }
        if (as<ButtonReleased>(event)) return cursor.is_over(menu) ? EventStatus::Captured : EventStatus::Ignored;
        if (const auto* wheel = as<WheelScrolled>(event)) {
            if (!cursor.is_over(menu)) return EventStatus::Ignored;
            const std::size_t shown = std::max<std::size_t>(1, rows_shown);
            const std::size_t last_first = n > shown ? n - shown : 0;
            if (wheel->delta.y > 0) state.first_row = std::min(last_first, state.first_row + 1);
            if (wheel->delta.y < 0 && state.first_row > 0) --state.first_row;
            if (auto entry = entry_at(menu, *cursor.position())) state.hovered = entry;
            shell.request_redraw();
            return EventStatus::Captured;
        }
        if (const auto* key = as<KeyPressed>(event)) {
            switch (key->key) {
                case NamedKey::Escape: close(shell); return EventStatus::Captured;
                case NamedKey::Enter:
                    if (state.hovered) choose(*state.hovered, shell);
                    else close(shell);
                    return EventStatus::Captured;
                case NamedKey::Down:
                    if (n > 0) state.hovered = state.hovered ? std::min(n - 1, *state.hovered + 1) : 0;
                    keep_visible();
                    shell.request_redraw();
                    return EventStatus::Captured;
                case NamedKey::Up:
                    if (n > 0) state.hovered = state.hovered && *state.hovered > 0 ? *state.hovered - 1 : 0;
                    keep_visible();
                    shell.request_redraw();
                    return EventStatus::Captured;
                case NamedKey::Home:
                case NamedKey::End:
                    if (n > 0) state.hovered = key->key == NamedKey::Home ? 0 : n - 1;
                    keep_visible();
                    shell.request_redraw();
                    return EventStatus::Captured;
                default: return EventStatus::Ignored;
            }
        }
        return EventStatus::Ignored;
    }

    MouseInteraction mouse_interaction(Layout layout, Cursor cursor) const override {
        return cursor.is_over(layout.bounds()) ? MouseInteraction::Pointer : MouseInteraction::None;
    }
};

StateBox PickList::initial_state() const { return StateBox::make<PickListState>(); }

bool PickList::is_open(const Tree& tree) const { return tree.state_as<PickListState>().open; }

PickListStatus PickList::status(const Tree& tree, Layout layout, Cursor cursor) const {
    if (is_open(tree)) return PickListStatus::Opened;
    return cursor.is_over(layout.bounds()) ? PickListStatus::Hovered : PickListStatus::Active;
}

PickListStyle PickList::style_for(PickListStatus status) const {
    return style_ ? style_(status) : default_pick_list_style(status);
}

TextRun PickList::run(const std::string& s) const {
    TextRun r;
    r.content = s;
    r.family = family_;
    r.size = text_size_;
    r.line_height = kLineHeight;
    r.wrapping = Wrapping::NoWrap;
    return r;
}

float PickList::row_height() const {
    const float size = std::isfinite(text_size_) && text_size_ > 0 ? text_size_ : 0;
    return size * kLineHeight + padding_.vertical();
}

Node PickList::layout(Tree&, const Limits& limits, LayoutContext& context) {
    const float handle = text_size_;
    float widest = context.text.measure(run(placeholder_), kInfinity).width;
    if (width_.is_shrink())
        for (const std::string& label : labels_) widest = std::max(widest, context.text.measure(run(label), kInfinity).width);
    const Size intrinsic{widest + padding_.horizontal() + handle + padding_.right, row_height()};
    const Limits l = limits.width(width_);
    return Node(l.resolve(width_, Length::shrink(), intrinsic));
}

void PickList::draw(const Tree& tree, Renderer& renderer, const InheritedStyle&, Layout layout, Cursor cursor,
                    const Rectangle& viewport) const {
    const Rectangle b = layout.bounds();
    if (!b.intersects(viewport)) return;
    const PickListStyle s = style_for(status(tree, layout, cursor));
    fill(renderer, b, s.background, s.border);
    const float handle = std::max(0.0F, text_size_);
    const float line = text_size_ * kLineHeight;
    const Rectangle text_box{b.x + padding_.left, b.y + (b.height - line) / 2,
                             std::max(0.0F, b.width - padding_.horizontal() - handle - padding_.right), line};
    renderer.push_clip(text_box.intersection(b));
    if (selected_ && *selected_ < labels_.size()) {
        renderer.draw_text(run(labels_[*selected_]), text_box, s.text_color);
    } else if (!placeholder_.empty()) {
        renderer.draw_text(run(placeholder_), text_box, s.placeholder_color);
    }
    renderer.pop_clip();
    const Rectangle arrow{b.right() - padding_.right - handle, b.y + (b.height - handle) / 2, handle, handle};
    renderer.draw_svg(chevron(), arrow, s.handle_color, 1, is_open(tree) ? 3.14159265F : 0);
}

EventStatus PickList::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                               const Rectangle&) {
    auto& state = tree.state_as<PickListState>();
    const Rectangle b = layout.bounds();
    auto open = [&] {
        if (labels_.empty()) return;
        state.open = true;
        state.hovered = selected_ && *selected_ < labels_.size() ? selected_ : std::nullopt;
        state.first_row = state.hovered.value_or(0);  // the menu's layout pulls it back into range
        shell.request_redraw();
    };
    if (const auto* press = as<ButtonPressed>(event); press && press->button == MouseButton::Left) {
        if (!cursor.is_over(b)) {
            state.focus.focused = false;
            return EventStatus::Ignored;
        }
        state.focus.focused = true;
        if (state.open) {
            state.open = false;
            shell.request_redraw();
        } else {
            open();
        }
        return EventStatus::Captured;
    }
    if (const auto* key = as<KeyPressed>(event); key && state.focus.focused && !state.open) {
        if (key->key == NamedKey::Down || key->key == NamedKey::Up || key->key == NamedKey::Enter || key->key == NamedKey::Space) {
            open();
            return EventStatus::Captured;
        }
    }
    return EventStatus::Ignored;
}

MouseInteraction PickList::mouse_interaction(const Tree&, Layout layout, Cursor cursor, const Rectangle&) const {
    return cursor.is_over(layout.bounds()) ? MouseInteraction::Pointer : MouseInteraction::None;
}

void PickList::operate(Tree& tree, Layout layout, Operation& operation) {
    operation.focusable("", layout.bounds(), tree.state_as<PickListState>().focus);
}

std::unique_ptr<Overlay> PickList::overlay(Tree& tree, Layout layout) {
    auto& state = tree.state_as<PickListState>();
    if (!state.open || labels_.empty()) return nullptr;
    return std::make_unique<Menu>(*this, state, layout.bounds());
}

}  // namespace yurn::ui
