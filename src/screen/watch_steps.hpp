#pragma once
// The viewer's steps of a screen session, carried out by a WatchSession: what a session started
// to watch a share takes as its `viewer`.

#include <memory>

#include "screen/screen_session.hpp"
#include "screen/watch_playback.hpp"

namespace yurn::screen {

// The frames are converted on a thread of the steps' own; the sound plays through `audio`.
std::shared_ptr<ViewerSteps> watch_viewer_steps(WatchAudioFactory audio = [] { return engine_watch_audio(); });

}  // namespace yurn::screen
