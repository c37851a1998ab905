#pragma once
// The built-in tree render-view draws: a bit of everything the painter does.

#include "toolkit/widget.hpp"

namespace yurn::ui {

Element sample_tree();

}  // namespace yurn::ui
