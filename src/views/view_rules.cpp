#include "views/view_rules.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "theme/theme.hpp"
#include "util/unicode.hpp"

namespace yurn {

Breakpoints breakpoints_for(float window_width) {
    return Breakpoints{window_width < compact_layout_below, window_width < narrow_top_bar_below};
}

float sidebar_width(const Breakpoints& layout) { return layout.compact ? 73.0F : 221.0F; }

float voice_panel_width(const Breakpoints& layout) { return layout.compact ? 180.0F : 252.0F; }

std::size_t compact_title_length(float window_width) {
    if (std::isnan(window_width)) return 0;
    const float room = std::clamp(window_width - 360.0F, 72.0F, 320.0F);
    return static_cast<std::size_t>(std::floor(room / 8.0F));
}

std::string compact_short_name(std::string_view name, std::size_t length) {
    if (scalar_count(name) <= length) return std::string(name);
    std::string shown = truncate_chars(name, length == 0 ? 0 : length - 1);
    shown += "\u2026";
    return shown;
}

namespace {

std::uint16_t portion(double share) {
    // The clamp keeps a rounding slip from reaching 0 or wrapping the 16-bit value.
    const double clamped = std::min(std::max(share * 100.0, 0.0), 65535.0);
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(std::floor(clamped)) + 1U);
}

}  // namespace

BusyBarPortions busy_bar_portions(std::int64_t unix_ms) {
    constexpr std::int64_t period_ms = 1800;
    double u = 0;
    if (unix_ms >= 0) {
        const double phase = static_cast<double>(unix_ms % period_ms) / static_cast<double>(period_ms);
        u = (1.0 - std::cos(2.0 * std::numbers::pi * phase)) / 2.0;
    }
    return BusyBarPortions{portion(u), portion(1.0 - u)};
}

bool busy_form_shows(const AppState& state) { return state.checking_session && !state.signing_in; }

WindowScreen choose_screen(const AppState& state, ui::WindowId window) {
    if (state.close_started_at) return WindowScreen::Closing;
    if (state.detached_screen_window && *state.detached_screen_window == window) return WindowScreen::DetachedScreen;
    if (!state.user) {
        return busy_form_shows(state) ? WindowScreen::Busy : WindowScreen::SignIn;
    }
    return WindowScreen::Main;
}

MainOverlay choose_overlay(const AppState& state) {
    if (state.pasted_images.viewer) return MainOverlay::ImageViewer;
    if (state.context_menu) return MainOverlay::ContextMenu;
    if (state.media_picker_open) return MainOverlay::MediaPicker;
    return MainOverlay::Dialogs;
}

std::size_t accent_index(const AppState& state) {
    if (!state.selected_yurn) return 0;
    for (std::size_t i = 0; i < state.yurns.size(); ++i) {
        if (state.yurns[i].id == *state.selected_yurn) return i % kYurnPaletteSize;
    }
    return 0;
}

ui::Color accent_colour(const AppState& state) { return active_theme().yurn_palette[accent_index(state)]; }

const Yurn* selected_yurn_entry(const AppState& state) {
    if (!state.selected_yurn) return nullptr;
    return find_yurn(state.yurns, *state.selected_yurn);
}

const YurnPresence* presence_of(const AppState& state, std::string_view yurn_id) {
    for (const YurnPresence& record : state.presence) {
        if (record.yurn_id == yurn_id) return &record;
    }
    return nullptr;
}

}  // namespace yurn
