#include "support/sfu/sfu_encoders.hpp"

#include "api/video_codecs/video_encoder_factory_template.h"
#include "api/video_codecs/video_encoder_factory_template_libvpx_vp8_adapter.h"
#include "api/video_codecs/video_encoder_factory_template_open_h264_adapter.h"
#include "rtc/capped_cores.hpp"

namespace yurn::test::sfu {

namespace {

// As many as the client's VP8 encoders are told of.
constexpr int kVp8Cores = 2;

}  // namespace

std::unique_ptr<webrtc::VideoEncoderFactory> video_encoders() {
    return std::make_unique<rtc::CappedCoresEncoderFactory>(
        std::make_unique<webrtc::VideoEncoderFactoryTemplate<webrtc::LibvpxVp8EncoderTemplateAdapter,
                                                             webrtc::OpenH264EncoderTemplateAdapter>>(),
        kVp8Cores);
}

}  // namespace yurn::test::sfu
