// Link preview cards in the chat: a YouTube video with its thumbnail, a song shared with "Share
// song" and its card, a Steam app whose preview is still on its way, and one that failed.

#include <cstdint>
#include <string>
#include <vector>

#include "application/app_state.hpp"
#include "media/png_writer.hpp"
#include "theme/theme.hpp"
#include "views/main_view.hpp"

#include "samples.hpp"

namespace yurn {
namespace {

constexpr std::int64_t sample_now = 1'700'000'000'100;

// A thumbnail as a provider sends it: an encoded picture, here a PNG of a dusk gradient with a hill.
std::string thumbnail(int width, int height, std::uint32_t sky, std::uint32_t hill) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool ground = y > height * 2 / 3 - (x * (width - x)) / (width * 3);
            const std::uint32_t shade = static_cast<std::uint32_t>(y * 60 / height);
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                ground ? hill : sky + (shade << 16) + (shade << 8);
        }
    }
    const PngPixels png{reinterpret_cast<const std::uint8_t*>(pixels.data()), width, height,
                        static_cast<std::size_t>(width) * 4, false};
    return write_png(png).value_or(std::string());
}

AppState& cards_state() {
    static AppState state;
    state = AppState{};
    state.user = User{"u-ada", "Ada Lovelace"};
    state.main_window_size = ui::Size{1120, 1180};
    state.yurns = {Yurn{"y-climb", "Climbing crew on Thursdays", false}, Yurn{"y-books", "Book club", false}};
    state.selected_yurn = "y-climb";
    state.chat_room.yurn_id = "y-climb";
    state.chat_room.status = "Live chat connected";
    state.window_focused = true;
    state.chat_room.members = {Member{"u-ada", "Ada Lovelace", false}, Member{"u-kat", "Katherine Johnson", true},
                               Member{"u-linus", "Linus", false}};
    state.chat_room.messages = {
        Message{1, "u-kat", "Here is the route video https://www.youtube.com/watch?v=dQw4w9WgXcQ", sample_now - 900'000,
                std::nullopt},
        Message{2, "u-ada", "https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC", sample_now - 600'000, std::nullopt},
        Message{3, "u-linus", "For the rainy days: https://store.steampowered.com/app/620/", sample_now - 120'000,
                std::nullopt},
        Message{4, "u-kat", "And this one: https://store.steampowered.com/app/400/", sample_now - 60'000, std::nullopt},
    };
    state.link_previews["dQw4w9WgXcQ"] =
        LinkPreview{"North wall, the whole route in one take", "Katherine climbs", thumbnail(320, 180, 0xff2a3f66, 0xff3b4a2f),
                    "https://www.youtube.com/watch?v=dQw4w9WgXcQ"};
    state.link_previews["spotify:4uLU6hMCjMI75M1A2tKUQC"] =
        LinkPreview{"Summit Song", "The Belayers", thumbnail(160, 160, 0xff5a2d4f, 0xff1f1a24),
                    "https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC"};
    state.link_previews_in_flight.insert("steam:620");
    state.link_previews["steam:400"] = std::nullopt;
    return state;
}

[[maybe_unused]] const bool registered = ui::render_view::register_sample(ui::render_view::Sample{
    "chat-link-cards",
    "link cards in the chat: a YouTube video with its thumbnail, a shared song, a Steam app still loading, one that failed",
    [] {
        install_toolkit_theme();
        return main_screen(cards_state(), sample_now);
    },
    {},
    ui::render_view::SampleCanvas{ui::Size{1120, 1180}}});

}  // namespace
}  // namespace yurn
