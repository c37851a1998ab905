#pragma once
// The test SFU's video encoders. Apart from the rest of the SFU, whose code names the library's
// own rtc namespace without qualification, which the room client's headers would hide.

#include <memory>

#include "api/video_codecs/video_encoder_factory.h"

namespace yurn::test::sfu {

// VP8 and H.264, VP8 told of as few cores as the client's encoders are: the SFU encodes every
// layer it forwards again, and uncapped row threads spinning beside the clients loaded the machine
// for nothing.
std::unique_ptr<webrtc::VideoEncoderFactory> video_encoders();

}  // namespace yurn::test::sfu
