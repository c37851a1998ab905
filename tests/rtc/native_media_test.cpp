// The native sources and streams: what the sessions hand in and get out, frame by frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "rtc/media_queue.hpp"
#include "rtc/native_audio.hpp"
#include "rtc/native_video.hpp"
#include "rtc/room.hpp"

namespace {

using namespace yurn::rtc;

std::vector<std::int16_t> tone(double hz, int rate, std::size_t samples, int channels = 1, double phase0 = 0) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i < samples; ++i) {
        const double v = 12000 * std::sin(phase0 + 2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        for (int c = 0; c < channels; ++c) out.push_back(static_cast<std::int16_t>(v));
    }
    return out;
}

// Frequency by counting upward zero crossings over the samples.
double frequency(const std::vector<std::int16_t>& s, int rate) {
    int crossings = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
    return crossings * static_cast<double>(rate) / static_cast<double>(s.size());
}

TEST(MediaQueue, BoundedQueueKeepsTheNewestAndEndsAfterDraining) {
    MediaQueue<int> q(3);
    int wakes = 0;
    q.set_waker([&] { ++wakes; });
    for (int i = 1; i <= 5; ++i) q.push(i);
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q.dropped(), 2u);
    q.end();
    EXPECT_FALSE(q.push(6));
    EXPECT_EQ(wakes, 6);  // five pushes and the end
    EXPECT_EQ(q.try_recv(), 3);
    EXPECT_EQ(q.try_recv(), 4);
    EXPECT_FALSE(q.finished());
    EXPECT_EQ(q.try_recv(), 5);
    EXPECT_TRUE(q.finished());
    EXPECT_EQ(q.recv_for(std::chrono::hours(1)), std::nullopt);  // ended: no wait
}

TEST(MediaQueue, WakerSetLateRunsForWhatIsWaiting) {
    MediaQueue<int> q;
    q.push(1);
    int wakes = 0;
    q.set_waker([&] { ++wakes; });
    EXPECT_EQ(wakes, 1);
}

struct CountingSink : AudioFrameSink {
    void on_audio_frame(std::span<const std::int16_t> samples, int rate, int channels) override {
        frames.emplace_back(samples.begin(), samples.end());
        last_rate = rate;
        last_channels = channels;
    }
    std::vector<std::vector<std::int16_t>> frames;
    int last_rate = 0;
    int last_channels = 0;
};

TEST(NativeAudioSource, OnlyDirectMonoAt48kWithoutProcessing) {
    struct Case {
        const char* name;
        AudioSourceOptions options;
        bool accepted;
    };
    const Case cases[] = {
        {"defaults", {}, true},
        {"44.1 kHz", {44100, 1, false, false, false, 0}, false},
        {"stereo", {48000, 2, false, false, false, 0}, false},
        {"echo cancellation", {48000, 1, true, false, false, 0}, false},
        {"noise suppression", {48000, 1, false, true, false, 0}, false},
        {"gain control", {48000, 1, false, false, true, 0}, false},
        {"queued", {48000, 1, false, false, false, 100}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeAudioSource::create(c.options).ok(), c.accepted) << c.name;
}

TEST(NativeAudioSource, HandsEachFrameToTheSinksAndRefusesBadFrames) {
    auto source = NativeAudioSource::create().value();
    auto sink = std::make_shared<CountingSink>();
    source->add_sink(sink);
    const auto frame = tone(440, 48000, 480);
    ASSERT_TRUE(source->capture_frame(frame).ok());
    ASSERT_EQ(sink->frames.size(), 1u);
    EXPECT_EQ(sink->frames[0], frame);
    EXPECT_EQ(sink->last_rate, 48000);
    EXPECT_EQ(sink->last_channels, 1);

    const auto short_frame = tone(440, 48000, 479);
    auto refused = source->capture_frame(short_frame);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "An audio frame must hold 480 samples.");

    source->remove_sink(sink.get());
    ASSERT_TRUE(source->capture_frame(frame).ok());  // taken, with nobody listening
    EXPECT_EQ(sink->frames.size(), 1u);

    source->close();
    EXPECT_FALSE(source->capture_frame(frame).ok());
    EXPECT_EQ(source->frames_captured(), 2u);
}

TEST(NativeAudioStream, ConvertsAnyRateAndLayoutInto48kMonoFrames) {
    struct Case {
        int rate;
        int channels;
    };
    for (const auto& c : {Case{48000, 1}, Case{48000, 2}, Case{44100, 2}, Case{16000, 1}}) {
        NativeAudioStream stream(AudioStreamOptions{48000, 1, 1000});
        // One second of a 1 kHz tone in 10 ms blocks, as the decoder delivers it.
        const std::size_t block = static_cast<std::size_t>(c.rate / 100);
        for (int b = 0; b < 100; ++b) {
            const auto samples = tone(1000, c.rate, block, c.channels,
                                      2 * std::numbers::pi * 1000 * b * static_cast<double>(block) / c.rate);
            stream.deliver(samples, c.rate, c.channels);
        }
        std::vector<std::int16_t> all;
        std::size_t frames = 0;
        while (auto f = stream.frames().try_recv()) {
            ASSERT_EQ(f->samples.size(), 480u);
            EXPECT_EQ(f->sample_rate, 48000);
            EXPECT_EQ(f->channels, 1);
            all.insert(all.end(), f->samples.begin(), f->samples.end());
            ++frames;
        }
        // A resampler holds back a few samples, never a whole frame more than one.
        EXPECT_GE(frames, 99u) << c.rate << "/" << c.channels;
        EXPECT_NEAR(frequency(all, 48000), 1000, 15) << c.rate << "/" << c.channels;
    }
}

