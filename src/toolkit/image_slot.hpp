#pragma once
// Pictures that the renderer prepares in its own time. An `ImageSlot` is shared between a widget's
// state and the renderer's completion callback, which may run at once, later, or on another thread:
// a mutex guards the two entries (the picture shown and the one loading), and it is never held
// while the renderer is called. `AsyncImage` is the widget built on it: a placeholder until the
// picture has loaded, then the picture, and on a change the old picture until the new one is ready.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/image.hpp"
#include "toolkit/style.hpp"
#include "toolkit/widget.hpp"

namespace yurn::ui {

class ImageSlot {
public:
    ImageSlot();

    // Asks the renderer for `image` unless a load is under way or it is shown already. At most one
    // load runs at a time; a picture asked for meanwhile waits for the next call after it ends.
    void load(Renderer& renderer, const ImageHandle& image) const;
    // The completion step of a load: the loading entry goes; on success the picture is shown.
    void store(const ImageHandle& image, bool loaded) const;

    std::optional<ImageHandle> shown() const;
    std::optional<ImageHandle> loading() const;
    // `image` is shown and nothing is loading: the slot will not change by itself.
    bool settled(const ImageHandle& image) const;
    // For a widget's event handler: while the slot is not settled on `image`, asks for a redraw
    // within `interval`, so that an arrival shows without other input.
    void keep_up(Shell& shell, const ImageHandle& image,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(16)) const;

    // Slots compare equal when they are the same slot.
    bool operator==(const ImageSlot& other) const { return shared_ == other.shared_; }

private:
    struct Shared;
    explicit ImageSlot(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

class AsyncImage final : public Widget {
public:
    explicit AsyncImage(ImageHandle handle) : handle_(std::move(handle)) {}

    AsyncImage&& width(Length v) && { width_ = v; return std::move(*this); }
    AsyncImage&& height(Length v) && { height_ = v; return std::move(*this); }
    AsyncImage&& fit(ContentFit f) && { fit_ = f; return std::move(*this); }
    AsyncImage&& opacity(float v) && { opacity_ = v; return std::move(*this); }
    AsyncImage&& radius(Radius r) && { radius_ = r; return std::move(*this); }
    // Filled over the bounds (rounded by the radius) while nothing is shown.
    AsyncImage&& placeholder(Background b) && { placeholder_ = b; return std::move(*this); }
    // Equal keys keep the shown picture across rebuilds; a different key starts with an empty slot.
    AsyncImage&& key(std::string k) && { key_ = std::move(k); return std::move(*this); }

    const ImageHandle& handle() const { return handle_; }
    // The slot kept in the widget's state.
    static const ImageSlot& slot(const Tree& tree);

    Length width() const override { return width_; }
    Length height() const override { return height_; }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    StateBox initial_state() const override;
    void diff(Tree& tree) const override;

private:
    ImageHandle handle_;
    Length width_ = Length::shrink();
    Length height_ = Length::shrink();
    ContentFit fit_ = ContentFit::Contain;
    float opacity_ = 1;
    Radius radius_;
    std::optional<Background> placeholder_;
    std::string key_;
};

inline AsyncImage async_image(ImageHandle handle) { return AsyncImage(std::move(handle)); }

}  // namespace yurn::ui
