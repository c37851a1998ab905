#pragma once
// For the window back end only; includes Qt.

#include <QImage>
#include <QPaintDevice>
#include <QRegion>

#include "toolkit/image_renderer.hpp"

namespace yurn::ui {

// The pixels of the last frame, premultiplied, at the frame's device pixel ratio.
const QImage& frame_image(ImageRenderer& renderer);

// Paints the frame last given to record_frame onto `device`, inside `area` (logical pixels).
void paint_recorded_frame(ImageRenderer& renderer, QPaintDevice& device, const QRegion& area);

}  // namespace yurn::ui
