#include "views/dialogs/settings_dialog.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "application/app_message.hpp"
#include "application/communication_domain.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/styles.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/slider.hpp"
#include "toolkit/widgets.hpp"
#include "views/dialogs/dialog_host.hpp"
#include "views/dialogs/dialog_pieces.hpp"
#include "views/dialogs/update_pages.hpp"
#include "views/shared_pieces.hpp"

namespace yurn {
namespace {

using ui::Alignment;
using ui::Length;

constexpr float card_width_limit = 900;
constexpr float card_height_limit = 760;
constexpr float narrow_below = 760;

std::vector<ui::Element> only(ui::Element page) {
    std::vector<ui::Element> content;
    content.push_back(std::move(page));
    return content;
}

constexpr std::array<SettingsPageEntry, 5> pages = {{
    {SettingsPage::Audio, "Audio", "Voice playback", Icon::Sliders, [](const AppState& s, Instant) { return voice_playback_page(s); }},
    {SettingsPage::Presets, "Presets", "Audio presets", Icon::Sliders, [](const AppState& s, Instant) { return audio_presets_page(s); }},
    {SettingsPage::Tests, "Tests", "Test & diagnostics", Icon::MicrophoneOn, [](const AppState& s, Instant) { return tests_page(s); }},
    {SettingsPage::Account, "Account", "Account", Icon::People,
     [](const AppState& s, Instant) { return only(account_page(s)); }},
    {SettingsPage::Updates, "Updates", "Updates", Icon::Update,
     [](const AppState& s, Instant now) { return only(update_panel(s, now)); }},
}};

ui::Element title_bar() {
    auto row = ui::row({ui::text("Settings").size(18).line_height(1.3F), ui::horizontal_space(),
                        icon_button(Icon::Close, AppMessage{msg::CloseDialogs{}}, "Close settings")})
                   .align_y(Alignment::Center)
                   .width(Length::fill());
    return ui::container(std::move(row)).width(Length::fill()).padding(ui::Padding{16, 20, 16, 20}).style(bar_surface_style());
}

ui::Element rail_button(const AppState& state, const SettingsPageEntry& entry, bool shown, bool narrow) {
    // The Updates entry says when an update waits for its click.
    const std::string label = entry.page == SettingsPage::Updates ? updates_rail_label(state) : std::string(entry.label);
    ui::Element content = narrow ? ui::Element(ui::container(icon_element(entry.icon, 22)).width(Length::fill()).align_x(Alignment::Center))
                                 : ui::Element(ui::row({icon_element(entry.icon, 22),
                                                        ui::text(label).size(13).line_height(1.3F)})
                                                   .spacing(10)
                                                   .align_y(Alignment::Center)
                                                   .width(Length::fill()));
    return ui::button(std::move(content))
        .width(Length::fill())
        .padding(ui::Padding{12, 10, 12, 10})
        .style(settings_tab_style(shown))
        .on_press(AppMessage{msg::SettingsPageSelected{static_cast<std::uint8_t>(entry.page)}});
}

ui::Element rail(const AppState& state, const SettingsPageEntry& shown, bool narrow) {
    std::vector<ui::Element> buttons;
    for (const SettingsPageEntry& entry : settings_pages()) buttons.push_back(rail_button(state, entry, &entry == &shown, narrow));
    return ui::container(ui::column(std::move(buttons)).spacing(8).width(Length::fill()))
        .width(narrow ? 68.0F : 190.0F)
        .height(Length::fill())
        .padding(12)
        .style(rail_surface_style());
}

ui::Element page_area(const AppState& state, const SettingsPageEntry& shown, Instant now) {
    auto page = ui::column(shown.content(state, now)).spacing(16).width(Length::fill());
    // The right padding keeps the content out from under the scrollbar.
    auto scrolled =
        ui::scrollable(ui::container(std::move(page)).padding(ui::Padding{0, 12, 0, 0}).width(Length::fill()))
            .id("settings-" + std::string(shown.name))
            .vertical(ui::Scrollbar().width(6).margin(0).scroller_width(4))
            .width(Length::fill())
            .height(Length::fill())
            .style(scrollbar_style);
    return ui::container(std::move(scrolled)).width(Length::fill()).height(Length::fill()).padding(24);
}

}  // namespace

std::span<const SettingsPageEntry> settings_pages() { return pages; }

const SettingsPageEntry& shown_settings_page(const AppState& state) {
    for (const SettingsPageEntry& entry : settings_pages()) {
        if (static_cast<std::uint8_t>(entry.page) == state.settings_page) return entry;
    }
    return settings_pages().front();
}

bool settings_narrow(float window_width) { return window_width < narrow_below; }

ui::Element settings_dialog(const AppState& state, Instant now) {
    const ui::Size window = state.main_window_size;
    const bool narrow = settings_narrow(window.width);
    const SettingsPageEntry& shown = shown_settings_page(state);
    auto body = ui::row({rail(state, shown, narrow), page_area(state, shown, now)}).spacing(0).width(Length::fill()).height(Length::fill());
    return ui::container(ui::column({title_bar(), std::move(body)}).spacing(0).width(Length::fill()).height(Length::fill()))
        .width(card_extent(card_width_limit, window.width))
        .height(Length::fill())
        .max_height(card_extent(card_height_limit, window.height))
        .style(card_style());
}

std::vector<ui::Element> voice_playback_page(const AppState& state) {
    const std::uint16_t volume = std::min(state.voice_volume, max_voice_volume);
    std::vector<ui::Element> out;
    out.push_back(dialog_heading("Voice playback", 16));
    out.emplace_back(ui::row({ui::text("Voice volume").size(13).line_height(1.3F), ui::horizontal_space(),
                              ui::text(std::to_string(state.voice_volume) + "%").size(13).line_height(1.3F)})
                         .width(Length::fill()));
    out.emplace_back(ui::slider(0, max_voice_volume, volume,
                                [](float value) { return playback_volume_message(slider_percent(value)); })
                         .step(1)
                         .width(Length::fill())
                         .height(16));
    out.push_back(action_button(state.auto_level ? "Voice leveling: on" : "Voice leveling: off",
                                AppMessage{msg::ToggleAutoLevel{}}, 180));
    out.push_back(dialog_hint("Gently boosts quiet voices. Shared screen audio is unchanged."));
    return out;
}

float level_meter_value(float level) {
    if (!(level > 0.0F)) return 0.0F;
    return std::clamp((20.0F * std::log10(level) + 60.0F) / 60.0F, 0.0F, 1.0F);
}

}  // namespace yurn
