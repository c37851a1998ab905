#include "rtc/steady_arrivals.hpp"

#include "api/neteq/custom_neteq_factory.h"
#include "api/neteq/default_neteq_controller_factory.h"
#include "system_wrappers/include/clock.h"

namespace yurn::rtc {

namespace {

webrtc::NetEqController::Config with_ticks(webrtc::NetEqController::Config config, webrtc::TickTimer* ticks) {
    if (ticks) config.tick_timer = ticks;
    return config;
}

}  // namespace

SteadyArrivalsController::SteadyArrivalsController(const Config& config)
    : clock_(config.clock),
      ticks_(config.tick_timer ? config.tick_timer->ms_per_tick() : 10),
      start_ms_(clock_ ? clock_->TimeInMilliseconds() : 0),
      logic_(webrtc::DefaultNetEqControllerFactory().CreateNetEqController(with_ticks(config, clock_ ? &ticks_ : nullptr))) {}

void SteadyArrivalsController::follow_clock() {
    if (!clock_) return;
    const int64_t elapsed = clock_->TimeInMilliseconds() - start_ms_;
    if (elapsed <= 0) return;
    const uint64_t due = static_cast<uint64_t>(elapsed) / static_cast<uint64_t>(ticks_.ms_per_tick());
    if (due > ticks_.ticks()) ticks_.Increment(due - ticks_.ticks());
}

void SteadyArrivalsController::Reset() {
    follow_clock();
    logic_->Reset();
}
void SteadyArrivalsController::SoftReset() {
    follow_clock();
    logic_->SoftReset();
}
webrtc::NetEq::Operation SteadyArrivalsController::GetDecision(const NetEqStatus& status, bool* reset_decoder) {
    follow_clock();
    return logic_->GetDecision(status, reset_decoder);
}
void SteadyArrivalsController::RegisterEmptyPacket() { logic_->RegisterEmptyPacket(); }
void SteadyArrivalsController::SetSampleRate(int fs_hz, size_t output_size_samples) {
    logic_->SetSampleRate(fs_hz, output_size_samples);
}
bool SteadyArrivalsController::SetMaximumDelay(int delay_ms) { return logic_->SetMaximumDelay(delay_ms); }
bool SteadyArrivalsController::SetMinimumDelay(int delay_ms) { return logic_->SetMinimumDelay(delay_ms); }
bool SteadyArrivalsController::SetBaseMinimumDelay(int delay_ms) { return logic_->SetBaseMinimumDelay(delay_ms); }
int SteadyArrivalsController::GetBaseMinimumDelay() const { return logic_->GetBaseMinimumDelay(); }
bool SteadyArrivalsController::CngRfc3389On() const { return logic_->CngRfc3389On(); }
bool SteadyArrivalsController::CngOff() const { return logic_->CngOff(); }
void SteadyArrivalsController::SetCngOff() { logic_->SetCngOff(); }
void SteadyArrivalsController::ExpandDecision(webrtc::NetEq::Operation operation) { logic_->ExpandDecision(operation); }
void SteadyArrivalsController::AddSampleMemory(int32_t value) { logic_->AddSampleMemory(value); }
int SteadyArrivalsController::TargetLevelMs() const { return logic_->TargetLevelMs(); }
int SteadyArrivalsController::UnlimitedTargetLevelMs() const { return logic_->UnlimitedTargetLevelMs(); }
absl::optional<int> SteadyArrivalsController::PacketArrived(int fs_hz, bool should_update_stats,
                                                            const PacketArrivedInfo& info) {
    follow_clock();
    return logic_->PacketArrived(fs_hz, should_update_stats, info);
}
void SteadyArrivalsController::NotifyMutedState() { logic_->NotifyMutedState(); }
bool SteadyArrivalsController::PeakFound() const { return logic_->PeakFound(); }
int SteadyArrivalsController::GetFilteredBufferLevel() const { return logic_->GetFilteredBufferLevel(); }
void SteadyArrivalsController::set_sample_memory(int32_t value) { logic_->set_sample_memory(value); }
size_t SteadyArrivalsController::noise_fast_forward() const { return logic_->noise_fast_forward(); }
size_t SteadyArrivalsController::packet_length_samples() const { return logic_->packet_length_samples(); }
void SteadyArrivalsController::set_packet_length_samples(size_t value) { logic_->set_packet_length_samples(value); }
void SteadyArrivalsController::set_prev_time_scale(bool value) { logic_->set_prev_time_scale(value); }

std::unique_ptr<webrtc::NetEqController> SteadyArrivalsControllerFactory::CreateNetEqController(
    const webrtc::NetEqController::Config& config) const {
    return std::make_unique<SteadyArrivalsController>(config);
}

std::unique_ptr<webrtc::NetEqFactory> steady_arrivals_neteq_factory() {
    return std::make_unique<webrtc::CustomNetEqFactory>(std::make_unique<SteadyArrivalsControllerFactory>());
}

}  // namespace yurn::rtc
