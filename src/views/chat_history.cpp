#include "views/chat_history.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "application/app_message.hpp"
#include "media/links.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "views/chat_pictures.hpp"
#include "toolkit/image.hpp"
#include "toolkit/lazy.hpp"
#include "toolkit/rich_text.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/virtual_column.hpp"
#include "toolkit/visibility_sensor.hpp"
#include "toolkit/widgets.hpp"
#include "util/unicode.hpp"
#include "views/chat_states.hpp"
#include "views/notice_banner.hpp"
#include "views/screen_stage.hpp"

namespace yurn {
namespace {

constexpr std::array<std::string_view, 12> month_names = {"January", "February", "March",     "April",
                                                            "May",     "June",     "July",      "August",
                                                            "September", "October", "November", "December"};

// b - a without overflow; none when it does not fit.
std::optional<std::int64_t> difference(std::int64_t b, std::int64_t a) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(b, a, &out)) return std::nullopt;
    return out;
}

std::string author_name(const ChatSnapshot& chat, const std::string& user_id) {
    for (const Member& member : chat.members)
        if (member.id == user_id) return member.name;
    return std::string(former_member);
}

ui::Element muted(std::string text, float size) {
    return ui::text(std::move(text)).size(size).line_height(1.3F).color(theme_colour("text.muted"));
}

ui::Element day_divider(const std::string& label) {
    return ui::row({date_divider_rule(), muted(label, 11), date_divider_rule()})
        .spacing(16)
        .align_y(ui::Alignment::Center)
        .width(ui::Length::fill());
}

ui::Element group_element(const AppState& state, const MessageGroup& group) {
    const ChatSnapshot& chat = state.chat_room;
    const Message& first = chat.messages[group.first];
    const std::string name = author_name(chat, first.user_id);
    const bool own = state.user && state.user->id == first.user_id;
    const ui::Color tint = avatar_colour(name);
    auto header = ui::row({ui::text(own ? std::string("You") : name)
                               .size(13)
                               .line_height(1.3F)
                               .font("Noto Sans", ui::FontWeight::Medium),
                           muted(group.labels.time, 11)})
                      .spacing(10)
                      .align_y(ui::Alignment::Center);
    std::vector<ui::Element> bodies;
    for (std::size_t i = group.first; i < group.end; ++i)
        bodies.push_back(message_body(state, chat.messages[i].body, own, chat.messages[i].id, tint));
    auto column = ui::column({std::move(header), ui::column(std::move(bodies)).spacing(6).width(ui::Length::fill())})
                      .spacing(8)
                      .width(ui::Length::fill());
    return ui::row({avatar(name, 30), std::move(column)}).spacing(12);
}

ui::Element outbox_entry(const AppState& state, const QueuedMessage& entry) {
    const std::string name = state.user ? state.user->name : std::string("You");
    std::vector<ui::Element> column;
    column.push_back(muted("You \u00b7 " + (entry.error ? *entry.error : std::string("queued")), 11));
    const std::optional<std::string_view> signed_in =
        state.user ? std::optional<std::string_view>(state.user->name) : std::nullopt;
    column.push_back(ui::container(ui::text(entry.body).size(13).line_height(1.3F))
                         .padding(ui::Padding{10, 14, 10, 14})
                         .style(own_bubble_style(signed_in)));
    if (entry.error) column.push_back(text_button("Remove from outbox", AppMessage{msg::RemoveFromOutbox{entry.id}}, 160));
    return ui::row({avatar(name, 30), ui::column(std::move(column)).spacing(8)}).spacing(12);
}

void mix(std::uint64_t& hash, std::uint64_t value) {
    hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
}
void mix(std::uint64_t& hash, std::string_view text) { mix(hash, std::hash<std::string_view>{}(text)); }

