#include "application/spotify_domain.hpp"

#include <utility>

#include "application/domains.hpp"
#include "application/interaction_domain.hpp"
#include "application/job_task.hpp"
#include "application/notices.hpp"
#include "application/router.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

ui::Task start_request(AppState& state, bool disconnect, Instant now) {
    if (state.spotify_busy || !state.user) return ui::Task::none();
    if (!disconnect && (!state.selected_yurn || state.pending_send || state.pasted_images.sending)) return ui::Task::none();
    Result<std::string> client_id = spotify_client_id();
    if (!client_id) {
        push_notice(state.notices, notice_source::spotify, std::string(spotify_not_configured_text), "", true, now);
        return ui::Task::none();
    }
    const std::string key = spotify_credential_key(state.service_origin, state.user->id);
    state.spotify_busy = true;
    const std::uint64_t generation = state.pasted_images.image_generation;
    auto runner = state.spotify_runner;
    if (!runner) {
        runner = [](const std::string& id, const std::string& k, bool d) { return run_spotify_request(id, k, d); };
    }
    std::function<std::optional<SpotifyAnswer>()> body = [runner, id = *client_id, key, disconnect] {
        return std::optional<SpotifyAnswer>(runner(id, key, disconnect));
    };
    return job_task<SpotifyAnswer>(
        std::move(body),
        [generation, disconnect](SpotifyAnswer answer) {
            return ui::Message::of(AppMessage{msg::SpotifyFinished{answer.failed, std::move(answer.text), generation, disconnect}});
        },
        SpotifyAnswer{true, std::string(spotify_stopped_text)});
}

ui::Task finish(AppState& state, msg::SpotifyFinished finished, Instant now) {
    state.spotify_busy = false;
    if (finished.generation != state.pasted_images.image_generation || !state.user) return ui::Task::none();
    if (finished.failed) {
        push_notice(state.notices, notice_source::spotify, std::move(finished.text), "", true, now);
        return ui::Task::none();
    }
    if (finished.disconnect) {
        push_notice(state.notices, notice_source::spotify, std::move(finished.text), "", false, now);
        return ui::Task::none();
    }
    if (!state.selected_yurn) return ui::Task::none();
    if (state.pending_send || state.pasted_images.sending) {
        push_notice(state.notices, notice_source::spotify, std::string(finish_sending_text), "", false, now);
        return ui::Task::none();
    }
    std::optional<std::string> text = composer_with_song(state.composer, finished.text);
    if (!text) {
        push_notice(state.notices, notice_source::spotify, std::string(song_too_long_text), "", true, now);
        return ui::Task::none();
    }
    state.composer = std::move(*text);
    return ui::Task::focus(std::string(composer_input_id));
}

}  // namespace

std::optional<std::string> composer_with_song(std::string_view composer, std::string_view link) {
    if (composer.find(link) != std::string_view::npos) return std::string(composer);
    if (scalar_count(composer) + scalar_count(link) >= max_composer_with_song_chars) return std::nullopt;
    std::string text(composer);
    // With a letter in front nothing is trimmed at the start: a shorter result ended in white space.
    const std::string probe = "x" + text;
    const bool ends_in_space = trim_unicode_whitespace(probe).size() != probe.size();
    if (!text.empty() && !ends_in_space) text += ' ';
    text += link;
    return text;
}

ui::Task update_spotify(AppState& state, AppMessage message, const UpdateContext& context) {
    const Instant now = context.now();
    return std::visit(
        [&](auto&& m) -> ui::Task {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, msg::ShareSong>) {
                return start_request(state, false, now);
            } else if constexpr (std::is_same_v<T, msg::DisconnectSpotify>) {
                return start_request(state, true, now);
            } else {
                return finish(state, std::move(m), now);
            }
        },
        take_domain_message<AppDomain::Spotify>(std::move(message)));
}

}  // namespace yurn
