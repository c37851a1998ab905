#include "application/service_events.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "application/account_domain.hpp"
#include "application/media_request_registry.hpp"
#include "application/ownership.hpp"
#include "application/image_tasks.hpp"
#include "application/pasted_images.hpp"
#include "application/voice_controller.hpp"
#include "application/yurns_domain.hpp"
#include "media/composer_text.hpp"
#include "records/picker_preferences.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

constexpr std::size_t max_recent_media = 24;

// ---- the picked GIF or meme that goes with a message

void record_sent_media(AppState& state, std::string_view body) {
    if (!yurn::record_sent_media(body, state.media_selected, state.media_recent, max_recent_media)) return;
    if (!state.media_preferences_path.empty()) {
        // A failed write is tried again with the next change.
        (void)save_picker_preferences(state.media_preferences_path,
                                      Preferences{state.customer_id, state.media_favorites, state.media_recent,
                                                  state.media_animate});
    }
}

// ---- events applied here

bool names_someone_else(const AppState& state, const std::vector<std::string>& user_ids) {
    if (!state.user) return false;
    return std::any_of(user_ids.begin(), user_ids.end(), [&](const std::string& id) { return id != state.user->id; });
}

void on_voice_roster(AppState& state, VoiceRoster roster) {
    if (!state.selected_yurn || roster.yurn_id != *state.selected_yurn) return;
    const VoiceRoster& old = state.voice_roster;
    if (old.yurn_id == roster.yurn_id) {
        const bool joined_moved = old.joined_count != roster.joined_count;
        const bool left_moved = old.left_count != roster.left_count;
        if (joined_moved || left_moved) {
            const bool connected = voice_status_snapshot(state.voice).connected;
            if (connected && joined_moved && names_someone_else(state, roster.joined_user_ids)) {
                play_join_cue(state.voice);
            }
            if (connected && left_moved && names_someone_else(state, roster.left_user_ids)) {
                play_leave_cue(state.voice);
            }
        }
    }
    state.voice_roster = std::move(roster);
    send_voice_volumes(state);
}

void on_chat_changed(AppState& state, ChatSnapshot snapshot, bool& follow_chat) {
    if (!state.selected_yurn || snapshot.yurn_id != *state.selected_yurn) return;
    if (snapshot.yurn_name) {
        for (Yurn& yurn : state.yurns) {
            if (yurn.id == snapshot.yurn_id) yurn.name = *snapshot.yurn_name;
        }
    }
    if (state.follow_latest && snapshot.messages.size() > state.chat_room.messages.size()) follow_chat = true;
    state.chat_room = std::move(snapshot);
}

void on_message_queued(AppState& state, const MessageQueued& event) {
    if (!state.pending_send || state.pending_send->client_message_id != event.client_message_id) return;
    // An edit made since the send stays in the composer.
    if (message_with_selected_media(state.composer, state.media_selected) == state.pending_send->body) {
        state.composer.clear();
        reset_image_state(state);
    }
    record_sent_media(state, state.pending_send->body);
    state.pending_send.reset();
}

void on_action_failed(AppState& state, ActionFailed event) {
    // Only the failure of the pending send itself ends it; an unrelated failure leaves it waiting.
    if (state.pending_send && event.client_message_id == state.pending_send->client_message_id) {
        state.pending_send.reset();
    }
    state.pending_notice = std::move(event.sentence);
}

bool is_attached(const PastedImages& images, std::string_view image_id) {
    return images.attached && images.attached->id == image_id;
}

void on_image_sent(AppState& state, ImageSent sent) {
    PastedImages& images = state.pasted_images;
    if (sent.generation != images.image_generation) return;
    images.sending = false;
    if (sent.failure) {
        state.pending_notice = std::move(*sent.failure);
    } else {
        if (is_attached(images, sent.image_id)) images.attached.reset();
        if (state.composer == images.caption) state.composer.clear();
        if (state.selected_yurn) send_typing_stopped(state.api_commands, *state.selected_yurn);
    }
    request_missing_images(state);
}

std::optional<ui::Task> on_image_downloaded(AppState& state, const ImageKey& key, std::uint64_t generation,
                                            CachedImage image) {
    PastedImages& images = state.pasted_images;
    std::optional<ui::Task> copy;
    if (generation == images.image_generation && images.pending_copy == key) {
        images.pending_copy.reset();
        if (image.failure) {
            state.pending_notice = *image.failure;
        } else if (image.handle) {
            copy = clipboard_image_task(*image.handle, generation);
        }
    }
    store_image_result(images, generation, key, std::move(image));
    request_missing_images(state);
    return copy;
}

std::optional<ui::Task> on_image_job_result(AppState& state, ImageJobResult result) {
    return std::visit(
        [&](auto& outcome) -> std::optional<ui::Task> {
            using O = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<O, ImageSent>) {
                on_image_sent(state, std::move(outcome));
                return std::nullopt;
            } else if constexpr (std::is_same_v<O, ImageLoaded>) {
                return on_image_downloaded(state, outcome.key, outcome.generation, cached_image(std::move(outcome.image)));
            } else {
                CachedImage failed;
                failed.failure = std::move(outcome.failure);
                return on_image_downloaded(state, outcome.key, outcome.generation, std::move(failed));
            }
        },
        result.outcome);
}

