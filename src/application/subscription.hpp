#pragma once
// The subscription set: which timers and event sources are live for a state, each turning its
// output into one AppMessage. Evaluated after every update, so it only reads the state.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "application/app_message.hpp"
#include "application/app_state.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

inline constexpr std::chrono::nanoseconds fast_poll_period{50'000'000};
inline constexpr std::chrono::nanoseconds busy_poll_period{100'000'000};
inline constexpr std::chrono::nanoseconds idle_poll_period{500'000'000};
inline constexpr std::chrono::seconds update_check_period{900};
inline constexpr std::chrono::seconds update_retry_period{30};

// False unless previews animate; else whether a shown preview has two frames or more (only the
// picker's own previews while the picker is open).
bool has_animated_previews(const AppState& state);

// Whether a device scan is pending or the audio device status reports a problem. The process-wide
// audio device status comes with the audio worker; until it exists nothing is ever pending.
bool audio_device_busy();

// The period of the worker poll tick: 50, 100 or 500 ms.
std::chrono::nanoseconds worker_poll_period(const AppState& state, bool audio_device_busy);
std::chrono::nanoseconds worker_poll_period(const AppState& state);

// At most one message for an input or window event; close requests and closes are left to their
// own listeners. Captured events are mapped too.
std::optional<AppMessage> map_runtime_event(const ui::RuntimeEvent& event);

// A toolkit message carrying an AppMessage, the form every member and view publishes.
inline ui::Message to_ui_message(AppMessage message) { return ui::Message::of(std::move(message)); }

// A close request from outside the window system (a termination signal), handed to the interface
// thread through a notifier. A ring before the subscription listens would be lost, so the ringing
// side repeats it until the request has been taken.
struct ExternalCloseRequest {
    std::shared_ptr<ui::Notifier> notifier = ui::Notifier::create();
    std::atomic<bool> taken{false};

    // Blocks the calling thread (never the interface thread) until the request is taken.
    void ring_until_taken();
};

// Everything of the state that the subscription set is made from: states with equal inputs give
// the same set, so the set is built again only when these change.
struct SubscriptionInputs {
    ui::WindowId main_window;
    bool screen_updates = false;  // a screen session is active and the close has not begun
    bool update_retry = false;
    std::chrono::nanoseconds poll_period{0};

    bool operator==(const SubscriptionInputs&) const = default;
};
SubscriptionInputs subscription_inputs(const AppState& state);

// `screen_updates` is the screen controller's change notifier: the screen-sharing subsystem rings
// it when its status or latest frame changed. Without one the screen member is left out.
// `close_request` becomes the main window's close request when it rings.
ui::Subscription app_subscription(const SubscriptionInputs& inputs, std::shared_ptr<ui::Notifier> screen_updates = nullptr,
                                  std::shared_ptr<ExternalCloseRequest> close_request = nullptr);
ui::Subscription app_subscription(const AppState& state, std::shared_ptr<ui::Notifier> screen_updates = nullptr,
                                  std::shared_ptr<ExternalCloseRequest> close_request = nullptr);

}  // namespace yurn
