#include "views/notice_banner.hpp"

#include <string>
#include <utility>
#include <vector>

#include "application/app_message.hpp"
#include "theme/buttons.hpp"
#include "theme/icons.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/widgets.hpp"
#include "views/dialogs/update_pages.hpp"

namespace yurn {

namespace {

ui::Element notice_actions(const Notice& notice, std::optional<ui::Element>& update_action) {
    // Source keys are exact: "chat" is not the live chat's notice.
    if (notice.source == notice_source::chat) {
        return ui::row({text_button("Reconnect", AppMessage{msg::ReconnectChat{}}, 94)})
            .spacing(8)
            .align_y(ui::Alignment::Center);
    }
    if (notice.source == notice_source::update && update_action) {
        return ui::row({std::move(*update_action)}).spacing(8).align_y(ui::Alignment::Center);
    }
    return ui::space().height(0);
}

}  // namespace

ui::Element notice_card(const Notice& notice, std::optional<ui::Element> update_action) {
    const bool error = notice.sticky;
    auto caption = ui::text(std::string(notice.source))
                       .size(11)
                       .line_height(1.3F)
                       .color(theme_colour(error ? "notice.error.text" : "text.muted"));
    auto copy = ui::button(ui::text("Copy").size(11).line_height(1.3F))
                    .padding(ui::Padding{8, 10, 8, 10})
                    .style(quiet_button_style)
                    .on_press(AppMessage{msg::CopyNotice{notice.id}});
    ui::Element dismiss = notice.pinned
                              ? ui::Element(ui::space().width(38).height(38))
                              : icon_button(Icon::Close, AppMessage{msg::DismissNotice{notice.id}}, "Dismiss message");
    auto header = ui::row({std::move(caption), ui::horizontal_space(), std::move(copy), std::move(dismiss)})
                      .spacing(4)
                      .align_y(ui::Alignment::Center);
    auto body = ui::text(notice.text).size(12).line_height(1.3F);
    return ui::container(ui::column({std::move(header), std::move(body), notice_actions(notice, update_action)}).spacing(6))
        .width(ui::Length::fill())
        .padding(12)
        .style(notice_surface_style(error));
}

ui::Element notice_banner(const AppState& state) { return notice_banner(state, system_clock().now()); }

ui::Element notice_banner(const AppState& state, Instant now) {
    const std::vector<Notice>& notices = state.notices.list;
    if (notices.empty()) return ui::space().height(0);
    std::vector<ui::Element> cards;
    cards.reserve(notices.size());
    for (const Notice& notice : notices) {
        std::optional<ui::Element> action;
        if (notice.source == notice_source::update) action = update_action_button(state, now);
        cards.push_back(notice_card(notice, std::move(action)));
    }
    auto list = ui::column(std::move(cards)).spacing(8).width(ui::Length::fill());
    auto scroller = ui::scrollable(std::move(list))
                        .vertical(ui::Scrollbar{})
                        .width(ui::Length::fill())
                        .style(scrollbar_style);
    return ui::container(std::move(scroller)).width(ui::Length::fill()).max_height(notice_banner_max_height);
}

}  // namespace yurn
