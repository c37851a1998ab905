// The test SFU's own media on the WebRTC library.

#include "support/sfu/sfu_media.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "rtc_base/time_utils.h"
#include "support/sfu/test_sfu.hpp"

namespace yurn::test::sfu {
namespace {

constexpr int kRate = 48'000;
constexpr std::size_t kFrameSamples = 480;
constexpr auto kAudioPeriod = std::chrono::milliseconds(10);
constexpr auto kVideoPeriod = std::chrono::microseconds(1'000'000 / 15);

// Sleeps until `next`, then moves it one period on; a thread that fell behind skips ahead
// instead of bursting.
template <class Duration>
void pace(std::chrono::steady_clock::time_point& next, Duration period) {
    std::this_thread::sleep_until(next);
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + period;
}

}  // namespace

// --- PullingAudioDevice ---

PullingAudioDevice::~PullingAudioDevice() { StopPlayout(); }

int32_t PullingAudioDevice::RegisterAudioCallback(webrtc::AudioTransport* transport) {
    std::lock_guard lock(mutex_);
    transport_ = transport;
    return 0;
}

int32_t PullingAudioDevice::Terminate() { return StopPlayout(); }

int32_t PullingAudioDevice::InitPlayout() {
    initialised_ = true;
    return 0;
}

bool PullingAudioDevice::PlayoutIsInitialized() const { return initialised_; }

int32_t PullingAudioDevice::StartPlayout() {
    if (playing_.exchange(true)) return 0;
    thread_ = std::thread([this] { run(); });
    return 0;
}

int32_t PullingAudioDevice::StopPlayout() {
    if (playing_.exchange(false) && thread_.joinable()) thread_.join();
    return 0;
}

bool PullingAudioDevice::Playing() const { return playing_; }

int32_t PullingAudioDevice::PlayoutDelay(uint16_t* delay_ms) const {
    *delay_ms = 0;
    return 0;
}

void PullingAudioDevice::run() {
    std::vector<int16_t> discard(kFrameSamples);
    auto next = std::chrono::steady_clock::now();
    while (playing_) {
        {
            std::lock_guard lock(mutex_);
            if (transport_) {
                std::size_t got = 0;
                int64_t elapsed = 0;
                int64_t ntp = 0;
                transport_->NeedMorePlayData(kFrameSamples, sizeof(int16_t), 1, kRate, discard.data(), got, &elapsed, &ntp);
            }
        }
        pace(next, kAudioPeriod);
    }
}

// --- ToneSource ---

ToneSource::ToneSource(double frequency_hz, double amplitude)
    : frequency_(frequency_hz), amplitude_(amplitude), thread_([this] { run(); }) {}

ToneSource::~ToneSource() { stop(); }

void ToneSource::stop() {
    if (running_.exchange(false) && thread_.joinable()) thread_.join();
}

void ToneSource::AddSink(webrtc::AudioTrackSinkInterface* sink) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(sink);
}

void ToneSource::RemoveSink(webrtc::AudioTrackSinkInterface* sink) {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, sink);
}

void ToneSource::run() {
    std::vector<int16_t> frame(kFrameSamples);
    std::uint64_t sample = 0;
    auto next = std::chrono::steady_clock::now();
    while (running_) {
        for (std::size_t i = 0; i < kFrameSamples; ++i, ++sample) {
            const double phase = 2.0 * std::numbers::pi * frequency_ * static_cast<double>(sample % kRate) / kRate;
            frame[i] = static_cast<int16_t>(std::lround(amplitude_ * 32767.0 * std::sin(phase)));
        }
        {
            std::lock_guard lock(mutex_);
            for (auto* sink : sinks_) sink->OnData(frame.data(), 16, kRate, 1, kFrameSamples);
        }
        pace(next, kAudioPeriod);
    }
}

// --- PatternSource ---

PatternSource::PatternSource(int width, int height) : width_(width), height_(height), thread_([this] { run(); }) {}

PatternSource::~PatternSource() { stop(); }

void PatternSource::stop() {
    if (running_.exchange(false) && thread_.joinable()) thread_.join();
}

void PatternSource::run() {
    // The pattern never changes, so one buffer serves every frame.
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width_, height_);
    auto yuv = [](Rgb c, int which) {
        const double r = c.r, g = c.g, b = c.b;
        const double v = which == 0 ? 16 + 0.257 * r + 0.504 * g + 0.098 * b
                       : which == 1 ? 128 - 0.148 * r - 0.291 * g + 0.439 * b
                                    : 128 + 0.439 * r - 0.368 * g - 0.071 * b;
        return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) buffer->MutableDataY()[y * buffer->StrideY() + x] = yuv(test_pattern_colour(x, width_), 0);
    for (int y = 0; y < (height_ + 1) / 2; ++y) {
        for (int x = 0; x < (width_ + 1) / 2; ++x) {
            const Rgb c = test_pattern_colour(2 * x, width_);
            buffer->MutableDataU()[y * buffer->StrideU() + x] = yuv(c, 1);
            buffer->MutableDataV()[y * buffer->StrideV() + x] = yuv(c, 2);
        }
    }
    auto next = std::chrono::steady_clock::now();
    while (running_) {
        OnFrame(webrtc::VideoFrame::Builder()
                    .set_video_frame_buffer(buffer)
                    .set_timestamp_us(rtc::TimeMicros())
                    .set_rotation(webrtc::kVideoRotation_0)
                    .build());
        pace(next, kVideoPeriod);
    }
}

}  // namespace yurn::test::sfu
