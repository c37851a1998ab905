#pragma once
// The card that confirms a Yurn's deletion by the typed word DELETE. It has its own header in
// place of the host's title bar; the host lays the veil behind it.

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

ui::Element deletion_card(const AppState& state);

}  // namespace yurn
