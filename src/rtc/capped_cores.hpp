#pragma once
// VP8 encoders that are told of fewer processor cores than the machine has.
//
// The library's VP8 encoder splits a frame over as many row threads as the cores it is told of
// allow (up to 8 for 1920 x 1080 on a machine with more than 8). Those threads wait for each
// other row by row by spinning and yielding, so on a shared or virtual machine most of their time
// goes into waiting, not encoding. Private to the room client: WebRTC types.

#include <memory>
#include <vector>

#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"

namespace yurn::rtc {

// Hands every VP8 encoder of `inner` at most `max_cores` cores at InitEncode; other codecs get
// what the library gives.
class CappedCoresEncoderFactory : public webrtc::VideoEncoderFactory {
public:
    CappedCoresEncoderFactory(std::unique_ptr<webrtc::VideoEncoderFactory> inner, int max_cores);

    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
    CodecSupport QueryCodecSupport(const webrtc::SdpVideoFormat& format,
                                   absl::optional<std::string> scalability_mode) const override;
    std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat& format) override;

private:
    std::unique_ptr<webrtc::VideoEncoderFactory> inner_;
    int max_cores_;
};

}  // namespace yurn::rtc
