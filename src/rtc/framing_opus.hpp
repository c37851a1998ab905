#pragma once
// Opus encoders that let the audio encoder's queue sleep through the frames that complete no
// packet.
//
// The library posts every 10 ms frame to the encoder's queue, and a 20 ms packet is encoded only
// when its second frame arrives, so half the wake-ups only copied a frame into the encoder's
// buffer. The encoder knows which frame comes next: after one that completed a packet, the next
// post may wait on the queue until the frame after it arrives and wakes the thread, and both run
// then, as the packet's encoding would have anyway. No packet leaves later: a frame that
// completes one is never held. What waits is bounded by `wait_within` from the completed packet.
// Private to the room client: WebRTC types.

#include <memory>

#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_encoder_factory.h"
#include "api/units/time_delta.h"

namespace yurn::rtc {

// Past the second frame's arrival (20 ms after the packet), with room for a late capture.
inline constexpr webrtc::TimeDelta kFrameWaitWithin = webrtc::TimeDelta::Millis(25);

// Wraps an encoder of the library's so that it offers its queue the wait (let_next_post_wait).
std::unique_ptr<webrtc::AudioEncoder> make_framing_encoder(std::unique_ptr<webrtc::AudioEncoder> inner,
                                                           webrtc::TimeDelta wait_within = kFrameWaitWithin);

// The library's Opus encoder factory, its encoders wrapped by make_framing_encoder.
::rtc::scoped_refptr<webrtc::AudioEncoderFactory> make_framing_opus_encoder_factory();

}  // namespace yurn::rtc