// What every message body may draw besides its own text: the link previews known so far.
std::uint64_t previews_revision(const AppState& state) {
    std::uint64_t hash = 7;
    for (const auto& [key, preview] : state.link_previews) {
        mix(hash, key);
        mix(hash, preview ? preview->title + "\n" + preview->author_name : std::string("\x02"));
    }
    for (const std::string& key : state.link_previews_in_flight) mix(hash, key);
    mix(hash, state.media_preview_generation);
    mix(hash, chat_pictures_revision(state));
    for (const auto& [url, entry] : state.media_previews) {
        mix(hash, url);
        if (const auto* failure = std::get_if<std::string>(&entry)) {
            mix(hash, *failure);
        } else {
            const MediaPreview& preview = std::get<MediaPreview>(entry);
            mix(hash, preview.frames.size());
            mix(hash, preview.total_bytes);
        }
    }
    return hash;
}

// The frame that each animated preview on show has reached, by the id of the message holding it
// (preview keys read "chat-<id>-<url>"): a row is built again when one of its previews moves on.
std::map<std::uint64_t, std::uint64_t> animation_phases(const AppState& state) {
    std::map<std::uint64_t, std::uint64_t> phases;
    constexpr std::string_view prefix = "chat-";
    for (const auto& [key, url] : state.media_preview_urls) {
        if (!std::string_view(key).starts_with(prefix)) continue;
        const auto found = state.media_previews.find(url);
        if (found == state.media_previews.end()) continue;
        const auto* preview = std::get_if<MediaPreview>(&found->second);
        if (preview == nullptr || preview->frames.size() < 2) continue;
        const std::string_view digits = std::string_view(key).substr(prefix.size());
        std::uint64_t id = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        if (error != std::errc{} || end == digits.data() + digits.size() || *end != '-') continue;
        std::uint64_t& phase = phases[id];
        mix(phase, url);
        mix(phase, static_cast<std::uint64_t>(shown_frame(state, *preview) - preview->frames.data()));
    }
    return phases;
}

// The history's rows: "Load older messages", one per author group (with the day divider above it
// where the date changes), one per outbox entry. Only the rows in view are built and laid out.
struct HistoryRows {
    std::vector<MessageGroup> groups;
    std::vector<bool> divided;  // per group: a day divider above it
    bool older = false;
};

ui::Element history_rows(const AppState& state) {
    const ChatSnapshot& chat = state.chat_room;
    auto rows = std::make_shared<HistoryRows>();
    rows->older = chat.has_older;
    rows->groups = group_messages(chat.messages);
    rows->divided.resize(rows->groups.size());
    std::vector<ui::VirtualItem> items;
    items.reserve(rows->groups.size() + chat.queued.size() + 1);
    if (rows->older) items.push_back({"older", 1});
    const std::uint64_t shared = previews_revision(state);
    const std::map<std::uint64_t, std::uint64_t> phases = animation_phases(state);
    std::uint64_t own = 3;
    mix(own, state.user ? state.user->id + "\n" + state.user->name : std::string());
    const std::string* last_label = nullptr;
    for (std::size_t g = 0; g < rows->groups.size(); ++g) {
        const MessageGroup& group = rows->groups[g];
        rows->divided[g] = !last_label || *last_label != group.labels.date;
        last_label = &group.labels.date;
        std::uint64_t hash = shared;
        mix(hash, own);
        mix(hash, rows->divided[g] ? group.labels.date : std::string_view("\x03"));
        mix(hash, group.labels.time);
        mix(hash, author_name(chat, chat.messages[group.first].user_id));
        for (std::size_t i = group.first; i < group.end; ++i) {
            const Message& m = chat.messages[i];
            mix(hash, m.id);
            mix(hash, static_cast<std::uint64_t>(m.created_at));
            mix(hash, m.user_id);
            mix(hash, m.body);
            if (!phases.empty()) {
                if (const auto phase = phases.find(m.id); phase != phases.end()) mix(hash, phase->second);
            }
        }
        std::string key = "g";
        key += std::to_string(chat.messages[group.first].id);
        items.push_back({std::move(key), hash});
    }
    for (const QueuedMessage& entry : chat.queued) {
        std::uint64_t hash = own;
        mix(hash, entry.body);
        mix(hash, entry.error ? *entry.error : std::string_view("\x01"));
        std::string key = "q";
        key += entry.id;
        items.push_back({std::move(key), hash});
    }
    const std::size_t group_start = rows->older ? 1 : 0;
    return ui::virtual_column(std::move(items), [&state, rows, group_start](std::size_t i) -> ui::Element {
               const ChatSnapshot& chat = state.chat_room;
               if (rows->older && i == 0)
                   return text_button("Load older messages", AppMessage{msg::LoadOlderMessages{}}, 170);
               const std::size_t g = i - group_start;
               if (g < rows->groups.size()) {
                   ui::Element group = group_element(state, rows->groups[g]);
                   if (!rows->divided[g]) return group;
                   return ui::column({day_divider(rows->groups[g].labels.date), std::move(group)})
                       .spacing(20)
                       .width(ui::Length::fill());
               }
               return outbox_entry(state, chat.queued[g - rows->groups.size()]);
           })
        .spacing(20)
        .estimated_height(64);
}

