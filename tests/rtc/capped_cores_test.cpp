// The cores each encoder is told of at InitEncode once it comes through the capping factory.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/video_codecs/video_codec.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc/capped_cores.hpp"

namespace {

using yurn::rtc::CappedCoresEncoderFactory;

struct Seen {
    int cores = 0;
    std::size_t max_payload = 0;
    bool loss_notification = false;
};

class RecordingEncoder : public webrtc::VideoEncoder {
public:
    RecordingEncoder(Seen& seen, int answer) : seen_(seen), answer_(answer) {}
    int InitEncode(const webrtc::VideoCodec*, const Settings& s) override {
        seen_ = {s.number_of_cores, s.max_payload_size, s.capabilities.loss_notification};
        return answer_;
    }
    int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback*) override { return WEBRTC_VIDEO_CODEC_OK; }
    int32_t Release() override { return WEBRTC_VIDEO_CODEC_OK; }
    int32_t Encode(const webrtc::VideoFrame&, const std::vector<webrtc::VideoFrameType>*) override {
        return WEBRTC_VIDEO_CODEC_OK;
    }
    void SetRates(const RateControlParameters&) override {}

private:
    Seen& seen_;
    int answer_;
};

class RecordingFactory : public webrtc::VideoEncoderFactory {
public:
    RecordingFactory(Seen& seen, int answer) : seen_(seen), answer_(answer) {}
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
        return {webrtc::SdpVideoFormat("VP8"), webrtc::SdpVideoFormat("H264")};
    }
    std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat&) override {
        return std::make_unique<RecordingEncoder>(seen_, answer_);
    }

private:
    Seen& seen_;
    int answer_;
};

TEST(CappedCores, Vp8EncodersGetAtMostTheCapAndEverythingElseAsGiven) {
    struct Case {
        const char* codec;
        int given;
        int expected;
        int answer;  // what the inner encoder returns, which must reach the caller unchanged
    };
    const Case cases[] = {
        {"VP8", 15, 2, WEBRTC_VIDEO_CODEC_OK},
        {"vp8", 15, 2, WEBRTC_VIDEO_CODEC_OK},
        {"VP8", 1, 1, WEBRTC_VIDEO_CODEC_OK},
        {"VP8", 0, 1, WEBRTC_VIDEO_CODEC_OK},
        // The simulcast proxy falls back to one encoder per layer on this answer.
        {"VP8", 15, 2, WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED},
        {"H264", 15, 15, WEBRTC_VIDEO_CODEC_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " with " + std::to_string(c.given) + " cores");
        Seen seen;
        CappedCoresEncoderFactory factory(std::make_unique<RecordingFactory>(seen, c.answer), 2);
        EXPECT_EQ(factory.GetSupportedFormats().size(), 2u);
        const std::unique_ptr<webrtc::VideoEncoder> encoder = factory.CreateVideoEncoder(webrtc::SdpVideoFormat(c.codec));
        ASSERT_TRUE(encoder);
        webrtc::VideoCodec codec;
        const webrtc::VideoEncoder::Settings settings(webrtc::VideoEncoder::Capabilities(true), c.given, 1200);
        EXPECT_EQ(encoder->InitEncode(&codec, settings), c.answer);
        EXPECT_EQ(seen.cores, c.expected);
        EXPECT_EQ(seen.max_payload, 1200u);
        EXPECT_TRUE(seen.loss_notification);
    }
}

}  // namespace
