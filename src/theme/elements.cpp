#include "theme/elements.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/renderer.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit/wrapper.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

using ui::Length;

constexpr float kDotSize = 11;
constexpr float kDotBorder = 2;

class PresenceBadge final : public ui::Wrapper {
public:
    PresenceBadge(ui::Element content, ui::Color dot, ui::Color border)
        : Wrapper(std::move(content)), dot_(dot), border_(border) {}

protected:
    void draw_after(const ui::Tree&, ui::Renderer& renderer, const ui::InheritedStyle&, ui::Layout layout, ui::Cursor,
                    const ui::Rectangle&) const override {
        const ui::Quad quad{presence_dot_bounds(layout.bounds()), ui::Border{border_, kDotBorder, ui::Radius(100)},
                            ui::Shadow{}};
        renderer.fill_quad(quad, ui::Background(dot_));
    }

private:
    ui::Color dot_;
    ui::Color border_;
};

// The first scalar value of each of the first two words, as UTF-8 (ill-formed bytes read as
// U+FFFD, the way ICU reads them).
std::string leading_letters(std::string_view name) {
    std::string out;
    int words = 0;
    bool in_word = false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(name.size(), INT32_MAX));
    std::int32_t i = 0;
    while (i < length && words < 2) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;
        const bool space = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
        if (space) {
            in_word = false;
            continue;
        }
        if (in_word) continue;
        in_word = true;
        ++words;
        char buffer[U8_MAX_LENGTH];
        std::int32_t n = 0;
        // Always room: the buffer holds the longest sequence, and c is a valid scalar value.
        U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), n, c);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// std::chrono::year's range: what the calendar arithmetic of the standard library represents.
constexpr long long kMinYear = -32767;
constexpr long long kMaxYear = 32767;

}  // namespace

// ---- avatars

std::uint32_t fnv1a_32(std::string_view bytes) {
    std::uint32_t hash = 2166136261U;
    for (const char c : bytes) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619U;
    }
    return hash;
}

std::size_t avatar_colour_index(std::string_view name) { return fnv1a_32(name) % kAvatarPaletteSize; }

ui::Color avatar_colour(std::string_view name) { return active_theme().avatar_palette[avatar_colour_index(name)]; }

std::string name_initials(std::string_view name) {
    const std::string letters = leading_letters(name);
    return letters.empty() ? std::string() : to_upper_full(letters);
}

float avatar_text_size(int size) { return std::max(0.3F * static_cast<float>(size), 8.0F); }

ui::Element avatar(std::string_view name, int size, bool speaking, bool alert) {
    const float side = static_cast<float>(size);
    return ui::container(ui::text(name_initials(name)).size(avatar_text_size(size)).line_height(1.0F))
        .width(side)
        .height(side)
        .padding(ui::Padding(2, 0, 0, 0))
        .center()
        .style(avatar_style(avatar_colour(name), alert, speaking));
}

// ---- presence

ui::Rectangle presence_dot_bounds(const ui::Rectangle& bounds) {
    const float half = kDotSize / 2;
    return {bounds.right() - half, bounds.bottom() - half, kDotSize, kDotSize};
}

ui::Element presence_badge(ui::Element content, ui::Color dot, ui::Color border) {
    return ui::Element(std::make_unique<PresenceBadge>(std::move(content), dot, border));
}

bool person_is_active(const Person& person) { return person.status == "active"; }

std::string presence_tooltip_text(const Person& person) {
    return person.name + " \u00b7 " + (person_is_active(person) ? "Active" : "Away");
}

ui::Element presence_label(ui::Element avatar, const Person& person) {
    const ui::Color dot = theme_colour(person_is_active(person) ? "presence.active" : "presence.away");
    auto badge = presence_badge(std::move(avatar), dot, theme_colour("surface.deep"));
    auto tip = ui::text(presence_tooltip_text(person)).size(12).line_height(1.3F);
    return ui::tooltip(std::move(badge), std::move(tip), ui::TooltipSide::Top)
        .gap(5)
        .padding(ui::Padding(8))
        .style(deep_surface_style);
}

// ---- frames and overlays

ui::Element preview_frame(ui::ImageHandle image, float max_width, float max_height) {
    return ui::container(ui::image(std::move(image)).fit(ui::ContentFit::ScaleDown))
        .max_width(max_width)
        .max_height(max_height)
        .padding(0)
        .align_x(ui::Alignment::Start)
        .align_y(ui::Alignment::Start);
}

ui::Element padded_box(ui::Element base, ui::Element overlay) {
    auto veil = ui::container(std::move(overlay))
                    .width(Length::fill())
                    .height(Length::fill())
                    .padding(16)
                    .center()
                    .style(veil_style);
    // The veil claims the pointer, so the screen under it neither reacts to clicks nor shows hovers.
    auto blocking = ui::mouse_area(std::move(veil)).interaction(ui::MouseInteraction::Idle);
    return ui::stack({std::move(base), std::move(blocking)});
}

ui::Element divider_rule() {
    return ui::container(ui::space()).width(Length::fill()).height(1).style(section_divider_style);
}

ui::Element date_divider_rule() {
    return ui::container(ui::space()).width(Length::fill()).height(1).style(date_divider_style);
}

// ---- texts and colours

std::string expiry_text(std::int64_t expires_at_ms) {
    // Whole seconds, rounded down also before 1970.
    std::int64_t seconds = expires_at_ms / 1000;
    if (expires_at_ms % 1000 < 0) --seconds;
    const auto when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return "No expiry";
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    if (year < kMinYear || year > kMaxYear) return "No expiry";
    // Month names of our own: the process locale (which the window system may set) must not
    // change them.
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Expires %02d %s %02d:%02d", local.tm_mday, kMonths[static_cast<std::size_t>(local.tm_mon) % 12],
                  local.tm_hour, local.tm_min);
    return buffer;
}

ui::Color muted_text() { return theme_colour("text.muted"); }

}  // namespace yurn
