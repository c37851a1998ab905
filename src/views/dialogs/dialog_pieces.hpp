#pragma once
// Texts and inputs that every dialog draws the same way.

#include <string>

#include "toolkit/widget.hpp"

namespace yurn {

// A heading of the given size (line height 1.3, default colour).
ui::Element dialog_heading(std::string text, float size);
// An explanation at size 12 in the muted colour.
ui::Element dialog_hint(std::string text);
// A line at size 12 in the default colour: the status line at a dialog's foot.
ui::Element dialog_status_line(std::string text);

}  // namespace yurn
