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

// --- RelayOutlet ---

namespace {
// Frames or payloads kept while the other side catches up: two 20 ms frames. Older ones are
// dropped, as a forwarding SFU drops what it cannot send in time.
constexpr std::size_t kRelayBacklog = 2;
}  // namespace

void RelayOutlet::Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    frames_.push_back(std::move(frame));
    if (frames_.size() > kRelayBacklog) frames_.pop_front();
    match(lock);
}

void RelayOutlet::offer(const std::vector<uint8_t>& payload, uint8_t payload_type) {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    payloads_.push_back({payload, payload_type});
    if (payloads_.size() > kRelayBacklog) payloads_.pop_front();
    match(lock);
}

// Pairs waiting frames with waiting payloads and sends them, outside the lock.
void RelayOutlet::match(std::unique_lock<std::mutex>& lock) {
    std::vector<std::unique_ptr<webrtc::TransformableFrameInterface>> ready;
    while (!frames_.empty() && !payloads_.empty()) {
        auto frame = std::move(frames_.front());
        frames_.pop_front();
        Payload payload = std::move(payloads_.front());
        payloads_.pop_front();
        if (payload.type == frame->GetPayloadType()) frame->SetData(payload.data);
        ready.push_back(std::move(frame));
    }
    auto callback = callback_;
    lock.unlock();
    if (!callback) return;
    for (auto& frame : ready) callback->OnTransformedFrame(std::move(frame));
}

void RelayOutlet::RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void RelayOutlet::RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                                       uint32_t) {
    RegisterTransformedFrameCallback(std::move(callback));
}

void RelayOutlet::UnregisterTransformedFrameCallback() {
    std::lock_guard lock(mutex_);
    callback_ = nullptr;
    frames_.clear();
}

void RelayOutlet::UnregisterTransformedFrameSinkCallback(uint32_t) { UnregisterTransformedFrameCallback(); }

void RelayOutlet::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    callback_ = nullptr;
    frames_.clear();
    payloads_.clear();
}

bool RelayOutlet::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// --- AudioRelay ---

void AudioRelay::Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) {
    const auto data = frame->GetData();
    const std::vector<uint8_t> payload(data.begin(), data.end());
    const uint8_t type = frame->GetPayloadType();
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback;
    std::vector<rtc::scoped_refptr<RelayOutlet>> outlets;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(outlets_, [](const auto& o) { return o->closed(); });
        outlets = outlets_;
        callback = callback_;
    }
    for (auto& outlet : outlets) outlet->offer(payload, type);
    // The SFU still decodes what it relays: echoes and the senders' pacing use the sound.
    if (callback) callback->OnTransformedFrame(std::move(frame));
}

void AudioRelay::RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void AudioRelay::RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                                      uint32_t) {
    RegisterTransformedFrameCallback(std::move(callback));
}

void AudioRelay::UnregisterTransformedFrameCallback() {
    std::lock_guard lock(mutex_);
    callback_ = nullptr;
}

void AudioRelay::UnregisterTransformedFrameSinkCallback(uint32_t) { UnregisterTransformedFrameCallback(); }

rtc::scoped_refptr<RelayOutlet> AudioRelay::add_outlet() {
    auto outlet = rtc::make_ref_counted<RelayOutlet>();
    std::lock_guard lock(mutex_);
    outlets_.push_back(outlet);
    return outlet;
}

}  // namespace yurn::test::sfu
