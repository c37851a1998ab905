#pragma once
// The receive jitter buffer's decisions, timed by the clock instead of by our pulls.
//
// The library's jitter buffer counts time in calls for the next 10 ms of audio, and stamps each
// arriving packet with that count. Nothing plays from a device here: our pull thread makes those
// calls, and on a busy machine one comes late and the next hurries after it, so packets that came
// on time look early or late by a block or two, and the buffer raises its target delay for
// jitter the network never had. This controller hands the library's own decision logic a tick
// count that follows the clock, so arrivals are measured in real time; the decisions and their
// rules stay the library's. Private to the room client: WebRTC types.

#include <cstdint>
#include <memory>

#include "api/neteq/neteq_controller.h"
#include "api/neteq/neteq_controller_factory.h"
#include "api/neteq/neteq_factory.h"
#include "api/neteq/tick_timer.h"

namespace webrtc {
class Clock;
}

namespace yurn::rtc {

class SteadyArrivalsController : public webrtc::NetEqController {
public:
    // `config.clock` times the arrivals; without one the controller keeps the caller's ticks.
    explicit SteadyArrivalsController(const Config& config);

    void Reset() override;
    void SoftReset() override;
    webrtc::NetEq::Operation GetDecision(const NetEqStatus& status, bool* reset_decoder) override;
    void RegisterEmptyPacket() override;
    void SetSampleRate(int fs_hz, size_t output_size_samples) override;
    bool SetMaximumDelay(int delay_ms) override;
    bool SetMinimumDelay(int delay_ms) override;
    bool SetBaseMinimumDelay(int delay_ms) override;
    int GetBaseMinimumDelay() const override;
    bool CngRfc3389On() const override;
    bool CngOff() const override;
    void SetCngOff() override;
    void ExpandDecision(webrtc::NetEq::Operation operation) override;
    void AddSampleMemory(int32_t value) override;
    int TargetLevelMs() const override;
    int UnlimitedTargetLevelMs() const override;
    absl::optional<int> PacketArrived(int fs_hz, bool should_update_stats, const PacketArrivedInfo& info) override;
    void NotifyMutedState() override;
    bool PeakFound() const override;
    int GetFilteredBufferLevel() const override;
    void set_sample_memory(int32_t value) override;
    size_t noise_fast_forward() const override;
    size_t packet_length_samples() const override;
    void set_packet_length_samples(size_t value) override;
    void set_prev_time_scale(bool value) override;

private:
    // Brings the ticks up to the clock; they never go back, as the library's never do.
    void follow_clock();

    webrtc::Clock* const clock_;
    webrtc::TickTimer ticks_;
    int64_t start_ms_ = 0;
    std::unique_ptr<webrtc::NetEqController> logic_;
};

class SteadyArrivalsControllerFactory : public webrtc::NetEqControllerFactory {
public:
    std::unique_ptr<webrtc::NetEqController> CreateNetEqController(
        const webrtc::NetEqController::Config& config) const override;
};

// The jitter buffers of every received audio stream, with SteadyArrivalsController.
std::unique_ptr<webrtc::NetEqFactory> steady_arrivals_neteq_factory();

}  // namespace yurn::rtc
