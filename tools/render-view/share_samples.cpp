// The Share screen dialog over the main screen: while listing, with screens and windows listed
// (and its source menu open), and when nothing can be shared.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "application/app_state.hpp"
#include "application/yurns_domain.hpp"
#include "samples.hpp"
#include "theme/theme.hpp"
#include "views/dialogs/dialog_host.hpp"
#include "views/main_view.hpp"

namespace yurn {
namespace {

constexpr std::int64_t sample_now = 1'700'000'000'100;

AppState share_sample(float width, float height) {
    AppState state;
    state.user = User{"u-ada", "Ada Lovelace"};
    state.main_window_size = ui::Size{width, height};
    state.yurns = {Yurn{"y-friday", "Friday people", true}, Yurn{"y-books", "Book club", false}};
    state.selected_yurn = "y-friday";
    state.chat_room.yurn_id = "y-friday";
    state.open_dialog = std::string(share_screen_dialog);
    state.screen_status.status = "Choose what to share.";
    std::string arabic;
    for (int i = 0; i < 40; ++i) arabic += "\u0645\u0631\u062D\u0628\u0627 ";
    state.screen_status.sources = {
        {"screen", 81, "Screen \u00B7 DP-1"},
        {"screen", 82, "Screen \u00B7 HDMI-1"},
        {"window", 4194313, "Window \u00B7 Quarterly report.odt - LibreOffice Writer"},
        {"window", 4194330, "Window \u00B7 2"},
        {"window", 6291470, "Window \u00B7 " + arabic},
        {"window", 8388621, "Window \u00B7 Terminal"},
    };
    state.screen_status.audio_applications = {{3120, "mpv"}, {4411, "rhythmbox"}};
    state.share_source = state.screen_status.sources[2];
    state.share_audio_app = state.screen_status.audio_applications[0];
    state.screen_codec = ScreenCodec::H264;
    return state;
}

AppState listing_sample(float w, float h) {
    AppState state = share_sample(w, h);
    state.screen_status.finding_sources = true;
    state.screen_status.status = "Finding screens and windows\u2026";
    state.screen_status.sources.clear();
    state.screen_status.audio_applications.clear();
    state.share_source.reset();
    state.share_audio_app.reset();
    return state;
}

AppState nothing_sample(float w, float h) {
    AppState state = listing_sample(w, h);
    state.screen_status.finding_sources = false;
    state.screen_status.status = "No screens or windows are available.";
    return state;
}

void add(const std::string& name, const std::string& summary, AppState (*make)(float, float),
         std::function<void(ui::render_view::SampleDriver&)> drive = nullptr) {
    ui::render_view::register_sample(ui::render_view::Sample{
        name, summary + " at 1120 x 780",
        [make] {
            install_toolkit_theme();
            const AppState state = make(1120, 780);
            return dialogs_view(state, main_screen(state, sample_now));
        },
        std::move(drive)});
}

// The dialog scrolled to its foot and the source list's menu open.
void open_sources(ui::render_view::SampleDriver& d) {
    d.scroll(ui::Point{560, 390}, ui::Vector{0, 2000});
    if (auto list = d.bounds_of("screen-share-sources")) d.click(list->center());
}

[[maybe_unused]] const bool registered = [] {
    add("dialog-share-screen", "Share screen: two screens and four windows listed, a window and an application chosen",
        share_sample);
    add("dialog-share-screen-sources", "Share screen scrolled to its foot with the screen and window menu open",
        share_sample, open_sources);
    add("dialog-share-screen-listing", "Share screen while the screens and windows are being listed", listing_sample);
    add("dialog-share-screen-none", "Share screen when nothing can be shared and no application plays sound",
        nothing_sample);
    return true;
}();

}  // namespace
}  // namespace yurn
