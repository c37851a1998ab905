#include "rtc/capped_cores.hpp"

#include <algorithm>

#include "absl/strings/match.h"

namespace yurn::rtc {

namespace {

class CappedCoresEncoder : public webrtc::VideoEncoder {
public:
    CappedCoresEncoder(std::unique_ptr<webrtc::VideoEncoder> inner, int max_cores)
        : inner_(std::move(inner)), max_cores_(max_cores) {}

    void SetFecControllerOverride(webrtc::FecControllerOverride* o) override { inner_->SetFecControllerOverride(o); }
    int InitEncode(const webrtc::VideoCodec* codec, const Settings& settings) override {
        Settings capped = settings;
        capped.number_of_cores = std::clamp(settings.number_of_cores, 1, max_cores_);
        return inner_->InitEncode(codec, capped);
    }
    int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* c) override {
        return inner_->RegisterEncodeCompleteCallback(c);
    }
    int32_t Release() override { return inner_->Release(); }
    int32_t Encode(const webrtc::VideoFrame& frame, const std::vector<webrtc::VideoFrameType>* types) override {
        return inner_->Encode(frame, types);
    }
    void SetRates(const RateControlParameters& p) override { inner_->SetRates(p); }
    void OnPacketLossRateUpdate(float rate) override { inner_->OnPacketLossRateUpdate(rate); }
    void OnRttUpdate(int64_t rtt_ms) override { inner_->OnRttUpdate(rtt_ms); }
    void OnLossNotification(const LossNotification& n) override { inner_->OnLossNotification(n); }
    EncoderInfo GetEncoderInfo() const override { return inner_->GetEncoderInfo(); }

private:
    std::unique_ptr<webrtc::VideoEncoder> inner_;
    int max_cores_;
};

}  // namespace

CappedCoresEncoderFactory::CappedCoresEncoderFactory(std::unique_ptr<webrtc::VideoEncoderFactory> inner, int max_cores)
    : inner_(std::move(inner)), max_cores_(std::max(1, max_cores)) {}

std::vector<webrtc::SdpVideoFormat> CappedCoresEncoderFactory::GetSupportedFormats() const {
    return inner_->GetSupportedFormats();
}

webrtc::VideoEncoderFactory::CodecSupport CappedCoresEncoderFactory::QueryCodecSupport(
    const webrtc::SdpVideoFormat& format, absl::optional<std::string> scalability_mode) const {
    return inner_->QueryCodecSupport(format, std::move(scalability_mode));
}

std::unique_ptr<webrtc::VideoEncoder> CappedCoresEncoderFactory::CreateVideoEncoder(const webrtc::SdpVideoFormat& format) {
    std::unique_ptr<webrtc::VideoEncoder> encoder = inner_->CreateVideoEncoder(format);
    if (!encoder || !absl::EqualsIgnoreCase(format.name, "VP8")) return encoder;
    return std::make_unique<CappedCoresEncoder>(std::move(encoder), max_cores_);
}

}  // namespace yurn::rtc
