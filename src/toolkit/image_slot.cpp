#include "toolkit/image_slot.hpp"

#include <algorithm>
#include <mutex>

#include "toolkit/renderer.hpp"

namespace yurn::ui {

struct ImageSlot::Shared {
    std::mutex mutex;
    std::optional<ImageHandle> shown;
    std::optional<ImageHandle> loading;
};

ImageSlot::ImageSlot() : shared_(std::make_shared<Shared>()) {}

void ImageSlot::load(Renderer& renderer, const ImageHandle& image) const {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->loading || shared_->shown == image) return;
        shared_->loading = image;
    }
    // The completion may run before `load_image` returns, later, or on another thread: it holds the
    // slot itself, so it can outlive the widget, and it takes the lock on its own.
    renderer.load_image(image, [shared = shared_, image](bool loaded) { ImageSlot(shared).store(image, loaded); });
}

void ImageSlot::store(const ImageHandle& image, bool loaded) const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->loading == image) shared_->loading.reset();
    if (loaded) shared_->shown = image;
}

std::optional<ImageHandle> ImageSlot::shown() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->shown;
}

std::optional<ImageHandle> ImageSlot::loading() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->loading;
}

bool ImageSlot::settled(const ImageHandle& image) const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->loading && shared_->shown == image;
}

void ImageSlot::keep_up(Shell& shell, const ImageHandle& image, std::chrono::milliseconds interval) const {
    if (!settled(image)) shell.request_redraw_at(shell.now() + interval);
}

// ---- widget

namespace {

struct AsyncImageState {
    std::string key;
    ImageSlot slot;
};

}  // namespace

const ImageSlot& AsyncImage::slot(const Tree& tree) { return tree.state_as<AsyncImageState>().slot; }

StateBox AsyncImage::initial_state() const { return StateBox::make<AsyncImageState>(AsyncImageState{key_, ImageSlot()}); }

void AsyncImage::diff(Tree& tree) const {
    auto& state = tree.state_as<AsyncImageState>();
    // A load still under way for the old slot finishes into it; nobody reads it any more.
    if (state.key != key_) state = AsyncImageState{key_, ImageSlot()};
}

Node AsyncImage::layout(Tree&, const Limits& limits, LayoutContext&) {
    const Limits l = limits.width(width_).height(height_);
    const Size natural = handle_.size();
    const Size raw = shrink_within(l.resolve(width_, height_, natural), l.max(), width_, height_);
    const Size fitted = fit_content(fit_, natural, raw);
    return Node(Size{width_.is_shrink() ? std::min(raw.width, fitted.width) : raw.width,
                     height_.is_shrink() ? std::min(raw.height, fitted.height) : raw.height});
}

void AsyncImage::draw(const Tree& tree, Renderer& renderer, const InheritedStyle&, Layout layout, Cursor,
                      const Rectangle& viewport) const {
    const Rectangle bounds = layout.bounds();
    // Off-screen pictures are not asked for; they load once they scroll into view.
    if (!bounds.intersects(viewport)) return;
    const ImageSlot& s = slot(tree);
    s.load(renderer, handle_);
    const std::optional<ImageHandle> shown = s.shown();
    if (!shown) {
        if (placeholder_) renderer.fill_quad(Quad{bounds, Border{Color::transparent(), 0, radius_}, {}}, *placeholder_);
        return;
    }
    const Size drawn = fit_content(fit_, shown->size(), bounds.size());
    if (drawn.width <= 0 || drawn.height <= 0) return;
    const Rectangle target{bounds.x + (bounds.width - drawn.width) / 2, bounds.y + (bounds.height - drawn.height) / 2,
                           drawn.width, drawn.height};
    const bool overflows = drawn.width > bounds.width || drawn.height > bounds.height;
    if (overflows) renderer.push_clip(bounds);
    renderer.draw_image(*shown, target, opacity_, radius_);
    if (overflows) renderer.pop_clip();
}

EventStatus AsyncImage::on_event(Tree& tree, const Event&, Layout layout, Cursor, Shell& shell,
                                 const Rectangle& viewport) {
    // Only a picture in view is loading or about to: the rest must not keep the window redrawing.
    if (layout.bounds().intersects(viewport)) slot(tree).keep_up(shell, handle_);
    return EventStatus::Ignored;
}

}  // namespace yurn::ui
