#include "theme/screen_image.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "toolkit/image_slot.hpp"

namespace yurn {

namespace {

struct PictureMemo {
    std::mutex mutex;
    std::uint64_t sequence = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    std::optional<ui::ImageHandle> handle;
};

PictureMemo& memo() {
    static PictureMemo* m = new PictureMemo();  // never destroyed: views may be built at exit
    return *m;
}

}  // namespace

std::optional<ui::ImageHandle> screen_picture_handle(const ScreenPicture& picture) {
    if (!picture.pixels || picture.width == 0 || picture.height == 0) return std::nullopt;
    if (picture.pixels->size() != std::size_t{picture.width} * picture.height * 4) return std::nullopt;
    PictureMemo& m = memo();
    std::lock_guard lock(m.mutex);
    if (m.handle && m.sequence == picture.sequence && m.pixels == picture.pixels) return m.handle;
    auto made = ui::ImageHandle::from_xrgb32(picture.width, picture.height, picture.pixels);
    if (!made) return std::nullopt;
    m.sequence = picture.sequence;
    m.pixels = picture.pixels;
    m.handle = std::move(*made);
    return m.handle;
}

ui::Element screen_image(const ui::ImageHandle& image, std::string key, ui::Length width, ui::Length height,
                         float opacity) {
    return ui::async_image(image)
        .width(width)
        .height(height)
        .fit(ui::ContentFit::Contain)
        .opacity(std::clamp(opacity, 0.0F, 1.0F))
        .key(std::move(key));
}

}  // namespace yurn
