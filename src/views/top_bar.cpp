#include "views/top_bar.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "application/app_message.hpp"
#include "application/communication_domain.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/icons.hpp"
#include "theme/styles.hpp"
#include "toolkit/widgets.hpp"
#include "views/screen_stage.hpp"

namespace yurn {

namespace {

ui::Element compact_title(const Yurn& yurn, float window_width) {
    const std::string short_name = compact_short_name(yurn.name, compact_title_length(window_width));
    auto name = ui::container(ui::text(short_name)
                                  .size(13)
                                  .line_height(1.3F)
                                  .font("Noto Sans", ui::FontWeight::Medium)
                                  .wrapping(ui::Wrapping::NoWrap))
                    .width(ui::Length::fill())
                    .max_height(20)
                    .clip();
    auto tip = ui::container(ui::text(yurn.name).size(13).line_height(1.3F)).padding(8).style(deep_surface_style());
    auto titled = ui::tooltip(std::move(name), std::move(tip), ui::TooltipSide::Bottom).gap(0).padding(5);
    return ui::container(ui::row({logo_svg(86), std::move(titled)}).spacing(16).align_y(ui::Alignment::Center))
        .width(ui::Length::fill())
        .height(40)
        .align_y(ui::Alignment::Center);
}

const Person* own_presence(const AppState& state) {
    if (!state.user || !state.selected_yurn) return nullptr;
    const YurnPresence* record = presence_of(state, *state.selected_yurn);
    if (record == nullptr) return nullptr;
    for (const Person& person : record->people) {
        if (person.id == state.user->id) return &person;
    }
    return nullptr;
}

constexpr const char* kWarningSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
    R"(<path d="M12 3 22 21H2Z" fill="#c9a66b" fill-opacity=".16" stroke="#d7b77d" stroke-width="1.7" stroke-linejoin="round"/>)"
    R"(<path d="M12 9v5m0 3v.1" fill="none" stroke="#edcc91" stroke-width="2" stroke-linecap="round"/>)"
    R"(</svg>)";

ui::Element struggle_indicator(const AppState& state, Instant now) {
    const ScreenStatus& status = state.screen_status;
    if (!status.low_frame_rate || !status.active || !status.sharing) return ui::space().width(0);
    auto sign = ui::container(ui::svg(themed_svg(kWarningSvg))
                                  .width(ui::Length::fixed(22))
                                  .height(ui::Length::fixed(22))
                                  .opacity(struggle_opacity(status.low_frame_rate->sampled, now)))
                    .padding(6);
    auto tip = ui::container(ui::text(struggle_tooltip_text(status.low_frame_rate->fps))
                                 .size(12)
                                 .line_height(1.3F)
                                 .width(ui::Length::fixed(260))
                                 .wrapping(ui::Wrapping::Word))
                   .padding(10)
                   .style(deep_surface_style());
    return ui::tooltip(std::move(sign), std::move(tip), ui::TooltipSide::Bottom).gap(0).padding(5);
}

ui::Element shared_audio_label(const AppState& state) {
    const ScreenStatus& status = state.screen_status;
    std::string label;
    if (status.active && status.sharing && !status.shared_audio_status.empty()) {
        if (status.shared_audio) {
            label = "Sharing audio";
        } else if (status.shared_audio_status == "Sharing selected application audio") {
            label = "Audio starting\u2026";
        } else {
            label = "Audio stopped";
        }
    }
    return ui::text(std::move(label)).size(11).line_height(1.3F).color(theme_colour("text.muted"));
}

ui::Element share_button_content(float icon_opacity, bool narrow) {
    ui::Element mark = icon_opacity < 1.0F ? ui::Element(icon(Icon::ShareScreen, 23, icon_opacity))
                                           : icon_element(Icon::ShareScreen, 21);
    const bool disabled = icon_opacity < 1.0F;
    ui::Element label = disabled ? ui::Element(ui::text(narrow ? "" : "Share").size(12).line_height(1.3F).color(
                                       theme_colour("text.muted")))
                                 : ui::Element(ui::text("Share").size(12).line_height(1.3F));
    return ui::row({std::move(mark), std::move(label)}).spacing(8).align_y(ui::Alignment::Center);
}

ui::Element share_control(const AppState& state, bool narrow) {
    const ScreenStatus& status = state.screen_status;
    const auto labelled = [narrow](std::string label, AppMessage message, bool danger) -> ui::Element {
        if (narrow) return icon_button(Icon::ShareScreen, std::move(message), std::move(label));
        return text_button(std::move(label), std::move(message), 124, danger);
    };
    const auto watch_toggle = [&]() -> ui::Element {
        if (state.screen_hidden) return labelled("Show screen", AppMessage{msg::ShowScreen{}}, false);
        return labelled("Hide screen", AppMessage{msg::HideScreen{}}, false);
    };
    if (status.active && status.sharing) return labelled("Stop sharing", AppMessage{msg::StopSharing{}}, true);
    if (status.active || watchable_share_present(state)) return watch_toggle();
    const bool announced = state.chat_room.screen && state.chat_room.screen->share;
    if (!state.selected_yurn || announced) {
        auto disabled = ui::button(share_button_content(0.35F, narrow))
                            .padding(ui::Padding{8, 10, 8, 10})
                            .style(quiet_button_style);
        auto tip = ui::container(ui::text("One screen can be shared in this Yurn at a time").size(12).line_height(1.3F))
                       .padding(10)
                       .style(deep_surface_style());
        return ui::tooltip(std::move(disabled), std::move(tip), ui::TooltipSide::Bottom);
    }
    if (narrow) return icon_button(Icon::ShareScreen, AppMessage{msg::OpenShareScreen{}}, "Share screen");
    return ui::button(share_button_content(1.0F, narrow))
        .padding(ui::Padding{8, 10, 8, 10})
        .style(quiet_button_style)
        .on_press(AppMessage{msg::OpenShareScreen{}});
}

}  // namespace

float struggle_opacity(Instant since, Instant now) {
    const auto elapsed =
        now > since ? std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count() : std::int64_t{0};
    return elapsed < std::chrono::milliseconds(struggle_blink_time).count() && (elapsed / 500) % 2 == 1 ? 0.25F : 1.0F;
}

std::string struggle_tooltip_text(double fps) {
    const long rounded = std::isfinite(fps) ? std::lround(fps) : 0;
    return "Screen sharing is struggling: " + std::to_string(rounded) +
           " FPS (target 30). Your computer reports an encoding CPU limit. Try a smaller window or close demanding "
           "apps.";
}

std::array<ui::Element, 3> screen_share_controls(const AppState& state, bool narrow, Instant now) {
    return {struggle_indicator(state, now), shared_audio_label(state), share_control(state, narrow)};
}

ui::Element top_bar_brand(const AppState& state, const Breakpoints& layout) {
    if (layout.compact) {
        if (const Yurn* yurn = selected_yurn_entry(state)) return compact_title(*yurn, state.main_window_size.width);
    }
    return logo();
}

ui::Element own_avatar(const AppState& state) {
    const std::string name = state.user ? state.user->name : std::string("You");
    ui::Element face = avatar(name, 28, false, false);
    if (const Person* person = own_presence(state)) return presence_label(std::move(face), *person);
    return face;
}

ui::Element top_bar(const AppState& state, const Breakpoints& layout) {
    return top_bar(state, layout, std::chrono::steady_clock::now());
}

ui::Element top_bar(const AppState& state, const Breakpoints& layout, Instant now) {
    auto divider = ui::container(ui::space()).width(1).height(24).style(rail_divider_style());
    auto [struggle, audio, share] = screen_share_controls(state, layout.narrow, now);
    auto items = ui::row({top_bar_brand(state, layout), std::move(struggle), std::move(audio), std::move(share),
                          std::move(divider), icon_button(Icon::Settings, AppMessage{msg::NewSetup{}}, "Settings"),
                          own_avatar(state)})
                     .spacing(layout.narrow ? 2.0F : 8.0F)
                     .align_y(ui::Alignment::Center);
    return ui::container(std::move(items))
        .width(ui::Length::fill())
        .height(56)
        .padding(layout.narrow ? ui::Padding{8, 8, 8, 8} : ui::Padding{8, 16, 8, 16})
        .style(bar_surface_style());
}

}  // namespace yurn
