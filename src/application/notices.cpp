#include "application/notices.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "application/app_state.hpp"
#include "util/unicode.hpp"

namespace yurn {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return lower;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// Words of a shared-audio status that report something the user has to deal with.
constexpr std::array<std::string_view, 7> shared_audio_problem_words = {
    "could not", "failed", "stopped", "changed", "needs", "unavailable", "not supported",
};

constexpr std::string_view no_input_hint = "No input detected yet. Speak to test, or check your audio preset.";
constexpr std::string_view update_detail =
    "Update downloads and verifies the package, then installs and restarts Yurn through its normal media cleanup.";

void remove_source(Notices& notices, std::string_view source) {
    std::erase_if(notices.list, [&](const Notice& notice) { return notice.source == source; });
}

// The notice just posted, unless the limit dropped it straight away.
Notice* newest_if(Notices& notices, std::uint64_t id) {
    if (notices.list.empty() || notices.list.back().id != id) return nullptr;
    return &notices.list.back();
}

void post_pending(Notices& notices, std::string& pending, std::string_view source, NoticeTime now) {
    if (pending.empty()) return;
    std::string text = std::exchange(pending, std::string());
    const bool sticky = status_is_problem(text);
    push_notice(notices, source, std::move(text), std::string(), sticky, now);
}

std::string chat_notice_text(const AppState& state, std::string_view trimmed) {
    if (trimmed.empty() || trimmed == "Live chat connected" || trimmed.starts_with("Connecting") ||
        trimmed.starts_with("Reconnecting") || !state.selected_yurn) {
        return {};
    }
    return std::string(trimmed);
}

}  // namespace

void push_notice(Notices& notices, std::string_view source, std::string text, std::string detail, bool sticky,
                 NoticeTime now) {
    remove_source(notices, source);
    const bool full = notices.list.size() >= max_notices;
    Notice notice;
    notice.text = std::move(text);
    notice.detail = std::move(detail);
    if (!sticky) notice.expires_at = now + notice_lifetime;
    notice.source = source;
    notice.id = ++notices.next_id;
    notice.sticky = sticky;
    notices.list.push_back(std::move(notice));
    if (full) {
        auto oldest_unpinned =
            std::find_if(notices.list.begin(), notices.list.end(), [](const Notice& n) { return !n.pinned; });
        // The new notice is never pinned, so there always is one.
        notices.list.erase(oldest_unpinned);
    }
}

void set_status_notice(Notices& notices, std::string_view source, std::string text, std::string detail, bool sticky,
                       NoticeTime now) {
    auto last = notices.last_text.find(source);
    if (last != notices.last_text.end() && last->second == text) return;
    if (last == notices.last_text.end()) {
        notices.last_text.emplace(std::string(source), text);
    } else {
        last->second = text;
    }
    if (text.empty()) {
        remove_source(notices, source);
    } else {
        push_notice(notices, source, std::move(text), std::move(detail), sticky, now);
    }
}

void dismiss_notice(Notices& notices, std::uint64_t id) {
    std::erase_if(notices.list, [&](const Notice& notice) { return notice.id == id && !notice.pinned; });
}

void reset_notices(Notices& notices) { notices = Notices{}; }

void compose_notice(AppState& state, NoticeTime now) {
    Notices& notices = state.notices;
    std::erase_if(notices.list, [&](const Notice& notice) { return notice.expires_at && *notice.expires_at <= now; });

    update_available_notice(state, now);

    // Save failures of the settings file reach the user the same way as the handlers' texts.
    post_pending(notices, state.settings.status_text, notice_source::yurn, now);
    post_pending(notices, state.pending_notice, notice_source::yurn, now);
    post_pending(notices, state.pending_screen_notice, notice_source::screen, now);

    const std::string& shared_audio = state.screen_status.shared_audio_status;
    if (contains_any(ascii_lowercase(shared_audio), shared_audio_problem_words)) {
        set_status_notice(notices, notice_source::shared_audio, shared_audio, std::string(), true, now);
    } else {
        set_status_notice(notices, notice_source::shared_audio, std::string(), std::string(), false, now);
    }

    const bool voice_problem = status_is_problem(state.voice_status.status);
    std::string voice_text = voice_problem                           ? state.voice_status.status
                             : state.voice_status.no_input_detected ? std::string(no_input_hint)
                                                                    : std::string();
    // Without a text the notice goes and its detail is never read, so the voice diagnostics (about
    // a kilobyte, on every tick) are joined only for a notice that can show them.
    std::string voice_detail =
        voice_text.empty() ? std::string() : state.voice_status.diagnostics + "\n" + state.voice_diagnostics;
    set_status_notice(notices, notice_source::voice, std::move(voice_text), std::move(voice_detail), voice_problem,
                      now);

    set_status_notice(notices, notice_source::audio, state.audio_checks.error, std::string(), true, now);

    const bool test_problem = status_is_problem(state.server_test_status.text);
    set_status_notice(notices, notice_source::server_audio_test,
                      test_problem ? state.server_test_status.text : std::string(), std::string(), test_problem,
                      now);

    const std::string trimmed = trim_unicode_whitespace(state.chat_room.status);
    const bool chat_sticky = !std::string_view(trimmed).starts_with("Disconnected");
    set_status_notice(notices, notice_source::chat, chat_notice_text(state, trimmed), std::string(), chat_sticky, now);
}

void update_notice(AppState& state, bool sticky, NoticeTime now) {
    Notices& notices = state.notices;
    push_notice(notices, notice_source::update, state.update_status, std::string(update_detail), sticky, now);
    if (sticky) return;
    if (Notice* notice = newest_if(notices, notices.next_id)) {
        if (state.update_busy) {
            notice->expires_at.reset();
            notice->pinned = true;
        } else {
            notice->expires_at = now + update_notice_lifetime;
        }
    }
}

void update_available_notice(AppState& state, NoticeTime now) {
    if (!state.user || state.update_busy || state.staged_update || !state.offered_release) return;
    const std::string& version = state.offered_release->version;
    if (state.announced_update_version == version) return;
    Notices& notices = state.notices;
    push_notice(notices, notice_source::update, "Yurn " + version + " is available. Updating will restart Yurn.",
                "Click Update to download, verify, install and restart Yurn.", false, now);
    if (Notice* notice = newest_if(notices, notices.next_id)) notice->expires_at = now + update_notice_lifetime;
    state.announced_update_version = version;
}

}  // namespace yurn
