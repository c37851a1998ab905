#include "views/dialogs/yurn_settings.hpp"

#include <utility>

#include "application/app_message.hpp"
#include "application/ownership.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/styles.hpp"
#include "toolkit/text_input.hpp"
#include "toolkit/widgets.hpp"
#include "views/dialogs/dialog_pieces.hpp"

namespace yurn {
namespace {

using ui::Alignment;
using ui::Length;

using Elements = std::vector<ui::Element>;

AppMessage ask(YurnOperation operation, std::optional<std::string> argument, std::string subject) {
    return AppMessage{msg::AskYurnAction{YurnAction{operation, std::move(argument)}, std::move(subject)}};
}

AppMessage run(YurnOperation operation, std::optional<std::string> argument = std::nullopt) {
    return AppMessage{msg::RunYurnAction{YurnAction{operation, std::move(argument)}}};
}

ui::Element tab_button(std::string label, std::uint8_t index, std::uint8_t selected) {
    return ui::button(ui::text(std::move(label)).size(13).line_height(1.3F))
        .padding(ui::Padding(10, 14))
        .style(bar_tab_style(index == selected))
        .on_press(AppMessage{msg::YurnSettingsTab{index}});
}

ui::Element tab_bar(const AppState& state, bool owner) {
    std::vector<ui::Element> tabs;
    if (owner) {
        tabs.push_back(tab_button("General", general_tab, state.yurn_settings_tab));
        tabs.push_back(tab_button("Invite", invite_tab, state.yurn_settings_tab));
    }
    tabs.push_back(tab_button("Members", members_tab, state.yurn_settings_tab));
    return ui::row(std::move(tabs)).spacing(8);
}

void general_tab_content(const AppState& state, Elements& out) {
    out.push_back(dialog_hint("Yurn name"));
    out.emplace_back(ui::TextInput("Yurn name", state.yurn_name_input)
                         .id("yurn-name")
                         .on_input([](std::string text) { return AppMessage{msg::YurnNameChanged{std::move(text)}}; })
                         .on_submit(AppMessage{msg::SaveYurnName{}})
                         .size(13)
                         .padding(10)
                         .style(input_style));
    out.push_back(text_button("Save name", state.yurn_busy ? Press() : Press(AppMessage{msg::SaveYurnName{}}), 140));
    out.push_back(divider_rule());
    out.push_back(dialog_heading("Delete Yurn", 15));
    out.push_back(dialog_hint(
        "Permanently remove this Yurn and its chat history for everyone. You will be asked to type DELETE."));
    if (state.yurn_busy) {
        out.push_back(text_button("Delete Yurn", std::nullopt, 140, false));
    } else {
        out.push_back(action_button("Delete Yurn", AppMessage{msg::BeginYurnDeletion{}}, 140));
    }
}

ui::Element code_card(const Invitation& invitation) {
    auto code = ui::text(invitation.code).size(16).line_height(1.3F).width(Length::fill());
    auto row = ui::row({std::move(code), action_button("Copy invite", AppMessage{msg::CopyInvite{}}, 110)})
                   .spacing(12)
                   .align_y(Alignment::Center)
                   .width(Length::fill());
    return ui::container(std::move(row)).width(Length::fill()).padding(12).style(rail_panel_style());
}

void invite_tab_content(const AppState& state, Elements& out) {
    out.push_back(dialog_heading("Invite code", 15));
    out.push_back(dialog_hint("Share this code so friends can join your Yurn."));
    if (state.shown_invitation) {
        out.push_back(code_card(*state.shown_invitation));
        if (state.shown_invitation->expires_at) out.push_back(dialog_hint(expiry_text(*state.shown_invitation->expires_at)));
    } else if (state.yurn_busy) {
        out.push_back(dialog_hint("Loading invite\u2026"));
    } else if (state.share_code_loaded) {
        out.push_back(dialog_hint("This invite is disabled. Reset it under Advanced to invite friends."));
    } else {
        out.push_back(text_button("Retry", run(YurnOperation::LoadShareCode), 114));
    }
    out.push_back(action_button(state.yurn_advanced_open ? "Advanced \u25b4" : "Advanced \u25be",
                                AppMessage{msg::ToggleYurnAdvanced{}}, 130));
    if (state.yurn_advanced_open && state.share_code_loaded && !state.yurn_busy) {
        out.push_back(text_button("Reset invite code", ask(YurnOperation::ResetShareCode, state.share_code_id, "invite code"),
                                  164));
    }
    if (state.pending_yurn_action && state.pending_yurn_action->first.operation == YurnOperation::ResetShareCode) {
        out.push_back(dialog_status_line("Reset invite code? The old code stops working. Existing members stay."));
        out.push_back(ui::row({text_button("Reset code", AppMessage{msg::ConfirmYurnAction{}}, 114),
                               text_button("Cancel", AppMessage{msg::CancelYurnAction{}}, 114)})
                          .spacing(8));
    }
}

ui::Element name_line(std::string name) {
    return ui::text(std::move(name)).size(14).line_height(1.3F).width(Length::fill());
}

// The roster shown is the open room's, and only while it is the selected Yurn's.
const std::vector<Member>* roster_of_selected(const AppState& state) {
    if (!state.selected_yurn || state.chat_room.yurn_id != *state.selected_yurn) return nullptr;
    return &state.chat_room.members;
}

void ban_section(const AppState& state, std::vector<ui::Element>& lines) {
    lines.push_back(name_line("Banned members"));
    if (state.bans.empty()) {
        const char* empty = state.yurn_busy     ? "Loading bans\u2026"
                            : state.bans_loaded ? "No banned members."
                                                : "Bans could not be loaded. Refresh to check.";
        lines.push_back(dialog_hint(empty));
    }
    for (const Banned& banned : state.bans) {
        std::vector<ui::Element> row;
        row.push_back(name_line(banned.name));
        if (!state.yurn_busy) row.push_back(text_button("Unban", run(YurnOperation::UnbanMember, banned.id), 80));
        lines.push_back(ui::row(std::move(row)).spacing(8).align_y(Alignment::Center).width(Length::fill()));
    }
    lines.push_back(text_button("Refresh", run(YurnOperation::ListBans), 90));
}

void confirmation_panel(const AppState& state, Elements& out) {
    if (!state.pending_yurn_action) return;
    const auto& [action, subject] = *state.pending_yurn_action;
    const bool ban = action.operation == YurnOperation::BanMember;
    if (!ban && action.operation != YurnOperation::RemoveMember) return;
    out.push_back(ui::text(confirmation_question(action, subject)).line_height(1.3F));
    out.push_back(dialog_hint(ban ? "They cannot rejoin until unbanned." : "They may rejoin with a valid code."));
    out.push_back(ui::row({text_button("Confirm", AppMessage{msg::ConfirmYurnAction{}}, 90),
                           text_button("Cancel", AppMessage{msg::CancelYurnAction{}}, 90)})
                      .spacing(8));
}

void members_tab_content(const AppState& state, bool owner, Elements& out) {
    out.push_back(dialog_heading("Members", 15));
    std::vector<ui::Element> lines;
    if (const std::vector<Member>* members = roster_of_selected(state)) {
        for (const Member& member : *members) {
            std::vector<ui::Element> row;
            row.push_back(name_line(member.owner ? member.name + " \u00b7 owner" : member.name));
            if (owner && !member.owner && !state.yurn_busy) {
                row.push_back(text_button("Kick", ask(YurnOperation::RemoveMember, member.id, member.name), 70));
                row.push_back(text_button("Ban", ask(YurnOperation::BanMember, member.id, member.name), 70));
            }
            lines.push_back(ui::row(std::move(row)).spacing(8).align_y(Alignment::Center).width(Length::fill()));
        }
    }
    if (owner) ban_section(state, lines);
    out.push_back(ui::column(std::move(lines)).spacing(10).width(Length::fill()));
    confirmation_panel(state, out);
}

}  // namespace

std::string confirmation_question(const YurnAction& action, const std::string& subject) {
    std::string question = action.operation == YurnOperation::BanMember ? "Ban " : "Kick ";
    question += subject;
    question += '?';
    return question;
}

std::vector<ui::Element> yurn_settings_content(const AppState& state) {
    const bool owner = owns_selected_yurn(state);
    Elements out;
    out.push_back(tab_bar(state, owner));
    out.push_back(divider_rule());
    const std::uint8_t tab = state.yurn_settings_tab;
    if (owner) {
        if (tab == general_tab) {
            general_tab_content(state, out);
        } else if (tab == members_tab) {
            members_tab_content(state, owner, out);
        } else {
            invite_tab_content(state, out);
        }
    } else if (tab == members_tab) {
        members_tab_content(state, owner, out);
    }
    out.push_back(dialog_status_line(state.yurn_status));
    return out;
}

}  // namespace yurn
