#include "views/main_view.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "application/subscription.hpp"

#include "theme/elements.hpp"
#include "theme/styles.hpp"
#include "theme/yurn_outline.hpp"
#include "toolkit/widgets.hpp"
#include "views/chat_history.hpp"
#include "views/chat_pictures.hpp"
#include "views/media_picker.hpp"
#include "views/composer.hpp"
#include "views/context_menu.hpp"
#include "views/dialogs/dialog_host.hpp"
#include "views/notice_banner.hpp"
#include "views/presence_summary.hpp"
#include "views/screen_stage.hpp"
#include "views/top_bar.hpp"
#include "views/view_rules.hpp"
#include "views/voice_panel.hpp"
#include "views/yurn_sidebar.hpp"

namespace yurn {

namespace {

ui::Element chat_pane(const AppState& state) {
    std::vector<ui::Element> column;
    column.push_back(chat_area(state));
    if (auto queued = queued_messages_line(state)) column.push_back(std::move(*queued));
    auto chat_column = ui::column(std::move(column)).spacing(12).width(ui::Length::fill()).height(ui::Length::fill());
    auto backdrop = ui::container(ui::space())
                        .width(ui::Length::fill())
                        .height(ui::Length::fill())
                        .style(workspace_gradient_style());
    auto layers = ui::stack({std::move(backdrop), ui::container(std::move(chat_column))
                                                      .width(ui::Length::fill())
                                                      .height(ui::Length::fill())});
    return ui::container(std::move(layers))
        .width(ui::Length::fill())
        .height(ui::Length::fill())
        .style(deep_surface_style());
}

}  // namespace

ui::Element main_screen(const AppState& state, std::int64_t now_ms) {
    return main_screen(state, now_ms, std::chrono::steady_clock::now());
}

ui::Element main_screen(const AppState& state, std::int64_t now_ms, Instant now) {
    const Breakpoints layout = breakpoints_for(state.main_window_size.width);
    // Fresh for every build: the selected card records into it, then the pane's outline reads it.
    const AttachmentSlotRef outline_link = make_attachment_slot();

    ui::Element sidebar = yurn_sidebar(state, outline_link, now_ms);
    auto outlined = yurn_outline(chat_pane(state), outline_link, OutlineMode::Outline);
    auto chat_stack =
        ui::column({std::move(outlined), composer_view(state)}).width(ui::Length::fill()).height(ui::Length::fill());

    ui::Element chat_side = [&]() -> ui::Element {
        if (!state.selected_yurn) return std::move(chat_stack);
        auto rail = ui::container(voice_panel(state, layout.compact))
                        .width(voice_panel_width(layout))
                        .height(ui::Length::fill())
                        .padding(ui::Padding{0, 12, 12, 12})
                        .style(rail_surface_style());
        return ui::row({std::move(chat_stack), std::move(rail)}).height(ui::Length::fill());
    }();

    auto body = ui::row({std::move(sidebar), std::move(chat_side)}).height(ui::Length::fill());
    return ui::container(ui::column({top_bar(state, layout, now), std::move(body)}))
        .width(ui::Length::fill())
        .height(ui::Length::fill())
        .style(deep_surface_style());
}

ui::Element main_view_at(const AppState& state, ui::WindowId window, const Clock& clock) {
    switch (choose_screen(state, window)) {
        case WindowScreen::Closing:
            return closing_screen();
        case WindowScreen::DetachedScreen:
            return detached_screen_view(state);
        case WindowScreen::SignIn:
        case WindowScreen::Busy:
            return sign_in_frame(state, clock);
        case WindowScreen::Main:
            break;
    }
    ui::Element screen = main_screen(state, clock.unix_ms(), clock.now());
    switch (choose_overlay(state)) {
        case MainOverlay::ContextMenu:
            return context_menu_overlay(state, std::move(screen));
        case MainOverlay::ImageViewer:
            return padded_box(std::move(screen), image_viewer(state));
        case MainOverlay::MediaPicker:
            return padded_box(std::move(screen), media_picker(state));
        case MainOverlay::Dialogs:
            return dialogs_view(state, std::move(screen), clock.now());
    }
    return screen;
}

ui::Element main_view(const AppState& state, ui::WindowId window) { return main_view_at(state, window, system_clock()); }

bool view_moved_at(const AppState& state, const ViewBuilt& built, const Clock& clock) {
    // These move on continuously.
    if (!state.user && busy_form_shows(state)) return true;
    if (state.update_busy || state.audio_device.preparing || has_animated_previews(state)) return true;
    // These step at instants: only a step since the build shows.
    const std::int64_t unix_ms = clock.unix_ms();
    const bool speaking_stepped = std::any_of(state.presence.begin(), state.presence.end(), [&](const YurnPresence& p) {
        return speaking_list_counts(p, built.unix_ms) != speaking_list_counts(p, unix_ms);
    });
    if (speaking_stepped) return true;
    const ScreenStatus& screen = state.screen_status;
    return screen.low_frame_rate && screen.active && screen.sharing &&
           struggle_opacity(screen.low_frame_rate->sampled, built.steady) !=
               struggle_opacity(screen.low_frame_rate->sampled, clock.now());
}

bool view_moved(const AppState& state, const ViewBuilt& built) { return view_moved_at(state, built, system_clock()); }

}  // namespace yurn