TEST(NativeAudioStream, QueueHoldsTheFramesAskedForAndTheNewestWin) {
    NativeAudioStream stream(AudioStreamOptions{48000, 1, 10});
    for (int i = 0; i < 25; ++i) {
        std::vector<std::int16_t> block(480, static_cast<std::int16_t>(i));
        stream.deliver(block, 48000, 1);
    }
    EXPECT_EQ(stream.frames().size(), 10u);
    EXPECT_EQ(stream.frames().dropped(), 15u);
    EXPECT_EQ(stream.frames().try_recv()->samples[0], 15);
}

TEST(RemoteTrack, StreamsEndWithTheTrackAndKindsAreChecked) {
    auto audio = std::make_shared<RemoteTrack>("TR_a", TrackKind::Audio);
    EXPECT_FALSE(audio->open_video_stream().ok());
    EXPECT_FALSE(audio->open_audio_stream(AudioStreamOptions{22050, 1, 10}).ok());
    EXPECT_FALSE(audio->open_audio_stream(AudioStreamOptions{48000, 3, 10}).ok());
    auto stream = audio->open_audio_stream().value();
    std::vector<std::int16_t> block(960, 100);
    audio->deliver_audio(block, 48000, 2);
    audio->end();
    auto frame = stream->frames().try_recv();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->samples.size(), 480u);
    EXPECT_TRUE(stream->frames().finished());
    // A stream opened on an ended track ends at once instead of waiting forever.
    EXPECT_TRUE(audio->open_audio_stream().value()->frames().finished());
}

TEST(NativeVideo, ConvertsI420ToRgbaPixels) {
    // Left half white, right half pure red (BT.601 studio range: Y 81, U 90, V 240).
    I420Frame frame = I420Frame::black(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) frame.y[static_cast<std::size_t>(y * 16 + x)] = x < 8 ? 235 : 81;
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x) {
            frame.u[static_cast<std::size_t>(y * 8 + x)] = 90;
            frame.v[static_cast<std::size_t>(y * 8 + x)] = 240;
        }
    const RgbaImage image = to_rgba(frame);
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.pixels.size(), 16u * 8 * 4);
    auto px = [&](int x, int y) { return &image.pixels[static_cast<std::size_t>((y * 16 + x) * 4)]; };
    for (int c = 0; c < 3; ++c) EXPECT_GE(px(2, 3)[c], 250) << c;
    EXPECT_GE(px(13, 5)[0], 245);
    EXPECT_LE(px(13, 5)[1], 10);
    EXPECT_LE(px(13, 5)[2], 10);
    EXPECT_EQ(px(13, 5)[3], 255);
}

// The interface's opaque words carry the very colours of the RGBA conversion, pixel for pixel, in
// the word's order 0xffRRGGBB, for odd sides whose chroma planes round up.
TEST(NativeVideo, OpaqueWordsHoldTheColoursOfTheRgbaConversion) {
    const std::pair<int, int> sizes[] = {{7, 5}, {1, 1}, {2, 3}, {33, 2}};
    for (const auto& [w, h] : sizes) {
        I420Frame frame = I420Frame::black(w, h);
        for (std::size_t i = 0; i < frame.y.size(); ++i) frame.y[i] = static_cast<std::uint8_t>(16 + 29 * i % 220);
        for (std::size_t i = 0; i < frame.u.size(); ++i) {
            frame.u[i] = static_cast<std::uint8_t>(40 + 61 * i % 190);
            frame.v[i] = static_cast<std::uint8_t>(230 - 47 * i % 190);
        }
        const RgbaImage rgba = to_rgba(frame);
        const Xrgb32Image words = to_xrgb32(frame);
        ASSERT_EQ(words.width, w);
        ASSERT_EQ(words.height, h);
        ASSERT_EQ(words.pixels.size(), rgba.pixels.size());
        for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
            std::uint32_t word = 0;
            std::memcpy(&word, &words.pixels[i], 4);
            const std::uint8_t* p = &rgba.pixels[i];
            EXPECT_EQ(word, 0xff000000u | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2])
                << w << "x" << h << " pixel " << i / 4;
        }
    }
    I420Frame broken = I420Frame::black(4, 4);
    broken.v.pop_back();
    EXPECT_TRUE(to_xrgb32(broken).pixels.empty());
}

TEST(NativeVideo, SourceRefusesMalformedFramesAndStreamKeepsTheLatest) {
    NativeVideoSource source;
    I420Frame broken = I420Frame::black(64, 64);
    broken.u.pop_back();
    EXPECT_FALSE(source.push_frame(broken).ok());
    EXPECT_FALSE(source.push_frame(I420Frame::black(kMaxVideoSide + 1, 2)).ok());
    EXPECT_TRUE(source.push_frame(I420Frame::black(1920, 1080)).ok());
    EXPECT_TRUE(source.push_frame(I420Frame::black(1280, 720)).ok());  // size changes are fine

    NativeVideoStream stream;
    for (int i = 0; i < 3; ++i) {
        I420Frame f = I420Frame::black(32, 32);
        f.timestamp_us = i;
        stream.deliver(std::move(f));
    }
    EXPECT_EQ(stream.frames().size(), 1u);
    EXPECT_EQ(stream.frames().try_recv()->timestamp_us, 2);
}

TEST(NativeVideo, ScalingKeepsThePicture) {
    I420Frame frame = I420Frame::black(64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 64; ++x) frame.y[static_cast<std::size_t>(y * 64 + x)] = 235;
    const I420Frame small = scale_i420(frame, 16, 8);
    ASSERT_TRUE(small.valid());
    EXPECT_LE(small.y[static_cast<std::size_t>(4 * 16 + 2)], 20);
    EXPECT_GE(small.y[static_cast<std::size_t>(4 * 16 + 13)], 230);
}

}  // namespace