ui::Element history_element(const AppState& state) {
    if (state.chat_room.messages.empty() && state.chat_room.queued.empty()) return chat_empty_state(state);
    // Built again only when what it draws changes, so typing costs no history work; within it
    // only the rows in view are built and laid out.
    auto content = ui::lazy(history_revision(state), [&state] {
        return ui::scrollable(history_rows(state))
            .id("chat-history")
            .width(ui::Length::fill())
            .height(ui::Length::fill())
            .vertical(ui::Scrollbar().width(4).scroller_width(4).margin(0).spacing(10).anchor_end())
            .on_scroll([](const ui::Viewport& viewport) {
                return AppMessage{msg::ChatScrolled{near_newest_end(viewport.offset.y, viewport.range().height)}};
            })
            .style(chat_scrollbar_style(state.follow_latest));
    });
    return ui::Element(std::move(content));
}

std::string typing_text(const ChatSnapshot& chat) {
    std::string text;
    for (const Member& member : chat.typing_users) {
        if (!text.empty()) text += "   ";
        text += member.name + " \u2026";
    }
    return text;
}

ui::Element jump_button() { return text_button("Jump to Current \u2193", AppMessage{msg::JumpToLatest{}}, 164); }

}  // namespace

TimeLabels local_time_labels(std::int64_t unix_ms) {
    const std::int64_t seconds = unix_ms / 1000 - (unix_ms % 1000 < 0 ? 1 : 0);
    if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max())
        return {};
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return {};
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    if (local.tm_mon < 0 || local.tm_mon > 11 || year < 0 || year > 9999) return {};
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", local.tm_hour, local.tm_min);
    return {std::to_string(local.tm_mday) + " " + std::string(month_names[static_cast<std::size_t>(local.tm_mon)]) +
                " " + std::to_string(year),
            time, true};
}

