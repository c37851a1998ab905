#include "views/chat_pictures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "application/app_message.hpp"
#include "application/pasted_images.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/icons.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/visibility_sensor.hpp"
#include "toolkit/widgets.hpp"

namespace yurn {
namespace {

void mix(std::uint64_t& hash, std::uint64_t value) { hash = (hash ^ value) * 1099511628211ULL; }

void mix(std::uint64_t& hash, const std::string& text) {
    for (unsigned char c : text) mix(hash, c);
    mix(hash, 0xffULL);
}

std::size_t cached_thumbnails(const PastedImages& images) {
    return static_cast<std::size_t>(
        std::count_if(images.cache.begin(), images.cache.end(), [](const auto& entry) { return !entry.first.full_size; }));
}

ui::Element small_text(std::string text, float size) { return ui::text(std::move(text)).size(size).line_height(1.3F); }

}  // namespace

ui::Element chat_picture(const AppState& state, const std::string& image_id) {
    const PastedImages& images = state.pasted_images;
    const ImageKey key{state.selected_yurn.value_or(std::string()), image_id, false};
    const auto found = images.cache.find(key);
    ui::Element content = [&] {
        if (found != images.cache.end() && found->second.failure) return small_text(*found->second.failure, 12);
        if (found != images.cache.end() && found->second.handle)
            return preview_frame(*found->second.handle, kChatPictureWidth, kChatPictureHeight);
        // Past the thumbnail limit nothing more is fetched until the picture is opened.
        const bool full = cached_thumbnails(images) >= kThumbnailsWantedLimit;
        return small_text(full ? "Open image" : "Loading image\u2026", 12);
    }();
    auto button = ui::button(std::move(content))
                      .padding(ui::Padding{0})
                      .style(quiet_button_style)
                      .on_press(AppMessage{msg::OpenImage{key}});
    const std::uint64_t generation = images.image_generation;
    return ui::visibility_sensor(ui::Element(std::move(button)))
        .id(std::to_string(generation))
        .on_show(AppMessage{msg::ThumbnailShown{key, generation}})
        .on_hide(AppMessage{msg::ImageHidden{key, generation}});
}

std::uint64_t chat_pictures_revision(const AppState& state) {
    const PastedImages& images = state.pasted_images;
    std::uint64_t hash = 14695981039346656037ULL;
    mix(hash, images.image_generation);
    mix(hash, state.selected_yurn.value_or(std::string()));
    for (const auto& [key, cached] : images.cache) {
        if (key.full_size) continue;
        mix(hash, key.image_id);
        mix(hash, cached.failure ? *cached.failure : std::string("\x01"));
        mix(hash, cached.handle ? cached.handle->id() : 0);
    }
    return hash;
}

namespace {

constexpr float kViewerPadding = 20;
constexpr float kViewerGap = 16;       // between the header and the picture
constexpr float kViewerHeader = 38;    // the close button, the row's tallest child

ui::Size viewer_box_size(ui::Size window) {
    return {std::max(window.width - 64, 300.0F), std::max(window.height - 64, 200.0F)};
}

}  // namespace

ui::Size viewer_picture_size(ui::Size window, float w, float h) {
    // The picture fills what the box leaves under its header, so none of it is cut off.
    const ui::Size box = viewer_box_size(window);
    const float room_w = box.width - 2 * kViewerPadding;
    const float room_h = box.height - 2 * kViewerPadding - kViewerHeader - kViewerGap;
    const float across = std::max(room_w, 1.0F) / w;
    const float down = std::max(room_h, 1.0F) / h;
    float scale = std::isnan(down) ? across : std::min(across, down);
    scale = std::min(scale, 1.0F);
    return {scale * w, scale * h};
}

ui::Element image_viewer(const AppState& state) {
    const PastedImages& images = state.pasted_images;
    const ui::Size window = state.main_window_size;
    const auto found = images.viewer ? images.cache.find(*images.viewer) : images.cache.end();
    ui::Element body = [&]() -> ui::Element {
        if (found != images.cache.end() && found->second.failure) return small_text(*found->second.failure, 14);
        if (found == images.cache.end() || !found->second.handle) return small_text("Loading image\u2026", 14);
        const ui::ImageHandle& handle = *found->second.handle;
        const ui::Size shown =
            viewer_picture_size(window, static_cast<float>(handle.width()), static_cast<float>(handle.height()));
        return ui::container(preview_frame(handle, shown.width, shown.height))
            .width(ui::Length::fill())
            .height(ui::Length::fill())
            .center();
    }();
    auto header = ui::row({small_text("Image", 18), ui::space().width(ui::Length::fill()),
                           icon_button(Icon::Close, AppMessage{msg::CloseImage{}}, "Close image")})
                      .align_y(ui::Alignment::Center);
    const ui::Size box = viewer_box_size(window);
    return ui::container(ui::column({std::move(header), std::move(body)}).spacing(kViewerGap))
        .width(box.width)
        .height(box.height)
        .padding(kViewerPadding)
        .style(card_style());
}

std::string pasted_image_detail(std::uint32_t width, std::uint32_t height, std::size_t png_bytes) {
    char mib[32];
    std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(png_bytes) / 1048576.0);
    return std::to_string(width) + " \u00d7 " + std::to_string(height) + " \u00b7 " + mib + " MiB";
}

std::optional<ui::Element> pasted_image_strip(const AppState& state) {
    const PastedImages& images = state.pasted_images;
    if (!images.attached) return std::nullopt;
    const AttachedImage& attached = *images.attached;
    ui::Element preview = ui::space().width(120).height(72);
    if (attached.handle) {
        preview = ui::container(ui::image(*attached.handle).width(120).height(72).fit(ui::ContentFit::Contain))
                      .width(120)
                      .height(72);
    }
    auto texts = ui::column({small_text("Image ready to send", 12),
                             ui::text(pasted_image_detail(attached.image.width, attached.image.height, attached.image.png.size()))
                                 .size(11)
                                 .line_height(1.3F)
                                 .color(theme_colour("text.muted"))})
                     .spacing(6);
    ui::Element action = images.sending ? text_button("Sending\u2026", Press{}, 100)
                                        : text_button("Remove image", AppMessage{msg::RemoveAttachedImage{}}, 120);
    auto row = ui::row({std::move(preview), std::move(texts), ui::space().width(ui::Length::fill()), std::move(action)})
                   .spacing(12)
                   .align_y(ui::Alignment::Center);
    return ui::Element(ui::container(std::move(row)).width(ui::Length::fill()).padding(12).style(rail_surface_style()));
}

}  // namespace yurn
