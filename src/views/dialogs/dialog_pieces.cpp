#include "views/dialogs/dialog_pieces.hpp"

#include <utility>

#include "theme/elements.hpp"
#include "toolkit/widgets.hpp"

namespace yurn {

ui::Element dialog_heading(std::string text, float size) { return ui::text(std::move(text)).size(size).line_height(1.3F); }

ui::Element dialog_hint(std::string text) {
    return ui::text(std::move(text)).size(12).line_height(1.3F).color(muted_text());
}

ui::Element dialog_status_line(std::string text) { return ui::text(std::move(text)).size(12).line_height(1.3F); }

}  // namespace yurn
