#include "rtc/framing_opus.hpp"

#include <utility>

#include "api/audio_codecs/audio_encoder_factory_template.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "rtc/coalescing_task_queue.hpp"

namespace yurn::rtc {
namespace {

class FramingEncoder final : public webrtc::AudioEncoder {
public:
    FramingEncoder(std::unique_ptr<webrtc::AudioEncoder> inner, webrtc::TimeDelta wait_within)
        : inner_(std::move(inner)), wait_within_(wait_within) {}

    int SampleRateHz() const override { return inner_->SampleRateHz(); }
    size_t NumChannels() const override { return inner_->NumChannels(); }
    int RtpTimestampRateHz() const override { return inner_->RtpTimestampRateHz(); }
    size_t Num10MsFramesInNextPacket() const override { return inner_->Num10MsFramesInNextPacket(); }
    size_t Max10MsFramesInAPacket() const override { return inner_->Max10MsFramesInAPacket(); }
    int GetTargetBitrate() const override { return inner_->GetTargetBitrate(); }
    void Reset() override {
        inner_->Reset();
        buffered_ = 0;
    }
    bool SetFec(bool enable) override { return inner_->SetFec(enable); }
    bool SetDtx(bool enable) override { return inner_->SetDtx(enable); }
    bool GetDtx() const override { return inner_->GetDtx(); }
    bool SetApplication(Application application) override { return inner_->SetApplication(application); }
    void SetMaxPlaybackRate(int frequency_hz) override { inner_->SetMaxPlaybackRate(frequency_hz); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    void SetTargetBitrate(int target_bps) override { inner_->SetTargetBitrate(target_bps); }
    void OnReceivedUplinkRecoverablePacketLossFraction(float fraction) override {
        inner_->OnReceivedUplinkRecoverablePacketLossFraction(fraction);
    }
#pragma GCC diagnostic pop
    bool EnableAudioNetworkAdaptor(const std::string& config, webrtc::RtcEventLog* log) override {
        return inner_->EnableAudioNetworkAdaptor(config, log);
    }
    void DisableAudioNetworkAdaptor() override { inner_->DisableAudioNetworkAdaptor(); }
    void OnReceivedUplinkPacketLossFraction(float fraction) override {
        inner_->OnReceivedUplinkPacketLossFraction(fraction);
    }
    void OnReceivedTargetAudioBitrate(int target_bps) override { inner_->OnReceivedTargetAudioBitrate(target_bps); }
    void OnReceivedUplinkBandwidth(int target_audio_bitrate_bps, absl::optional<int64_t> bwe_period_ms) override {
        inner_->OnReceivedUplinkBandwidth(target_audio_bitrate_bps, bwe_period_ms);
    }
    void OnReceivedUplinkAllocation(webrtc::BitrateAllocationUpdate update) override {
        inner_->OnReceivedUplinkAllocation(update);
    }
    void OnReceivedRtt(int rtt_ms) override { inner_->OnReceivedRtt(rtt_ms); }
    void OnReceivedOverhead(size_t overhead_bytes_per_packet) override {
        inner_->OnReceivedOverhead(overhead_bytes_per_packet);
    }
    void SetReceiverFrameLengthRange(int min_frame_length_ms, int max_frame_length_ms) override {
        inner_->SetReceiverFrameLengthRange(min_frame_length_ms, max_frame_length_ms);
    }
    webrtc::ANAStats GetANAStats() const override { return inner_->GetANAStats(); }
    absl::optional<std::pair<webrtc::TimeDelta, webrtc::TimeDelta>> GetFrameLengthRange() const override {
        return inner_->GetFrameLengthRange();
    }

protected:
    EncodedInfo EncodeImpl(uint32_t rtp_timestamp, ::rtc::ArrayView<const int16_t> audio,
                           ::rtc::Buffer* encoded) override {
        EncodedInfo info = inner_->Encode(rtp_timestamp, audio, encoded);
        // An empty packet that is still sent (a DTX frame) completes a packet too.
        buffered_ = info.encoded_bytes > 0 || info.send_even_if_empty ? 0 : buffered_ + 1;
        // The next frame only joins the buffer when it does not fill the packet.
        if (buffered_ + 1 < inner_->Num10MsFramesInNextPacket()) let_next_post_wait(wait_within_);
        return info;
    }

private:
    std::unique_ptr<webrtc::AudioEncoder> inner_;
    const webrtc::TimeDelta wait_within_;
    size_t buffered_ = 0;  // frames in the inner encoder's buffer
};

// The library's Opus, as CreateAudioEncoderFactory expects an encoder's description to be.
struct FramingOpus {
    using Config = webrtc::AudioEncoderOpusConfig;
    static absl::optional<Config> SdpToConfig(const webrtc::SdpAudioFormat& format) {
        return webrtc::AudioEncoderOpus::SdpToConfig(format);
    }
    static void AppendSupportedEncoders(std::vector<webrtc::AudioCodecSpec>* specs) {
        webrtc::AudioEncoderOpus::AppendSupportedEncoders(specs);
    }
    static webrtc::AudioCodecInfo QueryAudioEncoder(const Config& config) {
        return webrtc::AudioEncoderOpus::QueryAudioEncoder(config);
    }
    static std::unique_ptr<webrtc::AudioEncoder> MakeAudioEncoder(const Config& config, int payload_type,
                                                                  absl::optional<webrtc::AudioCodecPairId> pair) {
        auto inner = webrtc::AudioEncoderOpus::MakeAudioEncoder(config, payload_type, pair);
        return inner ? make_framing_encoder(std::move(inner)) : nullptr;
    }
};

}  // namespace

std::unique_ptr<webrtc::AudioEncoder> make_framing_encoder(std::unique_ptr<webrtc::AudioEncoder> inner,
                                                           webrtc::TimeDelta wait_within) {
    return std::make_unique<FramingEncoder>(std::move(inner), wait_within);
}

::rtc::scoped_refptr<webrtc::AudioEncoderFactory> make_framing_opus_encoder_factory() {
    return webrtc::CreateAudioEncoderFactory<FramingOpus>();
}

}  // namespace yurn::rtc
