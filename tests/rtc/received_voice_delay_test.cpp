// How long received voice waits in the library's jitter buffer (NetEq) under the settings rooms
// run with: 20 ms Opus packets pulled 10 ms at a time, on a simulated clock, arriving with the
// jitter of a busy machine. The wait, decoded audio included, must stay about 10 ms under where
// the library's default rule kept it, without concealing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "api/neteq/neteq.h"
#include "modules/audio_coding/neteq/default_neteq_factory.h"
#include "rtc/livekit_client.hpp"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlockSamples = 480;  // 10 ms
constexpr int kPayloadType = 111;

struct Settled {
    double mean_delay_ms = 0;  // from a sample's on-time arrival to its playout
    std::uint64_t concealed_samples = 0;
};

// 16 s of a spoken-level tone. `late(k)`: how many ms packet k is held on the way, in whole pulls.
// The last 4 s are measured.
Settled run(const std::function<int(int)>& late) {
    yurn::rtc::use_room_field_trials();
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    webrtc::SimulatedClock clock(webrtc::Timestamp::Millis(1'000'000));
    webrtc::NetEq::Config config;
    config.sample_rate_hz = kRate;
    auto neteq = webrtc::DefaultNetEqFactory().CreateNetEq(
        config, webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>(), &clock);
    EXPECT_TRUE(neteq->RegisterPayloadType(kPayloadType, webrtc::SdpAudioFormat("opus", kRate, 2)));

    webrtc::AudioEncoderOpusConfig opus;
    opus.frame_size_ms = 20;
    opus.num_channels = 1;
    auto encoder = webrtc::AudioEncoderOpus::MakeAudioEncoder(opus, kPayloadType);

    struct Packet {
        int sequence;
        std::uint32_t timestamp;
        std::vector<std::uint8_t> payload;
    };
    std::multimap<int, Packet> in_flight;  // by the step it arrives at
    constexpr int kSteps = 1600, kMeasuredFrom = 1200;
    int packets = 0;
    std::uint64_t concealed_before = 0;
    Settled settled;
    std::vector<std::int16_t> block(kBlockSamples);
    for (int step = 0; step < kSteps; ++step) {
        // The sender's 10 ms block; every second one completes a packet.
        for (int i = 0; i < kBlockSamples; ++i)
            block[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(step * kBlockSamples + i) / kRate));
        rtc::Buffer encoded;
        const auto info = encoder->Encode(static_cast<std::uint32_t>(step * kBlockSamples), block, &encoded);
        if (info.encoded_bytes > 0) {
            const int k = packets++;
            in_flight.emplace(step + 1 + late(k) / 10,
                              Packet{k, info.encoded_timestamp, std::vector<std::uint8_t>(encoded.begin(), encoded.end())});
        }
        for (auto it = in_flight.begin(); it != in_flight.end() && it->first <= step;) {
            webrtc::RTPHeader header;
            header.payloadType = kPayloadType;
            header.sequenceNumber = static_cast<std::uint16_t>(it->second.sequence);
            header.timestamp = it->second.timestamp;
            header.ssrc = 1;
            EXPECT_EQ(neteq->InsertPacket(header, it->second.payload), 0);
            it = in_flight.erase(it);
        }
        webrtc::AudioFrame frame;
        bool muted = false;
        EXPECT_EQ(neteq->GetAudio(&frame, &muted), 0);
        clock.AdvanceTimeMilliseconds(10);
        if (step == kMeasuredFrom) concealed_before = neteq->GetLifetimeStatistics().concealed_samples;
        if (step < kMeasuredFrom) continue;
        // The newest sample played came in the packet of its 20 ms, which was at the receiver on
        // time once that packet's second block was encoded.
        if (const auto played = neteq->GetPlayoutTimestamp()) {
            const double arrived_ms = double(*played / 960 + 1) * 20;
            settled.mean_delay_ms += ((step + 1) * 10.0 - arrived_ms) / (kSteps - kMeasuredFrom);
        }
    }
    settled.concealed_samples = neteq->GetLifetimeStatistics().concealed_samples - concealed_before;
    return settled;
}

TEST(ReceivedVoiceDelay, StaysTenMillisecondsUnderTheDefaultRule) {
    struct Case {
        const char* name;
        std::function<int(int)> late;
        double at_most_ms;  // the default rule: 5 ms more than this, we: 5 ms less
    };
    const Case cases[] = {
        {"one packet in three a pull late", [](int k) { return k % 3 == 0 ? 10 : 0; }, 40},
        {"a 100 ms stall on the way, then on time", [](int k) { return k >= 200 && k < 205 ? 100 - 20 * (k - 200) : 0; }, 40},
        {"0, 10 or 20 ms late, scattered", [](int k) { return int((static_cast<unsigned>(k) * 2654435761u >> 16) % 3) * 10; }, 60},
    };
    for (const Case& c : cases) {
        const Settled s = run(c.late);
        EXPECT_LE(s.mean_delay_ms, c.at_most_ms) << c.name;
        EXPECT_EQ(s.concealed_samples, 0u) << c.name;
    }
}

}  // namespace
