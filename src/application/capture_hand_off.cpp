#include "application/capture_hand_off.hpp"

#include <string>

namespace yurn {

bool CaptureHandOff::live() const {
    return !stop->load() && current_generation->load() == own_generation;
}

void push_captured_frame(CaptureHandOff& hand_off, const PcmFrame& frame, const Clock& clock) {
    if (!hand_off.live()) return;
    hand_off.frames->push_overwrite(HandedOffFrame{frame, clock.now()});
}

void report_capture_text(CaptureHandOff& hand_off, std::string_view text) {
    if (!hand_off.live()) return;
    (void)hand_off.status.try_send(std::string(text));
}

}  // namespace yurn
