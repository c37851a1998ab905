#pragma once
// The share session's hold on its application sound: start_shared_audio run on a pump thread of
// the link's own, its reports written into the shared screen status, and its end as the session
// asks for it.

#include <functional>
#include <string_view>

#include "screen/screen_session.hpp"

namespace yurn::screen {

// What a sharer's session takes as its `shared_audio`; `trace` gets the join's labels.
SharedAudioStarter shared_audio_starter(std::function<void(std::string_view)> trace);

}  // namespace yurn::screen
