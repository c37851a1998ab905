// The test SFU's audio relay: which encoder frame carries each relayed packet, so that packets
// leave as they arrive with the publisher's RTP timestamp spacing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/sfu/sfu_media.hpp"

namespace {

using namespace std::chrono_literals;
using yurn::test::sfu::opus_packet_samples;
using yurn::test::sfu::relayed_packet_frames;
using yurn::test::sfu::RelayOutlet;
using yurn::test::sfu::with_audio_ptime;

constexpr uint8_t kOpus = 111;
// Table-of-contents bytes of one-frame packets: CELT 10 ms and SILK 20 ms.
constexpr uint8_t kCelt10ms = 18 << 3;
constexpr uint8_t kSilk20ms = 1 << 3;

class Frame : public webrtc::TransformableFrameInterface {
public:
    Frame(std::vector<uint8_t> data, uint8_t type = kOpus, uint32_t timestamp = 0)
        : data_(std::move(data)), type_(type), timestamp_(timestamp) {}
    rtc::ArrayView<const uint8_t> GetData() const override { return data_; }
    void SetData(rtc::ArrayView<const uint8_t> data) override { data_.assign(data.begin(), data.end()); }
    uint8_t GetPayloadType() const override { return type_; }
    uint32_t GetSsrc() const override { return 1; }
    uint32_t GetTimestamp() const override { return timestamp_; }

private:
    std::vector<uint8_t> data_;
    uint8_t type_;
    uint32_t timestamp_;
};

class Sent : public webrtc::TransformedFrameCallback {
public:
    void OnTransformedFrame(std::unique_ptr<webrtc::TransformableFrameInterface> frame) override {
        const auto data = frame->GetData();
        payloads.emplace_back(data.begin(), data.end());
    }
    std::vector<std::vector<uint8_t>> payloads;
};

// An outlet on a clock the test moves, with what its sender sent.
struct Outlet {
    Outlet() : outlet(rtc::make_ref_counted<RelayOutlet>([this] { return now; })), sent(rtc::make_ref_counted<Sent>()) {
        outlet->RegisterTransformedFrameCallback(sent);
    }
    // One frame of the sender's encoder, 10 ms unless told.
    void encode(uint8_t toc = kCelt10ms, uint8_t type = kOpus) { outlet->Transform(std::make_unique<Frame>(std::vector<uint8_t>{toc, 0xEE}, type)); }
    std::chrono::steady_clock::time_point now{};
    rtc::scoped_refptr<RelayOutlet> outlet;
    rtc::scoped_refptr<Sent> sent;
};

TEST(SfuRelay, OpusPacketSamplesComeFromTheTableOfContents) {
    struct Case {
        std::vector<uint8_t> packet;
        std::uint32_t samples;
    };
    const Case cases[] = {
        {{kSilk20ms}, 960},                   // SILK 20 ms, one frame
        {{0 << 3}, 480},                      // SILK 10 ms
        {{3 << 3}, 2880},                     // SILK 60 ms
        {{13 << 3}, 960},                     // hybrid 20 ms
        {{kCelt10ms}, 480},                   // CELT 10 ms
        {{16 << 3}, 120},                     // CELT 2.5 ms
        {{19 << 3 | 1}, 1920},                // CELT 20 ms, two frames of one size
        {{19 << 3 | 2, 0x10}, 1920},          // two frames of two sizes
        {{18 << 3 | 3, 0x83}, 1440},          // a count byte of three frames (its high bits are flags)
        {{18 << 3 | 3}, 0},                   // the count byte missing
        {{}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(opus_packet_samples(c.packet), c.samples) << int(c.packet.empty() ? -1 : c.packet[0]);
}

TEST(SfuRelay, APacketStandsForTheGapInItsTimestamps) {
    struct Case {
        std::optional<std::uint32_t> last;
        std::uint32_t timestamp;
        std::uint32_t packet_samples;
        std::uint32_t frames;
    };
    const Case cases[] = {
        {std::nullopt, 5000, 960, 1},     // the first packet
        {1000, 1960, 960, 1},             // the next one
        {1000, 1480, 480, 1},             // 10 ms packets
        {1000, 1000 + 19200, 960, 20},    // after 400 ms of DTX
        {1000, 1000 + 19200, 480, 40},
        {0xFFFFFE00, 0x000001C0, 960, 1}, // the timestamp wrapped
        {1000, 1000, 960, 0},             // a copy of the last one: its sound went out
        {5000, 4040, 960, 0},             // one that came late
        {0x00000100, 0xFFFFFF00, 960, 0}, // late across the wrap
        {5000 + 96001, 5000, 960, 1},     // more than two seconds back: a restarted stream
        {1000, 1000 + 96960, 960, 1},     // more than two seconds on: a new talk spurt
        {1000, 1000 + 1400, 960, 1},      // a gap of under one and a half packets
        {1000, 1000 + 1500, 960, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relayed_packet_frames(c.last, c.timestamp, c.packet_samples), c.frames) << c.timestamp;
}

// Counts the 10 ms frames the relay feeds its subscribers' encoders: one packet's worth for each
// packet it relays.
class FedFrames : public webrtc::AudioTrackSinkInterface {
public:
    void OnData(const void*, int, int, size_t, size_t) override { ++frames; }
    int frames = 0;
};

TEST(SfuRelay, PaddingAndCopiesOfSentPacketsAreNotRelayed) {
    auto relay = rtc::make_ref_counted<yurn::test::sfu::AudioRelay>();
    FedFrames fed;
    relay->source()->AddSink(&fed);
    const auto outlet = relay->add_outlet();
    auto sent = rtc::make_ref_counted<Sent>();
    outlet->RegisterTransformedFrameCallback(sent);
    // Each packet as it comes, then the two 10 ms frames of the subscriber's encoder after it.
    const auto receive = [&](std::vector<uint8_t> payload, uint32_t timestamp) {
        relay->Transform(std::make_unique<Frame>(std::move(payload), kOpus, timestamp));
        for (int i = 0; i < 2; ++i) outlet->Transform(std::make_unique<Frame>(std::vector<uint8_t>{kCelt10ms, 0xEE}));
    };
    receive({kSilk20ms, 1}, 1000);
    receive({}, 1000);              // the publisher's padding: the last timestamp, no payload
    receive({kSilk20ms, 2}, 1000);  // a copy of the packet (told apart here by its byte)
    receive({kSilk20ms, 3}, 1000 + 960);
    EXPECT_EQ(fed.frames, 4) << "the sound of two packets of 20 ms";
    ASSERT_EQ(sent->payloads.size(), 2u);
    EXPECT_EQ(sent->payloads[0], (std::vector<uint8_t>{kSilk20ms, 1}));
    EXPECT_EQ(sent->payloads[1], (std::vector<uint8_t>{kSilk20ms, 3}));
    relay->source()->RemoveSink(&fed);
}

TEST(SfuRelay, APayloadLeavesOnTheFrameThatCompletesItsSound) {
    Outlet o;
    o.encode();  // no payload waits: nothing goes out
    EXPECT_TRUE(o.sent->payloads.empty());

    o.outlet->offer({1, 1}, kOpus, 960);
    o.encode();
    EXPECT_TRUE(o.sent->payloads.empty()) << "half of its sound is encoded";
    o.encode();
    ASSERT_EQ(o.sent->payloads.size(), 1u);
    EXPECT_EQ(o.sent->payloads[0], (std::vector<uint8_t>{1, 1}));

    // A packet after a DTX gap goes out on the last of the frames that span the gap.
    o.outlet->offer({2}, kOpus, 20 * 960);
    for (int i = 0; i < 39; ++i) o.encode();
    EXPECT_EQ(o.sent->payloads.size(), 1u);
    o.encode();
    ASSERT_EQ(o.sent->payloads.size(), 2u);
    EXPECT_EQ(o.sent->payloads[1], (std::vector<uint8_t>{2}));

    // An encoder of 20 ms frames sends each 20 ms packet on its own frame.
    o.outlet->offer({3}, kOpus, 960);
    o.encode(kSilk20ms);
    ASSERT_EQ(o.sent->payloads.size(), 3u);
    EXPECT_EQ(o.sent->payloads[2], (std::vector<uint8_t>{3}));
}

TEST(SfuRelay, APayloadOfAnotherTypeLeavesTheSendersOwnFrame) {
    Outlet o;
    o.outlet->offer({7, 7}, 63, 480);
    o.encode();
    ASSERT_EQ(o.sent->payloads.size(), 1u);
    EXPECT_EQ(o.sent->payloads[0], (std::vector<uint8_t>{kCelt10ms, 0xEE}));
}

TEST(SfuRelay, APayloadWhoseFramesWereLostGivesWayToTheNext) {
    Outlet o;
    o.outlet->offer({1}, kOpus, 960);  // its frames never come
    o.now += 20ms;
    o.outlet->offer({2}, kOpus, 960);
    o.encode();
    o.encode();
    ASSERT_EQ(o.sent->payloads.size(), 1u);
    EXPECT_EQ(o.sent->payloads[0], (std::vector<uint8_t>{2})) << "the later packet waited behind the lost one";

    // Two packets that arrive together (after a stall on the way) both go, in order.
    o.outlet->offer({3}, kOpus, 960);
    o.outlet->offer({4}, kOpus, 960);
    o.now += 2ms;
    for (int i = 0; i < 4; ++i) o.encode();
    ASSERT_EQ(o.sent->payloads.size(), 3u);
    EXPECT_EQ(o.sent->payloads[1], (std::vector<uint8_t>{3}));
    EXPECT_EQ(o.sent->payloads[2], (std::vector<uint8_t>{4}));
}

TEST(SfuRelay, SubscribersAnswersAskForTenMillisecondAudioFrames) {
    const std::string sdp =
        "v=0\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=rtpmap:111 opus/48000/2\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
        "a=rtpmap:96 VP8/90000\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=ptime:20\r\n";
    EXPECT_EQ(with_audio_ptime(sdp, 10),
              "v=0\r\n"
              "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
              "a=rtpmap:111 opus/48000/2\r\n"
              "a=ptime:10\r\n"
              "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
              "a=rtpmap:96 VP8/90000\r\n"
              "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
              "a=ptime:20\r\n");
    EXPECT_EQ(with_audio_ptime("v=0\r\nm=audio 9 RTP/AVP 0", 10), "v=0\r\nm=audio 9 RTP/AVP 0\r\na=ptime:10\r\n");
}

// The SFU's own tone may ask for its own packet length, in its section alone; a length the
// answer gives already stays.
TEST(SfuRelay, AnAudioSectionNamedByItsMidGetsItsOwnPacketLength) {
    const std::string sdp =
        "v=0\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=mid:0\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=mid:1\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=mid:10\r\n"
        "a=ptime:40\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=mid:11";
    EXPECT_EQ(with_audio_ptime(sdp, 10, {{"1", 20}, {"10", 20}, {"11", 60}}),
              "v=0\r\n"
              "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
              "a=mid:0\r\n"
              "a=ptime:10\r\n"
              "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
              "a=mid:1\r\n"
              "a=ptime:20\r\n"
              "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
              "a=mid:10\r\n"
              "a=ptime:40\r\n"
              "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
              "a=mid:11\r\n"
              "a=ptime:60\r\n");
}

}  // namespace
