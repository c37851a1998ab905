// A watched screen share as a person sees it: the floating stage over a wide chat, the strip of a
// portrait share in a compact window, the detached screen window, and the top bar's watch toggle.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/app_state.hpp"
#include "samples.hpp"
#include "theme/theme.hpp"
#include "views/main_view.hpp"
#include "views/screen_stage.hpp"

namespace yurn {
namespace {

constexpr std::int64_t sample_now = 1'700'000'000'100;

// Colour bars with a white square in the top left corner, so the fit and the orientation show.
std::shared_ptr<const ScreenFrame> pattern_frame(std::uint32_t width, std::uint32_t height) {
    static const std::uint8_t bars[][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                          {235, 16, 235},  {235, 16, 16},  {16, 16, 235}};
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* bar = bars[x * 7 / width];
            const bool square = x < width / 6 && y < width / 6;
            const std::uint32_t word = square ? screen_pixel(255, 255, 255) : screen_pixel(bar[0], bar[1], bar[2]);
            std::memcpy(pixels->data() + (std::size_t{y} * width + x) * 4, &word, 4);
        }
    }
    auto frame = std::make_shared<ScreenFrame>();
    frame->sequence = width * 100000ULL + height;
    frame->pixels = std::move(pixels);
    frame->width = width;
    frame->height = height;
    return frame;
}

AppState& watching_sample(float width, float height, std::uint32_t frame_w, std::uint32_t frame_h, bool sound) {
    static AppState state;
    state = AppState{};
    state.user = User{"u-ada", "Ada Lovelace"};
    state.main_window_size = ui::Size{width, height};
    state.yurns = {Yurn{"y-friday", "Friday people", true}, Yurn{"y-climb", "Climbing crew on Thursdays", false}};
    state.selected_yurn = "y-climb";
    state.chat_room.yurn_id = "y-climb";
    state.chat_room.status = "Connected";
    state.chat_room.members = {Member{"u-ada", "Ada Lovelace", false}, Member{"u-kat", "Katherine Johnson", true}};
    const std::int64_t t = 1'700'000'000'000;
    const char* lines[] = {"Sharing the route planner now", "Can you see the map?", "Yes, the grade table too",
                           "Zoom into the north face please", "Better?", "Much better, thanks"};
    std::uint64_t id = 1;
    for (const char* line : lines) {
        state.chat_room.messages.push_back(
            Message{id, id % 2 ? "u-kat" : "u-ada", line, t + static_cast<std::int64_t>(id) * 60'000, std::nullopt});
        ++id;
    }
    Metadata metadata;
    metadata.yurn_id = "y-climb";
    metadata.status = "ready";
    Share share;
    share.share_id = "s-1";
    share.user_id = "u-kat";
    share.name = "Katherine";
    share.state = "active";
    share.track_id = "TR_screen";
    metadata.share = share;
    state.chat_room.screen = metadata;
    state.screen_status.active = true;
    state.screen_status.live = true;
    state.screen_status.share_id = "s-1";
    state.screen_status.status = sound ? "Shared audio" : "Watching shared screen";
    state.screen_status.shared_audio = sound;
    state.screen_status.latest_frame = pattern_frame(frame_w, frame_h);
    state.shared_audio_muted = false;
    state.shared_audio_volume = 100;
    return state;
}

ui::Element themed(ui::Element content) {
    install_toolkit_theme();
    return content;
}

void add(std::string name, std::string summary, std::function<ui::Element()> view, ui::Size canvas) {
    ui::render_view::register_sample(ui::render_view::Sample{std::move(name), std::move(summary), std::move(view), {},
                                                             ui::render_view::SampleCanvas{canvas}});
}

[[maybe_unused]] const bool registered = [] {
    add("screen-stage", "a watched share in its 1280 x 720 preview, with its sound, on the floating stage at 1120 x 780",
        [] { return themed(main_screen(watching_sample(1120, 780, 1280, 720, true), sample_now)); }, {1120, 780});
    add("screen-stage-portrait", "a watched 720 x 1280 share in the strip of a compact window at 900 x 700",
        [] { return themed(main_screen(watching_sample(900, 700, 720, 1280, false), sample_now)); }, {900, 700});
    add("screen-stage-portrait-wide", "a watched 720 x 1280 share with its sound on the floating stage at 1400 x 900",
        [] { return themed(main_screen(watching_sample(1400, 900, 720, 1280, true), sample_now)); }, {1400, 900});
    add("screen-detached", "the detached screen window at 1120 x 720 with a watched share and its sound",
        [] {
            AppState& state = watching_sample(1120, 780, 1280, 720, true);
            state.detached_screen_window = ui::WindowId(7);
            return themed(detached_screen_view(state));
        },
        {1120, 720});
    add("screen-main-detached", "the main screen while the watched share is in its own window",
        [] {
            AppState& state = watching_sample(1120, 780, 1280, 720, true);
            state.detached_screen_window = ui::WindowId(7);
            return themed(main_screen(state, sample_now));
        },
        {1120, 780});
    add("screen-hidden", "the main screen after Hide screen: the top bar offers Show screen",
        [] {
            AppState& state = watching_sample(1120, 780, 1280, 720, false);
            state.screen_hidden = true;
            state.screen_status = ScreenStatus{};
            return themed(main_screen(state, sample_now));
        },
        {1120, 780});
    return true;
}();

}  // namespace
}  // namespace yurn
