#include "views/sign_in_screens.hpp"

#include <string>
#include <utility>
#include <vector>

#include "application/app_message.hpp"
#include "service/service_url.hpp"
#include "theme/buttons.hpp"
#include "theme/icons.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/widgets.hpp"
#include "views/dialogs/update_pages.hpp"
#include "views/view_rules.hpp"

namespace yurn {

namespace {

ui::Text muted(std::string content, float size) {
    return ui::text(std::move(content)).size(size).line_height(1.3F).color(theme_colour("text.muted"));
}

}  // namespace

ui::Element closing_screen() {
    auto content = ui::column({logo_svg(104),
                               ui::text(closing_title_text).size(18).line_height(1.3F).color(theme_colour("text.ink")),
                               muted(closing_detail_text, 13)})
                       .spacing(12)
                       .align_x(ui::Alignment::Start);
    return ui::container(std::move(content))
        .width(ui::Length::fill())
        .height(ui::Length::fill())
        .center()
        .style(deep_surface_style());
}

ui::Element sign_in_screen(const AppState& state, Instant now) {
    std::vector<ui::Element> children;
    children.emplace_back(logo_svg(118));
    children.emplace_back(ui::text("Sign in to Yurn").size(26).line_height(1.3F));
    children.emplace_back(muted("Continue with Google, then create a Yurn or join with a private code.", 14));

    if (state.signing_in) {
        children.push_back(text_button("Cancel sign-in", AppMessage{msg::CancelSignIn{}}, 420));
    } else if (!state.checking_session && state.service_origin != kInvalidServerConfigurationText) {
        children.push_back(text_button("Continue with Google", AppMessage{msg::SignIn{}}, 420));
    }

    children.emplace_back(muted(state.account_status, 12));
    children.emplace_back(
        muted("Your login stays saved securely. Your microphone stays off until you choose to join voice.", 12));

    if (!state.checking_session && !state.signing_in) {
        children.emplace_back(ui::row({text_button("Retry saved session", AppMessage{msg::CheckSession{}}, 195),
                                       text_button("Sign out locally", AppMessage{msg::SignOut{}}, 195)})
                                  .spacing(10));
    }
    if (state.offered_release || state.staged_update) children.emplace_back(update_panel(state, now));
    return ui::column(std::move(children)).width(ui::Length::fill()).spacing(20).align_x(ui::Alignment::Start);
}

ui::Element busy_screen(std::int64_t unix_ms) {
    const BusyBarPortions portions = busy_bar_portions(unix_ms);
    auto block = ui::container(ui::space()).width(100).height(4).style(success_surface_style());
    auto bar = ui::container(ui::row({ui::space().width(ui::Length::fill_portion(portions.before)), std::move(block),
                                      ui::space().width(ui::Length::fill_portion(portions.after))}))
                   .width(ui::Length::fill())
                   .style(account_surface_style());
    // Fill width, so that the bar spans the card's 420 pixels and not the word-mark's 118.
    return ui::column({logo_svg(118), std::move(bar)})
        .width(ui::Length::fill())
        .spacing(28)
        .align_x(ui::Alignment::Start);
}

ui::Element sign_in_frame(const AppState& state, const Clock& clock) {
    auto header = ui::container(logo())
                      .width(ui::Length::fill())
                      .height(56)
                      .padding(ui::Padding{8, 16, 8, 16})
                      .style(bar_surface_style());
    ui::Element card = busy_form_shows(state) ? busy_screen(clock.unix_ms())
                                                                                      : sign_in_screen(state, clock.now());
    auto centre = ui::container(ui::container(std::move(card)).width(420))
                      .width(ui::Length::fill())
                      .height(ui::Length::fill())
                      .center();
    return ui::container(ui::column({std::move(header), std::move(centre)}))
        .width(ui::Length::fill())
        .height(ui::Length::fill())
        .style(deep_surface_style());
}

}  // namespace yurn
