#include "views/dialogs/create_join.hpp"

#include <string>
#include <utility>

#include "application/app_message.hpp"
#include "theme/buttons.hpp"
#include "theme/styles.hpp"
#include "toolkit/text_input.hpp"
#include "views/dialogs/dialog_pieces.hpp"

namespace yurn {

std::vector<ui::Element> create_yurn_content(const AppState& state) {
    auto name = ui::TextInput("Yurn name", state.yurn_name_input)
                    .id("yurn-name")
                    .on_input([](std::string text) { return AppMessage{msg::YurnNameChanged{std::move(text)}}; })
                    .on_submit(AppMessage{msg::CreateYurn{}})
                    .padding(10)
                    .style(input_style);
    std::vector<ui::Element> out;
    out.push_back(dialog_heading("Create a Yurn", 15));
    out.emplace_back(std::move(name));
    out.push_back(text_button("Create Yurn", AppMessage{msg::CreateYurn{}}, 130));
    out.push_back(dialog_status_line(state.yurn_status));
    return out;
}

std::vector<ui::Element> join_yurn_content(const AppState& state) {
    // Stays editable while a join is under way; a second submit is ignored by the domain.
    auto code = ui::TextInput("Enter or paste private Yurn code", state.join_code)
                    .id("join-code")
                    .on_input([](std::string text) { return AppMessage{msg::JoinCodeChanged{std::move(text)}}; })
                    .on_submit(AppMessage{msg::JoinYurn{}})
                    .padding(10)
                    .style(input_style);
    std::vector<ui::Element> out;
    out.push_back(dialog_heading("Enter a private Yurn code", 15));
    out.emplace_back(std::move(code));
    if (state.yurn_busy) {
        out.push_back(text_button("Joining\u2026", std::nullopt, 130));
    } else {
        out.push_back(text_button("Join Yurn", AppMessage{msg::JoinYurn{}}, 130));
    }
    out.push_back(dialog_status_line(state.yurn_status));
    return out;
}

}  // namespace yurn
