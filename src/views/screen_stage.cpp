#include "views/screen_stage.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "application/app_message.hpp"
#include "application/watch_commands.hpp"
#include "theme/buttons.hpp"
#include "theme/icons.hpp"
#include "theme/screen_image.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/responsive.hpp"
#include "toolkit/slider.hpp"
#include "toolkit/widgets.hpp"

namespace yurn {

namespace {

constexpr float wide_stage_from = 1000;
constexpr float default_aspect = 16.0F / 9.0F;

// The latest frame's picture, when the frame carries its pixels.
std::optional<ui::ImageHandle> frame_picture(const AppState& state) {
    const auto& frame = state.screen_status.latest_frame;
    if (!frame || !frame->has_pixels()) return std::nullopt;
    return screen_picture_handle(ScreenPicture{frame->sequence, frame->pixels, frame->width, frame->height});
}

std::string frame_key(const AppState& state) { return state.screen_status.share_id.value_or(std::string()); }

ui::Element muted_text(std::string text, float size) {
    return ui::text(std::move(text)).size(size).line_height(1.3F).color(theme_colour("text.muted"));
}

AppMessage volume_message(float value) {
    const float clamped = std::clamp(std::round(value), 0.0F, static_cast<float>(shared_audio_volume_limit));
    return msg::SharedAudioVolumeChanged{static_cast<std::uint16_t>(clamped)};
}

}  // namespace

StageMode stage_mode(const AppState& state) {
    if (state.screen_hidden || state.detached_screen_window) return StageMode::None;
    if (!state.screen_status.active && !watchable_share_present(state)) return StageMode::None;
    return state.main_window_size.width < wide_stage_from ? StageMode::Strip : StageMode::Floating;
}

ui::Element stage_strip(const AppState& state) {
    if (stage_mode(state) != StageMode::Strip) {
        return ui::container(ui::space()).width(ui::Length::fill()).height(0);
    }
    return ui::container(responsive_screen_stage(state, 1.0F)).width(ui::Length::fill()).height(160);
}

ui::Element floating_stage_layer(const AppState& state) {
    if (stage_mode(state) != StageMode::Floating) return ui::space().width(ui::Length::fill()).height(ui::Length::fill());
    return ui::responsive([&state](ui::Size room) { return floating_stage(state, room.width, room.height); })
        .width(ui::Length::fill())
        .height(ui::Length::fill());
}

ui::Element floating_stage(const AppState& state, float available_width, float available_height) {
    float aspect = default_aspect;
    if (const auto& frame = state.screen_status.latest_frame; frame && frame->has_pixels()) {
        aspect = static_cast<float>(frame->width) / static_cast<float>(frame->height == 0 ? 1 : frame->height);
    }
    if (!std::isfinite(aspect) || aspect <= 0) aspect = default_aspect;
    const float opacity = state.screen_hovered ? 0.4F : 1.0F;
    const float g = std::max(std::min(0.57F * available_width, 0.65F * available_height * aspect), 1.0F);
    const float l = g / aspect;

    auto hover_zone = ui::mouse_area(ui::space().width(std::max(available_width - g, 0.0F)).height(l))
                          .on_enter(AppMessage{msg::ScreenHoverChanged{true}})
                          .on_exit(AppMessage{msg::ScreenHoverChanged{false}});
    auto stage = ui::mouse_area(ui::container(responsive_screen_stage(state, opacity)).width(g).height(l))
                     .on_press(AppMessage{msg::UserActivity{}})
                     .on_right_press(AppMessage{msg::UserActivity{}});
    auto top_row = ui::row({ui::container(ui::space()).width(32).height(l).style(edge_fade_right_style(opacity)),
                            std::move(stage)})
                       .height(l);
    auto bottom_row = ui::row(
        {ui::space().width(32).height(30), ui::container(ui::space()).width(g).height(30).style(edge_fade_down_style(opacity))});
    auto column = ui::column({std::move(top_row), std::move(bottom_row)}).width(g + 32);
    auto top = ui::container(std::move(column))
                   .width(ui::Length::fill())
                   .height(ui::Length::fill())
                   .align_x(ui::Alignment::End)
                   .align_y(ui::Alignment::Start);
    return ui::stack({std::move(hover_zone), std::move(top)}).width(ui::Length::fill()).height(ui::Length::fill());
}

ui::Element responsive_screen_stage(const AppState& state, float opacity) {
    return ui::responsive([&state, opacity](ui::Size room) { return screen_stage(state, opacity, room.width, room.height); })
        .width(ui::Length::fill())
        .height(ui::Length::fill());
}

ui::Element screen_stage(const AppState& state, float opacity, float available_width, float available_height) {
    const ScreenStatus& status = state.screen_status;
    const std::optional<ui::ImageHandle> picture = status.active ? frame_picture(state) : std::nullopt;
    const float sw = picture ? static_cast<float>(status.latest_frame->width) : 1280.0F;
    const float sh = picture ? static_cast<float>(status.latest_frame->height) : 720.0F;
    const float by_width = std::max(available_width - 2, 1.0F) / sw;
    const float by_height = std::max(available_height - 2, 1.0F) / sh;
    const float s = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
    const float w = s * sw;
    const float h = s * sh;

    ui::Element content = [&]() -> ui::Element {
        if (picture) {
            ui::Element image = screen_image(*picture, frame_key(state), ui::Length::fixed(w), ui::Length::fixed(h),
                                             std::clamp(opacity, 0.0F, 1.0F));
            if (w < 54 || h < 54 || state.screen_hidden) return image;
            auto corner = ui::container(detach_screen_button(state.detached_screen_window.has_value()))
                              .width(w)
                              .height(h)
                              .padding(8)
                              .align_x(ui::Alignment::End)
                              .align_y(ui::Alignment::Start);
            return ui::stack({std::move(image), std::move(corner)}).width(w).height(h);
        }
        if (status.active) return ui::container(muted_text(status.status, 12)).width(w).height(h).center();
        return ui::container(text_button("Watch screen", AppMessage{msg::ShowScreen{}}, 124)).width(w).height(h).center();
    }();

    if (status.shared_audio && !status.sharing && h >= 116 && w >= 64 && !state.detached_screen_window) {
        auto corner = ui::container(screen_audio_control(state, w))
                          .width(w)
                          .height(h)
                          .align_x(ui::Alignment::End)
                          .align_y(ui::Alignment::End);
        content = ui::stack({std::move(content), std::move(corner)}).width(w).height(h);
    }
    return ui::container(std::move(content))
        .width(w + 2)
        .height(h + 2)
        .padding(1)
        .style(screen_tile_style(picture.has_value(), opacity));
}

ui::Element screen_audio_control(const AppState& state, float width) {
    if (!state.screen_status.shared_audio || state.screen_status.sharing) return ui::space().width(0);
    const bool muted = state.shared_audio_muted;
    const std::string label = muted ? "Play audio" : "Mute audio";
    std::vector<ui::Element> items;
    if (width < 240) {
        items.push_back(icon_button(muted ? Icon::HeadphonesOff : Icon::Headphones, AppMessage{msg::ToggleSharedAudio{}}, label));
    } else {
        items.push_back(text_button(label, AppMessage{msg::ToggleSharedAudio{}}, 86));
    }
    if (width >= 140) {
        const float shown = std::min(state.shared_audio_volume, shared_audio_volume_limit);
        items.push_back(ui::slider(0, shared_audio_volume_limit, shown, volume_message)
                            .step(5)
                            .width(width < 240 ? 50 : 60)
                            .height(16));
    }
    if (width >= 240) items.push_back(muted_text(std::to_string(state.shared_audio_volume) + "%", 11));
    return ui::container(ui::row(std::move(items)).spacing(8).align_y(ui::Alignment::Center))
        .padding(6)
        .style(deep_surface_style());
}

ui::Element detach_screen_button(bool reattach) {
    ui::Element button = reattach ? icon_button(Icon::PopOut, AppMessage{msg::ReattachScreen{}}, "Reattach screen")
                                  : icon_button(Icon::PopOut, AppMessage{msg::DetachScreen{}}, "Detach screen");
    return ui::container(std::move(button)).style(screen_overlay_style());
}

ui::Element detached_screen_view(const AppState& state) {
    const ScreenStatus& status = state.screen_status;
    auto title = ui::text(screen_share_title(state)).size(14).line_height(1.3F).width(ui::Length::fill());
    auto bar = ui::container(ui::row({std::move(title), screen_audio_control(state, 220)})
                                 .spacing(12)
                                 .align_y(ui::Alignment::Center))
                   .width(ui::Length::fill())
                   .padding(12)
                   .style(deep_surface_style());
    const std::optional<ui::ImageHandle> picture = status.active ? frame_picture(state) : std::nullopt;
    ui::Element content = picture ? screen_image(*picture, frame_key(state), ui::Length::fill(), ui::Length::fill(), 1.0F)
                                  : ui::Element(ui::container(muted_text(status.status, 13))
                                                    .width(ui::Length::fill())
                                                    .height(ui::Length::fill())
                                                    .center());
    if (status.active) {
        auto corner = ui::container(detach_screen_button(true))
                          .width(ui::Length::fill())
                          .height(ui::Length::fill())
                          .padding(8)
                          .align_x(ui::Alignment::End)
                          .align_y(ui::Alignment::Start);
        content = ui::stack({std::move(content), std::move(corner)}).width(ui::Length::fill()).height(ui::Length::fill());
    }
    return ui::container(ui::column({std::move(bar), std::move(content)}).height(ui::Length::fill()))
        .width(ui::Length::fill())
        .height(ui::Length::fill())
        .style(screen_canvas_style());
}

std::optional<ui::Element> watch_toggle_control(const AppState& state, bool narrow) {
    const ScreenStatus& status = state.screen_status;
    if (status.active && status.sharing) return std::nullopt;
    if (!status.active && !watchable_share_present(state)) return std::nullopt;
    const std::string label = state.screen_hidden ? "Show screen" : "Hide screen";
    const AppMessage message = state.screen_hidden ? AppMessage{msg::ShowScreen{}} : AppMessage{msg::HideScreen{}};
    if (narrow) return icon_button(Icon::ShareScreen, message, label);
    return text_button(label, message, 124);
}

}  // namespace yurn