std::vector<MessageGroup> group_messages(const std::vector<Message>& messages) {
    std::vector<MessageGroup> groups;
    std::size_t i = 0;
    while (i < messages.size()) {
        MessageGroup group{i, i + 1, local_time_labels(messages[i].created_at)};
        if (group.labels.valid) {
            while (group.end < messages.size()) {
                const Message& next = messages[group.end];
                if (next.user_id != messages[i].user_id) break;
                // An overflowing difference lies outside the window.
                const std::optional<std::int64_t> since_first = difference(next.created_at, messages[i].created_at);
                if (!since_first || *since_first < 0 || *since_first >= group_window_ms) break;
                if (next.created_at < messages[group.end - 1].created_at) break;
                if (local_time_labels(next.created_at).date != group.labels.date) break;
                ++group.end;
            }
        }
        i = group.end;
        groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<BodyPiece> body_pieces(std::string_view body) {
    std::string shown;
    std::size_t begin = 0;
    bool first = true;
    while (begin <= body.size()) {
        std::size_t end = body.find('\n', begin);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(begin, end - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string trimmed = trim_unicode_whitespace(line);
        if (!is_klipy_media_url(trimmed) && !parse_yurn_image_reference(line)) {
            if (!first) shown += '\n';
            shown += line;
            first = false;
        }
        begin = end + 1;
    }
    std::vector<BodyPiece> pieces;
    for (std::string_view word : split_words_keeping_space(shown)) {
        std::optional<DetectedLink> link = detect_link(word);
        if (!link) {
            pieces.push_back({std::string(word), std::nullopt});
            continue;
        }
        if (link->start > 0) pieces.push_back({std::string(word.substr(0, link->start)), std::nullopt});
        pieces.push_back({link->host + " \u2026", link->url});
        if (link->end < word.size()) pieces.push_back({std::string(word.substr(link->end)), std::nullopt});
    }
    return pieces;
}

bool near_newest_end(float offset_from_end, float range) {
    const float limited = std::max(0.0F, std::min(offset_from_end, std::max(range, 0.0F)));
    return limited <= near_end_distance;
}

std::uint64_t history_revision(const AppState& state) {
    const ChatSnapshot& chat = state.chat_room;
    std::uint64_t hash = chat.messages.size();
    for (const Message& m : chat.messages) {
        mix(hash, m.id);
        mix(hash, static_cast<std::uint64_t>(m.created_at));
        mix(hash, m.user_id);
        mix(hash, m.body);
    }
    for (const Member& member : chat.members) {
        mix(hash, member.id);
        mix(hash, member.name);
    }
    for (const QueuedMessage& q : chat.queued) {
        mix(hash, q.id);
        mix(hash, q.body);
        mix(hash, q.error ? *q.error : std::string_view("\x01"));
    }
    mix(hash, chat.has_older ? 1 : 2);
    mix(hash, state.user ? state.user->id + "\n" + state.user->name : std::string());
    mix(hash, previews_revision(state));
    for (const auto& [id, phase] : animation_phases(state)) {
        mix(hash, id);
        mix(hash, phase);
    }
    mix(hash, state.follow_latest ? 4 : 5);
    return hash;
}

std::optional<CardLabels> card_labels(const DetectedLink& link) {
    if (link.youtube_id) return CardLabels{"YouTube", "Open video on YouTube", "youtu.be/" + *link.youtube_id};
    if (link.steam_app)
        return CardLabels{"Steam", "View game on Steam", "store.steampowered.com/app/" + *link.steam_app};
    if (link.spotify_track)
        return CardLabels{"Spotify", "Open song in Spotify", "open.spotify.com/track/" + *link.spotify_track};
    return std::nullopt;
}

bool shows_bubble(std::string_view body) {
    const std::vector<BodyPiece> pieces = body_pieces(body);
    std::string text;
    for (const BodyPiece& piece : pieces) text += piece.text;
    if (trim_unicode_whitespace(text).empty()) return false;
    const std::vector<DetectedLink> links = find_links(body);
    auto carded = [&](const std::string& url) {
        return std::any_of(links.begin(), links.end(),
                           [&](const DetectedLink& l) { return l.url == url && link_preview_key(l).has_value(); });
    };
    bool any_link = false;
    for (const BodyPiece& piece : pieces) {
        if (piece.url) {
            any_link = true;
            if (!carded(*piece.url)) return true;
        } else if (!trim_unicode_whitespace(piece.text).empty()) {
            return true;
        }
    }
    return !any_link;
}

const MediaPreview::Frame* shown_frame(const AppState& state, const MediaPreview& preview) {
    if (preview.frames.empty()) return nullptr;
    const auto total = preview.total_time.count();
    if (!state.media_animate || !state.window_focused || preview.frames.size() < 2 || total <= 0) {
        return &preview.frames.front();
    }
    // A clock that reads before the arrival counts as its start.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(state.media_now - preview.loaded_at).count();
    const auto at = since > 0 ? since % total : 0;
    for (const MediaPreview::Frame& frame : preview.frames) {
        if (frame.display_time.count() > at) return &frame;
    }
    return &preview.frames.back();
}

ui::Element preview_placeholder(const AppState& state, const std::string& url, float width, float height,
                                const std::string& key) {
    auto boxed = [&](ui::Text label) {
        return ui::Element(ui::container(ui::Element(std::move(label))).width(width).height(height).center());
    };
    ui::Element content =
        boxed(ui::text("Loading preview\u2026").size(11).line_height(1.3F).color(theme_colour("text.muted")));
    if (auto found = state.media_previews.find(url); found != state.media_previews.end()) {
        if (const auto* failure = std::get_if<std::string>(&found->second)) {
            content = boxed(ui::text(*failure).size(11).line_height(1.3F));
        } else {
            const MediaPreview& preview = std::get<MediaPreview>(found->second);
            if (const MediaPreview::Frame* frame = shown_frame(state, preview)) {
                std::optional<ui::ImageHandle> image = frame->image;
                if (!image) {
                    if (auto made = ui::ImageHandle::from_rgba(frame->width, frame->height, frame->rgba)) image = *made;
                }
                if (image) content = preview_frame(std::move(*image), width, height);
            }
        }
    }
    const std::uint64_t generation = state.media_preview_generation;
    return ui::visibility_sensor(std::move(content))
        .id(std::to_string(generation))
        .on_show(AppMessage{msg::MediaPreviewWanted{key, url, generation, 1}})
        .on_hide(AppMessage{msg::MediaPreviewWanted{key, url, generation, 0}});
}

namespace {

ui::Element preview_card(const AppState& state, const DetectedLink& link, const CardLabels& labels,
                         const std::string& key) {
    const ui::Color ink = theme_colour("link.ink");
    std::vector<ui::Element> column;
    column.push_back(ui::row({ui::text("\u2197").size(14).line_height(1.3F).color(ink),
                              ui::text(std::string(labels.service)).size(11).line_height(1.3F).color(ink)})
                         .spacing(8)
                         .align_y(ui::Alignment::Center));
    const auto found = state.link_previews.find(key);
    if (found != state.link_previews.end() && found->second) {
        const LinkPreview& preview = *found->second;
        if (!preview.thumbnail.empty()) {
            auto image = ui::ImageHandle::from_bytes(
                std::vector<std::uint8_t>(preview.thumbnail.begin(), preview.thumbnail.end()));
            if (image)
                column.push_back(ui::container(ui::image(std::move(*image)).width(ui::Length::fill()))
                                     .width(ui::Length::fill())
                                     .max_height(184));
        }
        column.push_back(ui::text(preview.title)
                             .font("Noto Sans", ui::FontWeight::Medium)
                             .size(13)
                             .line_height(1.3F)
                             .wrapping(ui::Wrapping::Word));
        column.push_back(ui::text(preview.author_name)
                             .size(11)
                             .line_height(1.3F)
                             .color(theme_colour("text.muted"))
                             .wrapping(ui::Wrapping::Word));
    } else {
        const bool fetching = state.link_previews_in_flight.contains(key);
        column.push_back(ui::text(fetching ? std::string("Loading preview\u2026") : std::string(labels.action))
                             .size(13)
                             .line_height(1.3F));
    }
    column.push_back(ui::text(labels.caption)
                         .size(11)
                         .line_height(1.3F)
                         .color(theme_colour("text.muted"))
                         .wrapping(ui::Wrapping::Word));
    auto card = ui::button(ui::column(std::move(column)).spacing(5).width(ui::Length::fill()))
                    .padding(ui::Padding{12})
                    .width(ui::Length::fill())
                    .style(link_card_style)
                    .on_press(AppMessage{msg::OpenLink{link.url}});
    return ui::container(std::move(card)).width(ui::Length::fill()).max_width(320);
}

}  // namespace

ui::Element message_body(const AppState& state, const std::string& body, bool own, std::uint64_t message_id,
                         ui::Color tint) {
    std::vector<ui::Element> column;
    if (shows_bubble(body)) {
        std::vector<ui::Span> spans;
        for (BodyPiece& piece : body_pieces(body)) {
            if (piece.url) {
                spans.push_back(ui::span(std::move(piece.text))
                                    .color_of(theme_colour("link.ink"))
                                    .link_to(AppMessage{msg::OpenLink{*piece.url}}));
            } else {
                spans.push_back(ui::span(std::move(piece.text)));
            }
        }
        column.push_back(ui::container(ui::Element(ui::RichText(std::move(spans)).size(13).line_height(1.3F)))
                             .padding(ui::Padding{10, 14, 10, 14})
                             .style(bubble_style(tint, own)));
    }
    // The pictures the body references, one per reference line.
    for (std::size_t begin = 0; begin <= body.size();) {
        std::size_t end = body.find('\n', begin);
        if (end == std::string::npos) end = body.size();
        if (auto image_id = parse_yurn_image_reference(std::string_view(body).substr(begin, end - begin)))
            column.push_back(chat_picture(state, *image_id));
        begin = end + 1;
    }
    for (const DetectedLink& link : find_links(body)) {
        if (is_klipy_media_url(link.url)) {
            column.push_back(preview_placeholder(state, link.url, 520, 420,
                                                 "chat-" + std::to_string(message_id) + "-" + link.url));
        } else if (const std::optional<std::string> key = link_preview_key(link)) {
            if (const std::optional<CardLabels> labels = card_labels(link))
                column.push_back(preview_card(state, link, *labels, *key));
        }
    }
    return ui::mouse_area(ui::column(std::move(column)).spacing(8).width(ui::Length::fill()))
        .on_right_press(AppMessage{msg::OpenMessageMenu{body}})
        .observe();
}

ui::Element chat_area(const AppState& state) {
    if (!state.selected_yurn) {
        auto content = ui::column({history_element(state), notice_banner(state)})
                           .spacing(8)
                           .width(ui::Length::fill())
                           .height(ui::Length::fill());
        return ui::container(std::move(content)).width(ui::Length::fill()).height(ui::Length::fill()).padding(12);
    }
    const bool at_end = state.follow_latest;
    const bool inline_jump = !at_end && !state.notices.list.empty();
    const bool floating_jump = !at_end && state.notices.list.empty();

    auto typing = ui::text(typing_text(state.chat_room)).size(12).line_height(1.3F).color(theme_colour("text.muted"));
    auto chat_column = ui::column({ui::stack({history_element(state), floating_stage_layer(state)})
                                       .width(ui::Length::fill())
                                       .height(ui::Length::fill()),
                                   std::move(typing),
                                   inline_jump ? jump_button() : ui::Element(ui::space().height(0)),
                                   notice_banner(state)})
                           .spacing(8)
                           .width(ui::Length::fill())
                           .height(ui::Length::fill());
    auto content = ui::container(ui::container(ui::column({stage_strip(state), std::move(chat_column)})
                                                   .spacing(8)
                                                   .height(ui::Length::fill()))
                                     .width(ui::Length::fill())
                                     .height(ui::Length::fill()))
                       .width(ui::Length::fill())
                       .height(ui::Length::fill())
                       .padding(12);
    auto fade = ui::column({ui::space().height(ui::Length::fill()),
                            floating_jump ? ui::Element(ui::container(ui::space())
                                                            .width(ui::Length::fill())
                                                            .height(104)
                                                            .style(fade_style()))
                                          : ui::Element(ui::space().height(104))})
                    .width(ui::Length::fill())
                    .height(ui::Length::fill());
    auto jump = ui::container(ui::column({ui::space().height(ui::Length::fill()),
                                          floating_jump ? ui::Element(ui::container(jump_button())
                                                                          .width(ui::Length::fill())
                                                                          .padding(ui::Padding{12, 0, 12, 0})
                                                                          .align_x(ui::Alignment::Center))
                                                        : ui::Element(ui::space().height(0))}))
                    .width(ui::Length::fill())
                    .height(ui::Length::fill())
                    .padding(12);
    return ui::stack({std::move(content), std::move(fade), std::move(jump)})
        .width(ui::Length::fill())
        .height(ui::Length::fill());
}

}  // namespace yurn