void on_gif_configuration(AppState& state, std::uint64_t id, const MediaReply& reply) {
    if (state.gif_config_request != id) return;
    state.gif_config_request.reset();
    if (reply.status < 200 || reply.status >= 300 || !reply.body.is_object()) return;
    const nlohmann::json& body = reply.body;
    const auto provider = body.find("provider");
    const auto enabled = body.find("enabled");
    const auto key = body.find("app_key");
    if (provider == body.end() || !provider->is_string() || *provider != "klipy") return;
    if (enabled == body.end() || !enabled->is_boolean() || !enabled->get<bool>()) return;
    if (key == body.end() || !key->is_string() || key->get_ref<const std::string&>().empty()) return;
    state.klipy_key = key->get<std::string>();
    state.media_key_from_service = true;
}

}  // namespace

void on_media_api_response(AppState& state, std::uint64_t id, MediaReply reply) {
    switch (media_reply_route(id)) {
        case MediaReplyRoute::Application:
            on_gif_configuration(state, id, reply);
            return;
        case MediaReplyRoute::Voice: {
            // Also once the handle is closed: the session's leave requests answer while it shuts
            // down. The session drops an answer whose generation is no longer current.
            if (!state.voice.shared) return;
            const std::optional<std::uint64_t> generation = take_voice_request_generation(*state.voice.shared, id);
            if (!generation) return;  // nobody asked, or it was answered already
            (void)state.voice.commands.try_send(voice_command::MediaReply{std::move(reply), *generation});
            return;
        }
        case MediaReplyRoute::Screen:
            complete_media_request(state.screen.requests, id, std::move(reply));
            return;
        case MediaReplyRoute::ServerTest:
            complete_media_request(state.server_test.requests, id, std::move(reply));
            return;
    }
}

std::optional<ui::Task> apply_api_event(AppState& state, ApiEvent event, bool& follow_chat, Instant now) {
    state.checking_session = false;
    return std::visit(
        [&](auto& e) -> std::optional<ui::Task> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ImageJobResult>) {
                return on_image_job_result(state, std::move(e));
            } else if constexpr (std::is_same_v<E, YurnDeleted>) {
                ui::Task task = on_yurn_deleted(state, e, now);
                if (task.actions().empty()) return std::nullopt;
                return task;
            } else if constexpr (std::is_same_v<E, ShareCodeLoaded>) {
                on_share_code_loaded(state, e);
            } else if constexpr (std::is_same_v<E, MediaReplied>) {
                on_media_api_response(state, e.reply_id, MediaReply{e.reply_id, e.status, std::move(e.body)});
            } else if constexpr (std::is_same_v<E, VoiceRosterChanged>) {
                on_voice_roster(state, std::move(e.roster));
            } else if constexpr (std::is_same_v<E, PresenceChanged>) {
                state.presence = std::move(e.yurns);
            } else if constexpr (std::is_same_v<E, InvitationCreated>) {
                on_invitation_created(state, e);
            } else if constexpr (std::is_same_v<E, YurnActionFailed>) {
                on_yurn_action_failed(state, e);
            } else if constexpr (std::is_same_v<E, InvitationsLoaded>) {
                on_invitations_loaded(state, e);
            } else if constexpr (std::is_same_v<E, BansLoaded>) {
                on_bans_loaded(state, e);
            } else if constexpr (std::is_same_v<E, YurnActionDone>) {
                on_yurn_action_done(state, e);
            } else if constexpr (std::is_same_v<E, YurnNameChanged>) {
                on_yurn_renamed(state, e);
            } else if constexpr (std::is_same_v<E, YurnJoined>) {
                on_yurn_joined(state, e);
            } else if constexpr (std::is_same_v<E, SignedOut>) {
                on_signed_out(state, std::move(e.sentence));
            } else if constexpr (std::is_same_v<E, SignInOpened>) {
                on_browser_opened(state);
            } else if constexpr (std::is_same_v<E, SessionUnconfirmed>) {
                on_signed_out(state, std::move(e.sentence));
            } else if constexpr (std::is_same_v<E, SignedIn>) {
                on_signed_in(state, std::move(e.user), std::move(e.yurns), std::move(e.persistence_notice));
            } else if constexpr (std::is_same_v<E, ChatChanged>) {
                on_chat_changed(state, std::move(e.snapshot), follow_chat);
            } else if constexpr (std::is_same_v<E, MessageQueued>) {
                on_message_queued(state, e);
            } else if constexpr (std::is_same_v<E, ActionFailed>) {
                on_action_failed(state, std::move(e));
            } else {
                static_assert(!sizeof(E), "event without a handler");
            }
            return std::nullopt;
        },
        event);
}

}  // namespace yurn
