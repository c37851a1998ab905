#pragma once
// For the window back end only; includes Qt.

#include <QImage>

#include "toolkit/image_renderer.hpp"

namespace yurn::ui {

// The pixels of the last frame, premultiplied, at the frame's device pixel ratio.
const QImage& frame_image(ImageRenderer& renderer);

}  // namespace yurn::ui
