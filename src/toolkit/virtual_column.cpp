#include "toolkit/virtual_column.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "toolkit/operations.hpp"
#include "util/fatal.hpp"

namespace yurn::ui {
namespace {

struct Measured {
    std::uint64_t revision = 0;
    float width = 0;
    float height = 0;
};

// An item that is built: its element, state and layout.
struct Live {
    std::uint64_t revision = 0;
    std::optional<Element> element;
    Tree tree;
    Node node;
    bool laid_out = false;
};

struct VirtualState {
    std::unordered_map<std::string, Measured> measured;
    std::unordered_map<std::string, Live> live;
    std::vector<float> heights;  // per item: measured last, or the estimate
    std::vector<std::uint8_t> exact;  // per item: the height was measured for its revision and the width
    std::vector<float> tops;
    float total = 0;
    float width = -1;
    // The built items placed by the last layout, in node order.
    std::vector<std::string> shown;
    // Where the last layout left the view: while the offset is not moved, the item that was at the
    // top of the view stays there, whatever is measured, added or removed around it.
    std::optional<float> written_offset;
    std::string anchor_key;
    std::size_t anchor_hint = 0;
    float anchor_shift = 0;

    void place(float spacing) {
        const std::size_t n = heights.size();
        tops.resize(n);
        float y = 0;
        for (std::size_t i = 0; i < n; ++i) {
            tops[i] = y;
            y += heights[i] + (i + 1 < n ? spacing : 0.0F);
        }
        total = y;
    }
    // The item that keeps its place on screen while the view at `y` is measured: the first in view
    // whose height is known (one with an estimate would push what follows when measured), else
    // the first in view.
    std::size_t anchor_at(float y, float view) const {
        const std::size_t first = item_at(y);
        for (std::size_t i = first; i < tops.size() && tops[i] < y + view; ++i)
            if (exact[i]) return i;
        return first;
    }
    // The first item whose bottom lies below `y` (the last one when none does).
    std::size_t item_at(float y) const {
        if (tops.empty()) return 0;
        const auto it = std::upper_bound(tops.begin(), tops.end(), y);
        std::size_t i = it == tops.begin() ? 0 : static_cast<std::size_t>(it - tops.begin()) - 1;
        while (i + 1 < tops.size() && tops[i] + heights[i] <= y) ++i;
        return i;
    }
};

void refresh_heights(VirtualState& s, const std::vector<VirtualItem>& items, float estimate) {
    std::unordered_map<std::string, Measured> kept;
    kept.reserve(items.size());
    s.heights.resize(items.size());
    s.exact.assign(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto it = s.measured.find(items[i].key);
        if (it == s.measured.end()) {
            s.heights[i] = estimate;
        } else {
            // A stale measure (other revision or width) is still the best guess.
            s.heights[i] = it->second.height;
            s.exact[i] = it->second.revision == items[i].revision && it->second.width == s.width;
            kept.emplace(items[i].key, it->second);
        }
    }
    s.measured = std::move(kept);
}

const Live* live_of(const VirtualState& s, const std::string& key) {
    auto it = s.live.find(key);
    return it == s.live.end() || !it->second.element ? nullptr : &it->second;
}

}  // namespace

VirtualColumn::VirtualColumn(std::vector<VirtualItem> items, std::function<Element(std::size_t)> build)
    : items_(std::move(items)), build_(std::move(build)) {
    if (!build_) fatal("a virtual column needs a builder");
}

StateBox VirtualColumn::initial_state() const {
    VirtualState s;
    refresh_heights(s, items_, estimate_);
    return StateBox::make<VirtualState>(std::move(s));
}

void VirtualColumn::diff(Tree& tree) const {
    auto& s = tree.state_as<VirtualState>();
    refresh_heights(s, items_, estimate_);
    // Built items that are gone are dropped (every built item was measured, so the measures kept
    // name the items still there); the others are rebuilt at the next layout when their revision
    // changed, keeping their state.
    for (auto it = s.live.begin(); it != s.live.end();) {
        if (s.measured.contains(it->first)) {
            ++it;
        } else {
            it = s.live.erase(it);
        }
    }
}

Node VirtualColumn::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    ScrollWindow window;
    window.height = limits.max().height;
    return layout_in_window(tree, limits, context, window);
}

