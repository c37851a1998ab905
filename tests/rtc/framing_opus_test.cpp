// The Opus encoder that lets its queue sleep through the frames that complete no packet.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <numbers>
#include <vector>

#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "api/task_queue/task_queue_factory.h"
#include "rtc/coalescing_task_queue.hpp"
#include "rtc/framing_opus.hpp"
#include "rtc_base/buffer.h"
#include "rtc_base/time_utils.h"

namespace {

using namespace std::chrono_literals;

struct Frame {
    std::int64_t started_us = 0;  // rtc::TimeMicros when its task began
    std::int64_t ran_us = 0;      // and when it ended
    bool packet = false;          // it completed a packet
};

// An encoder used on one of our queues, as the library's audio channel uses it.
class Encoding {
public:
    Encoding(bool dtx, webrtc::TimeDelta within) {
        static const auto factory = yurn::rtc::make_coalescing_task_queue_factory();
        queue_ = factory->CreateTaskQueue("yurn-test-enc", webrtc::TaskQueueFactory::Priority::NORMAL);
        webrtc::AudioEncoderOpusConfig config;  // 20 ms packets
        config.dtx_enabled = dtx;
        encoder_ = yurn::rtc::make_framing_encoder(webrtc::AudioEncoderOpus::MakeAudioEncoder(config, 111), within);
        // Silence for DTX, a tone otherwise.
        for (std::size_t i = 0; i < samples_.size(); ++i)
            samples_[i] = dtx ? 0 : static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000));
    }
    ~Encoding() { queue_.reset(); }

    std::shared_future<Frame> post() {
        auto done = std::make_shared<std::promise<Frame>>();
        queue_->PostTask([this, done] {
            Frame f;
            f.started_us = ::rtc::TimeMicros();
            buffer_.Clear();
            const auto info = encoder_->Encode(timestamp_, samples_, &buffer_);
            timestamp_ += 480;
            f.packet = info.encoded_bytes > 0 || info.send_even_if_empty;
            f.ran_us = ::rtc::TimeMicros();
            done->set_value(f);
        });
        return done->get_future().share();
    }

private:
    std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter> queue_;
    std::unique_ptr<webrtc::AudioEncoder> encoder_;
    std::vector<std::int16_t> samples_ = std::vector<std::int16_t>(480);
    rtc::Buffer buffer_;
    std::uint32_t timestamp_ = 0;
};

Frame ran(const std::shared_future<Frame>& f) {
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
}

TEST(FramingEncoder, AFrameThatCompletesAPacketRunsAtOnceAndTheFrameAfterItRunsWithTheNext) {
    for (const bool dtx : {false, true}) {
        SCOPED_TRACE(dtx ? "silence with DTX" : "a tone");
        // Within the hour: a frame that waits runs only when the next post wakes the queue.
        Encoding enc(dtx, webrtc::TimeDelta::Seconds(3600));
        // Each one alone: the first fills half a packet, the second completes it.
        EXPECT_FALSE(ran(enc.post()).packet);
        EXPECT_TRUE(ran(enc.post()).packet);
        // Long enough for the encoder to go into DTX (its packets then go out empty).
        for (int i = 0; i < 40; ++i) {
            auto first = enc.post();
            auto second = enc.post();
            const Frame s = ran(second), f = ran(first);
            EXPECT_FALSE(f.packet);
            EXPECT_TRUE(s.packet);
            EXPECT_LE(f.ran_us, s.started_us);
        }
    }
}

TEST(FramingEncoder, TheFrameAfterAPacketWaitsForTheNextOrUntilItsBound) {
    for (const bool dtx : {false, true}) {
        SCOPED_TRACE(dtx ? "silence with DTX" : "a tone");
        const auto within = webrtc::TimeDelta::Millis(60);
        Encoding enc(dtx, within);
        Frame completing;
        // Into DTX, where the packets are empty, when it is asked for.
        for (int i = 0; i < 40; ++i) {
            enc.post();
            completing = ran(enc.post());
        }
        ASSERT_TRUE(completing.packet);
        // Nothing posted after it: it runs when the bound from the packet runs out, not before.
        const Frame alone = ran(enc.post());
        EXPECT_FALSE(alone.packet);
        EXPECT_GE(alone.started_us, completing.started_us + within.us());
        EXPECT_TRUE(ran(enc.post()).packet);
    }
}

}  // namespace
