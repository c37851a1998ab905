#pragma once
// The single update function of the application: closing mode first, then the steps every
// message needs (activity, the pasted-images and picker scopes), then the domain that owns the
// message.

#include <string_view>

#include "application/app_message.hpp"
#include "application/app_state.hpp"
#include "application/domains.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

inline constexpr float min_good_window_width = 499;
inline constexpr float min_good_window_height = 479;
inline constexpr ui::Size recovered_window_min_size{500, 480};

// With the system clock and standard error.
ui::Task app_update(AppState& state, AppMessage message);
ui::Task app_update(AppState& state, AppMessage message, const UpdateContext& context);

// The scope steps run before every message; each does work only when its scope changed.
void refresh_pasted_images_scope(AppState& state);
void refresh_picker_scope(AppState& state);

// The line written when an undersized main window is recovered.
std::string undersized_window_line(ui::Size size);

}  // namespace yurn
