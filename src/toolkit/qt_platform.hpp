#pragma once
// The platform on Qt Gui: QTimers, queued calls onto the interface thread, one QRasterWindow per
// window id painted by the QPainter renderer, the system clipboard and browser. Exposes no Qt type.

#include <memory>

#include "toolkit/platform.hpp"

namespace yurn::ui {

class TextEngine;

// Needs the toolkit's event loop object on the calling thread; the text engine must outlive it.
std::unique_ptr<Platform> make_qt_platform(TextEngine& text);

}  // namespace yurn::ui
