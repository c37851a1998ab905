#include "application/chat_domain.hpp"

#include <algorithm>
#include <ctime>
#include <utility>
#include <variant>

#include "application/domains.hpp"
#include "application/yurns_domain.hpp"
#include "media/composer_text.hpp"
#include "media/link_preview.hpp"
#include "media/links.hpp"
#include "shell/settings_file.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace yurn {
namespace {

// A worker that has ended takes nothing; the command is dropped without a word.
bool send(AppState& state, ApiCommand command) {
    return state.api_commands.try_send(std::move(command)) == TrySend::Sent;
}

void send_image(AppState& state) {
    PastedImages& images = state.pasted_images;
    if (images.sending || !state.user || state.pending_send || !state.selected_yurn) return;
    if (utf16_length(state.composer) > max_caption_units) {
        state.pending_notice = std::string(caption_too_long_text);
        return;
    }
    images.caption = state.composer;
    const AttachedImage& attached = *images.attached;
    images.sending = send(state, ImageJob{ImageSend{attached.id, attached.image, *state.selected_yurn, images.caption,
                                                    images.image_generation}});
}

void send_text(AppState& state) {
    if (!state.selected_yurn || state.pending_send) return;
    std::string body = message_with_selected_media(state.composer, state.media_selected);
    if (!sendable_text(body)) return;
    PendingSend pending{uuid_v4(), std::move(body)};
    (void)send(state, Typing{*state.selected_yurn, false});
    // Pending only when the worker took it: a send nobody will answer must not block the next.
    if (send(state, SendChatMessage{*state.selected_yurn, pending.body, pending.client_message_id}))
        state.pending_send = std::move(pending);
}

void store_local(AppState& state, const UpdateContext& context) {
    std::string body = trim_unicode_whitespace(state.composer);
    if (body.empty()) return;
    auto& chats = state.settings.settings.chats;
    // A settings value without the local rooms gets them, so the message is never dropped.
    if (chats.size() < chat_room_count) chats.resize(chat_room_count);
    chats[local_room_index].push_back(Chat{std::string(local_author), std::move(body), local_rfc3339(context.clock->unix_ms())});
    state.composer.clear();
    save_settings(state.settings);
}

}  // namespace

bool sendable_text(std::string_view body) {
    return !body.empty() && scalar_count(body) <= max_message_chars;
}

std::string local_rfc3339(std::int64_t unix_ms) {
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000 - (unix_ms % 1000 < 0 ? 1 : 0));
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return "1970-01-01T00:00:00Z";
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return "1970-01-01T00:00:00Z";
    std::string out(text);
    // strftime writes +hhmm; RFC 3339 wants +hh:mm.
    if (out.size() >= 5) out.insert(out.size() - 2, ":");
    return out;
}

std::optional<std::string> openable_link(std::string_view text) {
    const std::vector<DetectedLink> links = find_links(text);
    if (links.empty() || links.front().url != text) return std::nullopt;
    return std::string(text);
}

std::vector<std::string> chat_preview_keys(const AppState& state) {
    return PreviewKeys{}.of(state.chat_room.messages);
}

ui::Task link_preview_task(std::string key, std::uint64_t generation) {
    return ui::Task::perform([key = std::move(key), generation]() -> ui::Message {
        std::optional<LinkPreview> preview;
        if (Result<HttpClient> client = HttpClient::make()) preview = fetch_link_preview(*client, LinkPreviewEndpoints{}, key);
        return ui::Message::of(AppMessage{msg::LinkPreviewLoaded{std::move(preview), key, generation}});
    });
}

ui::Task fetch_wanted_link_previews(AppState& state) {
    if (!state.user) return ui::Task::none();
    const std::vector<std::string>& wanted = state.preview_keys.of(state.chat_room.messages);
    std::erase_if(state.link_previews, [&](const auto& entry) {
        return std::find(wanted.begin(), wanted.end(), entry.first) == wanted.end();
    });
    std::vector<ui::Task> tasks;
    for (const std::string& key : wanted) {
        if (state.link_previews_in_flight.size() >= max_link_previews_in_flight ||
            state.link_previews.size() + state.link_previews_in_flight.size() >= max_preview_keys)
            break;
        if (state.link_previews.contains(key) || state.link_previews_in_flight.contains(key)) continue;
        state.link_previews_in_flight.insert(key);
        tasks.push_back(link_preview_task(key, state.link_preview_generation));
    }
    return ui::Task::batch(std::move(tasks));
}

ui::Task update_chat(AppState& state, AppMessage message, const UpdateContext& context) {
    auto own = take_domain_message<AppDomain::Chat>(std::move(message));
    const auto recompose = [&] {
        compose_notice(state, context.now());
        return ui::Task::none();
    };
    return std::visit(
        [&]<class M>(M& m) -> ui::Task {
            if constexpr (std::is_same_v<M, msg::ComposerChanged>) {
                if (state.selected_yurn) {
                    (void)send(state, Typing{*state.selected_yurn, !trim_unicode_whitespace(m.text).empty()});
                }
                state.composer = std::move(m.text);
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::SendComposer>) {
                if (state.pasted_images.attached) {
                    send_image(state);
                    if (!state.pending_notice.empty()) return recompose();
                    return ui::Task::none();
                }
                if (state.user) {
                    send_text(state);
                    return ui::Task::none();
                }
                store_local(state, context);
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::ChatScrolled>) {
                state.follow_latest = m.near_latest;
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::JumpToLatest>) {
                state.follow_latest = true;
                return chat_history_to_end_task();
            } else if constexpr (std::is_same_v<M, msg::LoadOlderMessages>) {
                state.follow_latest = false;
                (void)send(state, LoadOlderMessages{});
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::ReconnectChat>) {
                (void)send(state, RetryOutbox{});
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::RemoveFromOutbox>) {
                (void)send(state, DiscardOutboxEntry{std::move(m.client_message_id)});
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::OpenLink>) {
                std::optional<std::string> url = openable_link(m.url);
                if (!url) return ui::Task::done(ui::Message::of(AppMessage{msg::LinkOpenResult{std::string(browser_failed_text)}}));
                return ui::Task::open_url(std::move(*url), [](Status status) -> ui::Message {
                    return ui::Message::of(
                        AppMessage{msg::LinkOpenResult{status ? std::string() : std::string(browser_failed_text)}});
                });
            } else if constexpr (std::is_same_v<M, msg::LinkPreviewLoaded>) {
                if (m.generation != state.link_preview_generation) return recompose();
                state.link_previews_in_flight.erase(m.key);
                const std::vector<std::string>& wanted = state.preview_keys.of(state.chat_room.messages);
                if (std::find(wanted.begin(), wanted.end(), m.key) == wanted.end()) return ui::Task::none();
                state.link_previews[m.key] = std::move(m.preview);
                if (state.follow_latest) return chat_history_to_end_task();
                return recompose();
            } else {
                static_assert(!sizeof(M), "chat variant without a handler");
            }
        },
        own);
}

}  // namespace yurn
