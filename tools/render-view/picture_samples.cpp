// Chat pictures: a history with thumbnails (one shown, one on its way, one that failed) and an
// image attached above the composer; the same chat with a picture open in the viewer, with the
// context menu of a picture message, and with the composer's menu offering the clipboard's picture. Pictures
// are generated: colour stripes on a dark ground.

#include <cstdint>
#include <string>
#include <vector>

#include "application/app_state.hpp"
#include "theme/elements.hpp"
#include "theme/theme.hpp"
#include "views/chat_pictures.hpp"
#include "views/context_menu.hpp"
#include "views/main_view.hpp"

#include "samples.hpp"

namespace yurn {
namespace {

constexpr std::int64_t sample_now = 1'700'000'000'100;

std::optional<ui::ImageHandle> stripes(std::uint32_t w, std::uint32_t h, int seed) {
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
            const bool band = (x / 40 + y / 40 + static_cast<std::uint32_t>(seed)) % 3 == 0;
            p[0] = band ? static_cast<std::uint8_t>(80 + seed * 60) : 30;
            p[1] = band ? static_cast<std::uint8_t>(120 + y * 100 / h) : 34;
            p[2] = band ? static_cast<std::uint8_t>(200 - seed * 40) : 44;
            p[3] = 255;
        }
    }
    auto made = ui::ImageHandle::from_rgba(w, h, std::move(rgba));
    if (!made) return std::nullopt;
    return std::move(made).value();
}

AppState& pictures_state() {
    static AppState state;
    state = AppState{};
    state.user = User{"u-ada", "Ada Lovelace"};
    state.main_window_size = ui::Size{1120, 780};
    state.yurns = {Yurn{"y-climb", "Climbing crew on Thursdays", false}, Yurn{"y-books", "Book club", false}};
    state.selected_yurn = "y-climb";
    state.chat_room.yurn_id = "y-climb";
    state.chat_room.status = "Connected";
    state.window_focused = true;
    state.chat_room.members = {Member{"u-ada", "Ada Lovelace", false}, Member{"u-kat", "Katherine Johnson", true}};
    const char* const ids[] = {"0b6c2f3e-1d2a-4c5b-9e8f-7a6b5c4d3e2f", "1c7d3a4f-2e3b-4d6c-8f9a-8b7c6d5e4f3a",
                               "2d8e4b5a-3f4c-4e7d-9a0b-9c8d7e6f5a4b"};
    state.chat_room.messages = {
        Message{1, "u-kat", std::string("The north wall this morning\nyurn-image:") + ids[0], sample_now - 300'000, std::nullopt},
        Message{2, "u-ada", std::string("yurn-image:") + ids[1], sample_now - 200'000, std::nullopt},
        Message{3, "u-kat", std::string("And the old route\nyurn-image:") + ids[2], sample_now - 100'000, std::nullopt},
    };
    PastedImages& images = state.pasted_images;
    CachedImage shown;
    shown.image = LoadedImage{"", 480, 320};
    shown.handle = stripes(480, 320, 0);
    images.cache[ImageKey{"y-climb", ids[0], false}] = shown;
    CachedImage failed;
    failed.failure = "The image could not be loaded.";
    images.cache[ImageKey{"y-climb", ids[2], false}] = failed;
    AttachedImage attached;
    attached.image.width = 1600;
    attached.image.height = 1200;
    attached.image.png = std::string(1'300'000, '\0');
    attached.handle = stripes(160, 120, 1);
    images.attached = std::move(attached);
    state.composer = "Our camp, two years ago";
    return state;
}

void add(std::string name, std::string summary, std::function<ui::Element()> view) {
    ui::render_view::register_sample(ui::render_view::Sample{std::move(name), std::move(summary), std::move(view), {},
                                                             ui::render_view::SampleCanvas{ui::Size{1120, 780}}});
}

[[maybe_unused]] const bool registered = [] {
    add("chat-pictures", "a history with a thumbnail, one on its way and one that failed; an image attached with a caption", [] {
        install_toolkit_theme();
        return main_screen(pictures_state(), sample_now);
    });
    add("chat-picture-viewer", "the first picture open full size in the viewer over the chat", [] {
        AppState& state = pictures_state();
        const ImageKey full{"y-climb", "0b6c2f3e-1d2a-4c5b-9e8f-7a6b5c4d3e2f", true};
        CachedImage big;
        big.image = LoadedImage{"", 1280, 853};
        big.handle = stripes(1280, 853, 0);
        state.pasted_images.cache[full] = big;
        state.pasted_images.viewer = full;
        install_toolkit_theme();
        return padded_box(main_screen(state, sample_now), image_viewer(state));
    });
    add("chat-picture-menu", "the context menu of a picture message with its caption: Copy image and Copy text", [] {
        AppState& state = pictures_state();
        state.context_menu = MessageMenu{"The north wall this morning",
                                         ImageKey{"y-climb", "0b6c2f3e-1d2a-4c5b-9e8f-7a6b5c4d3e2f", false}};
        state.context_menu_anchor = ui::Point{520, 260};
        install_toolkit_theme();
        return context_menu_overlay(state, main_screen(state, sample_now));
    });
    add("chat-paste-image-menu", "the composer's context menu while the clipboard holds a picture: Paste image", [] {
        AppState& state = pictures_state();
        state.pasted_images.preview = std::move(state.pasted_images.attached);
        state.pasted_images.attached.reset();
        state.composer.clear();
        state.context_menu = ComposerMenu{};
        state.context_menu_anchor = ui::Point{420, 690};
        install_toolkit_theme();
        return context_menu_overlay(state, main_screen(state, sample_now));
    });
    return true;
}();

}  // namespace
}  // namespace yurn
