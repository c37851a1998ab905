// The GIF and meme picker over the main screen (GIFs, memes, favourites, a failure) and a chosen
// GIF in the composer, sent into the chat. Previews are generated frames: a coloured bar on a
// dark ground, a different colour for every item.

#include <cstdint>
#include <string>
#include <vector>

#include "application/app_state.hpp"
#include "theme/elements.hpp"
#include "theme/theme.hpp"
#include "views/main_view.hpp"
#include "views/media_picker.hpp"

#include "samples.hpp"

namespace yurn {
namespace {

constexpr std::int64_t sample_now = 1'700'000'000'100;
const char* const words[] = {"Happy cat", "Dog waves back", "Party time", "Slow clap", "Yes yes yes", "Nope",
                             "Mind blown", "Thumbs up", "Dance floor"};

MediaPreview sample_preview(int index) {
    MediaPreview preview;
    constexpr std::uint32_t w = 154, h = 110;
    MediaPreview::Frame frame;
    frame.width = w;
    frame.height = h;
    frame.rgba.resize(std::size_t{w} * h * 4);
    const std::uint8_t r = static_cast<std::uint8_t>(90 + index * 37 % 160), g = static_cast<std::uint8_t>(60 + index * 71 % 180),
                       b = static_cast<std::uint8_t>(120 + index * 53 % 130);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool bar = x >= 20 + static_cast<std::uint32_t>(index) * 9 % 90 && x < 60 + static_cast<std::uint32_t>(index) * 9 % 90;
            std::uint8_t* p = &frame.rgba[(std::size_t{y} * w + x) * 4];
            p[0] = bar ? r : 28;
            p[1] = bar ? static_cast<std::uint8_t>(g * y / h + 40) : 30;
            p[2] = bar ? b : 38;
            p[3] = 255;
        }
    }
    frame.display_time = std::chrono::milliseconds(80);
    preview.total_bytes = frame.rgba.size();
    preview.total_time = frame.display_time;
    preview.frames.push_back(std::move(frame));
    return preview;
}

AppState& picker_state(MediaKind kind, std::uint8_t tab) {
    static AppState state;
    state = AppState{};
    state.user = User{"u-ada", "Ada Lovelace"};
    state.main_window_size = ui::Size{1120, 780};
    state.yurns = {Yurn{"y-climb", "Climbing crew on Thursdays", false}, Yurn{"y-books", "Book club", false}};
    state.selected_yurn = "y-climb";
    state.chat_room.yurn_id = "y-climb";
    state.chat_room.status = "Connected";
    state.window_focused = true;
    state.media_picker_open = true;
    state.klipy_key = "sample-key";
    state.media_kind = kind;
    state.media_tab = tab;
    const std::string prefix = kind == MediaKind::Gifs ? "gif-" : "meme-";
    for (int i = 0; i < 9; ++i) {
        MediaItem item;
        item.slug = prefix + std::to_string(i);
        item.title = std::string(words[i]) + (kind == MediaKind::Memes ? " meme" : "");
        item.kind = kind;
        item.preview_url = "https://static.klipy.com/sample/" + item.slug + "-sm.gif";
        item.media_url = "https://static.klipy.com/sample/" + item.slug + "-md.gif";
        // The last row is still on its way.
        if (i < 6) state.media_previews[item.preview_url] = sample_preview(i + (kind == MediaKind::Memes ? 4 : 0));
        state.media_results.push_back(std::move(item));
    }
    return state;
}

ui::Element over_main(const AppState& state) {
    install_toolkit_theme();
    return padded_box(main_screen(state, sample_now), media_picker(state));
}

void add(std::string name, std::string summary, std::function<ui::Element()> view) {
    ui::render_view::register_sample(
        ui::render_view::Sample{std::move(name), std::move(summary), std::move(view), {}, ui::render_view::SampleCanvas{ui::Size{1120, 780}}});
}

[[maybe_unused]] const bool registered = [] {
    add("media-picker-gifs", "the picker on its GIFs tab: nine trending results, three still loading", [] {
        return over_main(picker_state(MediaKind::Gifs, 0));
    });
    add("media-picker-memes", "the picker on memes while a search for \"party\" is on its way", [] {
        AppState& state = picker_state(MediaKind::Memes, 0);
        state.media_query = "party";
        state.media_loading = true;
        state.media_animate = false;
        return over_main(state);
    });
    add("media-picker-favorites", "the favourites tab with nothing saved yet", [] {
        AppState& state = picker_state(MediaKind::Gifs, 2);
        state.media_results.clear();
        state.media_message = "No favorites here yet. Pick an item and save it from the composer.";
        return over_main(state);
    });
    add("media-picker-error", "the picker when KLIPY cannot be reached", [] {
        AppState& state = picker_state(MediaKind::Gifs, 0);
        state.media_results.clear();
        state.media_message = "Could not reach KLIPY. Check your connection and try again.";
        return over_main(state);
    });
    add("media-picker-no-key", "the picker without an app key: no search field, no results", [] {
        AppState& state = picker_state(MediaKind::Gifs, 0);
        state.klipy_key.clear();
        state.media_results.clear();
        state.media_message = "GIF search is not available right now. Close and reopen to retry.";
        return over_main(state);
    });
    add("media-chat-gif", "a GIF sent in the chat and another chosen in the composer, a favourite", [] {
        AppState& state = picker_state(MediaKind::Gifs, 0);
        state.media_picker_open = false;
        const MediaItem chosen = state.media_results[2];
        state.media_selected = chosen;
        state.media_favorites = {Reference{chosen.slug, chosen.kind}};
        state.media_previews[chosen.media_url] = sample_preview(2);
        const std::string sent = state.media_results[0].media_url;
        state.media_previews[sent] = sample_preview(0);
        state.chat_room.members = {Member{"u-ada", "Ada Lovelace", false}, Member{"u-kat", "Katherine Johnson", true}};
        state.chat_room.messages = {Message{1, "u-kat", "Summit reached!\n" + sent, sample_now - 60'000, std::nullopt}};
        install_toolkit_theme();
        return main_screen(state, sample_now);
    });
    return true;
}();

}  // namespace
}  // namespace yurn
