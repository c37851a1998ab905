#include "application/subscription.hpp"

#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace yurn {

bool has_animated_previews(const AppState& state) {
    if (!state.media_animate) return false;
    for (const auto& [key, url] : state.media_preview_urls) {
        if (state.media_picker_open && !std::string_view(key).starts_with("picker-")) continue;
        auto found = state.media_previews.find(url);
        if (found == state.media_previews.end()) continue;
        if (const auto* preview = std::get_if<MediaPreview>(&found->second); preview && preview->frames.size() >= 2)
            return true;
    }
    return false;
}

bool audio_device_busy() { return false; }

std::chrono::nanoseconds worker_poll_period(const AppState& state, bool audio_device_busy) {
    if (state.close_started_at || state.update_busy) return busy_poll_period;
    if (state.window_focused && !state.settings_open && !state.open_dialog && has_animated_previews(state))
        return fast_poll_period;
    if (audio_device_busy) return busy_poll_period;
    if (state.mic_test_running || state.server_test_active || state.voice_joined) return busy_poll_period;
    if (state.screen_active) return busy_poll_period;
    if (!state.voice_roster.speaking_user_ids.empty()) return busy_poll_period;
    return idle_poll_period;
}

std::chrono::nanoseconds worker_poll_period(const AppState& state) {
    return worker_poll_period(state, audio_device_busy());
}

namespace {

std::optional<AppMessage> map_input(ui::WindowId window, const ui::Event& event) {
    return std::visit(
        [&](const auto& e) -> std::optional<AppMessage> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ui::KeyPressed>) {
                return AppMessage(msg::KeyPressed{e});
            } else if constexpr (std::is_same_v<E, ui::KeyReleased> || std::is_same_v<E, ui::RedrawRequested> ||
                                 std::is_same_v<E, ui::InputMethodPreedit> ||
                                 std::is_same_v<E, ui::InputMethodCommit> || std::is_same_v<E, ui::TextDropped>) {
                // The key handler acts on presses only; a frame about to be drawn is no input, and
                // input-method text and dropped text reach their widgets without marking activity.
                return std::nullopt;
            } else if constexpr (std::is_same_v<E, ui::CursorMoved>) {
                return AppMessage(msg::PointerMoved{window, e.position});
            } else {
                return AppMessage(msg::UserActivity{});
            }
        },
        event);
}

std::optional<AppMessage> map_window_event(ui::WindowId window, const ui::WindowEvent& event) {
    return std::visit(
        [&](const auto& e) -> std::optional<AppMessage> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ui::WindowResized>) {
                return AppMessage(msg::WindowResized{window, e.size});
            } else if constexpr (std::is_same_v<E, ui::WindowFocused>) {
                return AppMessage(msg::WindowFocusChanged{true});
            } else if constexpr (std::is_same_v<E, ui::WindowUnfocused>) {
                return AppMessage(msg::WindowFocusChanged{false});
            } else if constexpr (std::is_same_v<E, ui::FileDropped>) {
                return AppMessage(msg::FileDropped{e.path, window});
            } else {
                return std::nullopt;
            }
        },
        event);
}

}  // namespace

std::optional<AppMessage> map_runtime_event(const ui::RuntimeEvent& event) {
    if (const auto* input = std::get_if<ui::Event>(&event.event)) return map_input(event.window, *input);
    return map_window_event(event.window, std::get<ui::WindowEvent>(event.event));
}

void ExternalCloseRequest::ring_until_taken() {
    while (!taken.load()) {
        notifier->notify();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SubscriptionInputs subscription_inputs(const AppState& state) {
    return SubscriptionInputs{state.main_window, state.screen_active && !state.close_started_at,
                              state.update_retry_at.has_value(), worker_poll_period(state)};
}

ui::Subscription app_subscription(const AppState& state, std::shared_ptr<ui::Notifier> screen_updates,
                                  std::shared_ptr<ExternalCloseRequest> close_request) {
    return app_subscription(subscription_inputs(state), std::move(screen_updates), std::move(close_request));
}

ui::Subscription app_subscription(const SubscriptionInputs& inputs, std::shared_ptr<ui::Notifier> screen_updates,
                                  std::shared_ptr<ExternalCloseRequest> close_request) {
    std::vector<ui::Subscription> members;
    if (close_request) {
        ui::Subscription member = ui::Subscription::notified(
            close_request->notifier, [close_request, window = inputs.main_window] {
                close_request->taken.store(true);
                return to_ui_message(msg::WindowCloseRequested{window});
            });
        members.push_back(std::move(member));
    }
    if (screen_updates && inputs.screen_updates) {
        members.push_back(ui::Subscription::notified(std::move(screen_updates),
                                                     [] { return to_ui_message(msg::ScreenUpdated{}); }));
    }
    members.push_back(ui::Subscription::every(
        update_check_period, [](ui::Instant) { return to_ui_message(msg::CheckForUpdates{}); }, "update-check"));
    if (inputs.update_retry) {
        members.push_back(ui::Subscription::every(
            update_retry_period, [](ui::Instant) { return to_ui_message(msg::UpdateRetryTick{}); }, "update-retry"));
    }
    members.push_back(ui::Subscription::window_closes(
        [](ui::WindowId window) { return to_ui_message(msg::WindowClosed{window}); }));
    members.push_back(ui::Subscription::close_requests(
        [](ui::WindowId window) { return to_ui_message(msg::WindowCloseRequested{window}); }));
    members.push_back(ui::Subscription::events([](const ui::RuntimeEvent& event) -> std::optional<ui::Message> {
        if (auto message = map_runtime_event(event)) return to_ui_message(std::move(*message));
        return std::nullopt;
    }));
    members.push_back(ui::Subscription::every(
        inputs.poll_period, [](ui::Instant) { return to_ui_message(msg::PollTick{}); }, "poll"));
    return ui::Subscription::batch(std::move(members));
}

}  // namespace yurn
