#pragma once
// Screen sharing as the program runs it: the controller's operations on the real room client,
// with the capturer and the source listing of this platform.

#include <functional>
#include <memory>
#include <optional>

#include "application/boot.hpp"
#include "application/screen_types.hpp"
#include "screen/screen_capturer.hpp"
#include "service/service_url.hpp"

namespace yurn::screen {

struct ProgramScreenParts {
    std::shared_ptr<ScreenController::Shared> shared;
    MediaRequestRegistry requests{make_channel<MediaRequest>().sender, screen_media_request_base};
    std::optional<Url> origin;
    // Null when there is no capture: a share then ends with the capture sentence.
    std::shared_ptr<ScreenCapturer> capturer;
    std::function<void()> list_sources;
};

std::shared_ptr<const ScreenActions> program_screen_actions(ProgramScreenParts parts);

// Screen sharing of this platform in the booted program: X11 capture of the display in DISPLAY,
// the audio server's applications and the real room client.
void install_program_screen(BootedApp& booted);

}  // namespace yurn::screen