Node VirtualColumn::layout_in_window(Tree& tree, const Limits& limits, LayoutContext& context, ScrollWindow& window) {
    auto& s = tree.state_as<VirtualState>();
    if (s.heights.size() != items_.size()) refresh_heights(s, items_, estimate_);
    const float width = std::isfinite(limits.max().width) ? limits.max().width : limits.min().width;
    if (width != s.width) {
        s.width = width;
        for (auto& [key, live] : s.live) live.laid_out = false;
        std::fill(s.exact.begin(), s.exact.end(), 0);
    }
    const std::size_t n = items_.size();
    s.place(spacing_);
    const bool bounded = std::isfinite(window.height) && window.height >= 0;
    auto view = [&] { return bounded ? window.height : s.total; };
    auto range = [&] { return std::max(0.0F, s.total - view()); };
    auto from_offset = [&] {
        const float r = range();
        const float offset = std::isfinite(window.offset) ? window.offset : 0.0F;
        const float v = window.relative ? std::clamp(offset, 0.0F, 1.0F) * r : std::clamp(offset, 0.0F, r);
        return window.from_end ? r - v : v;
    };
    // At the anchored edge the view stays at that edge; a snap keeps its share of the range.
    const bool at_edge = window.relative || window.offset <= 0;

    float from_start = from_offset();
    std::size_t anchor = n == 0 ? 0 : s.anchor_at(from_start, view());
    float shift = n == 0 ? 0.0F : from_start - s.tops[anchor];
    // When the row that held the view is gone (merged into a new row, say), the view keeps its
    // distance from the anchored edge: the new rows' estimates may not even fill that distance
    // until they are measured, and pinning a row chosen by them would jump to the far end.
    bool keep_distance = at_edge;
    if (!at_edge && s.written_offset && *s.written_offset == window.offset && !s.anchor_key.empty() && n > 0) {
        std::optional<std::size_t> found;
        if (s.anchor_hint < n && items_[s.anchor_hint].key == s.anchor_key) {
            found = s.anchor_hint;
        } else {
            for (std::size_t i = 0; i < n && !found; ++i)
                if (items_[i].key == s.anchor_key) found = i;
        }
        if (found) {
            anchor = *found;
            shift = s.anchor_shift;
            from_start = std::clamp(s.tops[anchor] + shift, 0.0F, range());
        } else {
            keep_distance = true;
        }
    }

    auto in_window = [&](std::size_t i, float lo, float hi) { return s.tops[i] + s.heights[i] > lo && s.tops[i] < hi; };
    auto ensure = [&](std::size_t i) {
        Live& live = s.live[items_[i].key];
        if (!live.element || live.revision != items_[i].revision) {
            Element built = build_(i);
            if (live.element) {
                live.tree.diff(built);
            } else {
                live.tree = Tree::of(built);
            }
            live.element.emplace(std::move(built));
            live.revision = items_[i].revision;
            live.laid_out = false;
        }
        if (!live.laid_out) {
            live.node = live.element->widget().layout(live.tree, Limits::up_to({width, kInfinity}), context);
            live.laid_out = true;
        }
        return live.node.size().height;
    };

    // Measuring can shrink what covers the view; a few rounds settle it.
    for (int round = 0; round < 4 && n > 0; ++round) {
        const float lo = from_start - margin_;
        const float hi = from_start + view() + margin_;
        bool changed = false;
        for (std::size_t i = s.item_at(std::max(0.0F, lo)); i < n && s.tops[i] < hi; ++i) {
            const float h = ensure(i);
            s.measured[items_[i].key] = Measured{items_[i].revision, width, h};
            s.exact[i] = 1;
            if (h != s.heights[i]) {
                s.heights[i] = h;
                changed = true;
            }
        }
        if (!changed) break;
        s.place(spacing_);
        from_start = keep_distance ? from_offset() : std::clamp(s.tops[anchor] + shift, 0.0F, range());
    }

    // Keep only what is in the window now; the rest is built again when it comes back.
    const float lo = from_start - margin_;
    const float hi = from_start + view() + margin_;
    std::vector<Node> nodes;
    std::vector<std::string> shown;
    std::unordered_map<std::string, Live> kept;
    for (std::size_t i = n == 0 ? 0 : s.item_at(std::max(0.0F, lo)); i < n && s.tops[i] < hi; ++i) {
        if (!in_window(i, lo, hi)) continue;
        auto it = s.live.find(items_[i].key);
        if (it == s.live.end() || !it->second.laid_out) continue;
        Node node = it->second.node;
        node.move_to({0, s.tops[i]});
        nodes.push_back(std::move(node));
        shown.push_back(items_[i].key);
        kept.emplace(it->first, std::move(it->second));
    }
    s.live = std::move(kept);
    s.shown = std::move(shown);

    if (n > 0) {
        const std::size_t a = s.anchor_at(from_start, view());
        s.anchor_key = items_[a].key;
        s.anchor_hint = a;
        s.anchor_shift = from_start - s.tops[a];
    } else {
        s.anchor_key.clear();
    }
    if (!window.relative) {
        const float r = range();
        window.offset = window.from_end ? r - from_start : from_start;
        s.written_offset = window.offset;
    } else {
        s.written_offset.reset();
    }
    return Node(Size{width, s.total}, std::move(nodes));
}

