#pragma once
// The Share screen dialog's contents: what to share (screen or window), its sound, the encoder and
// the sharing style, and the start button, from the copied screen-sharing status.

#include <vector>

#include "application/app_state.hpp"
#include "toolkit/pick_list.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

std::vector<ui::Element> screen_share_content(const AppState& state);

// The four choice lists, in the order the dialog shows them.
ui::PickList screen_encoder_list(ScreenCodec selected);
ui::PickList sharing_style_list(ScreenContentHint selected);
// "No audio", then the listed applications; "No audio" is selected while none is chosen.
ui::PickList share_audio_list(const std::vector<AudioApplication>& applications,
                              const std::optional<AudioApplication>& chosen);
// The listed sources; nothing selected (the placeholder shows) while none is chosen.
ui::PickList capture_source_list(const std::vector<CaptureSource>& sources,
                                 const std::optional<CaptureSource>& chosen);

}  // namespace yurn
