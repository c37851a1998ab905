#pragma once
// The New Yurn and Join Yurn dialogs' contents, top to bottom, for the host's content column.

#include <vector>

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

std::vector<ui::Element> create_yurn_content(const AppState& state);
std::vector<ui::Element> join_yurn_content(const AppState& state);

}  // namespace yurn