void VirtualColumn::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
                         const Rectangle& viewport) const {
    const auto& s = tree.state_as<VirtualState>();
    const std::size_t n = std::min(s.shown.size(), layout.child_count());
    for (std::size_t j = 0; j < n; ++j) {
        const Live* live = live_of(s, s.shown[j]);
        const Layout child = layout.child(j);
        if (!live || !child.bounds().intersects(viewport)) continue;
        live->element->widget().draw(live->tree, renderer, style, child, cursor, viewport);
    }
}

EventStatus VirtualColumn::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                                    const Rectangle& viewport) {
    auto& s = tree.state_as<VirtualState>();
    EventStatus status = EventStatus::Ignored;
    const std::size_t n = std::min(s.shown.size(), layout.child_count());
    for (std::size_t j = 0; j < n; ++j) {
        auto it = s.live.find(s.shown[j]);
        if (it == s.live.end() || !it->second.element || !it->second.tree.may_handle_events) continue;
        Live& live = it->second;
        const bool was_invalid = shell.layout_invalid();
        if (live.element->widget().on_event(live.tree, event, layout.child(j), cursor, shell, viewport) ==
            EventStatus::Captured)
            status = EventStatus::Captured;
        if (!was_invalid && shell.layout_invalid()) live.laid_out = false;
    }
    return status;
}

MouseInteraction VirtualColumn::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                                  const Rectangle& viewport) const {
    const auto& s = tree.state_as<VirtualState>();
    const std::size_t n = std::min(s.shown.size(), layout.child_count());
    for (std::size_t j = 0; j < n; ++j) {
        const Live* live = live_of(s, s.shown[j]);
        if (!live || !live->tree.may_handle_events) continue;
        const MouseInteraction m = live->element->widget().mouse_interaction(live->tree, layout.child(j), cursor, viewport);
        if (m != MouseInteraction::None) return m;
    }
    return MouseInteraction::None;
}

void VirtualColumn::operate(Tree& tree, Layout layout, Operation& operation) {
    auto& s = tree.state_as<VirtualState>();
    const std::size_t n = std::min(s.shown.size(), layout.child_count());
    for (std::size_t j = 0; j < n; ++j) {
        auto it = s.live.find(s.shown[j]);
        if (it == s.live.end() || !it->second.element) continue;
        it->second.element->widget().operate(it->second.tree, layout.child(j), operation);
    }
}

std::unique_ptr<Overlay> VirtualColumn::overlay(Tree& tree, Layout layout) {
    auto& s = tree.state_as<VirtualState>();
    const std::size_t n = std::min(s.shown.size(), layout.child_count());
    for (std::size_t j = 0; j < n; ++j) {
        auto it = s.live.find(s.shown[j]);
        if (it == s.live.end() || !it->second.element || !it->second.tree.may_hold_overlay) continue;
        if (auto found = it->second.element->widget().overlay(it->second.tree, layout.child(j))) return found;
    }
    return nullptr;
}

std::span<Element> VirtualColumn::child_elements() {
    if (all_.size() != items_.size()) {
        all_.clear();
        all_.reserve(items_.size());
        for (std::size_t i = 0; i < items_.size(); ++i) all_.push_back(build_(i));
    }
    return all_;
}

}  // namespace yurn::ui
