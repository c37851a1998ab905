#include "theme/icons.hpp"

#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include "toolkit/widgets.hpp"

namespace yurn {
namespace {

// Drawing colours, each a key of the theme's SVG map: body #929fbe, highlight #b7c3db, secondary
// #829fba, depth #606e91; #18242a is the dark under-stroke of a slash.
#define YURN_SVG64 "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 64 64' fill='none' stroke-linecap='round' stroke-linejoin='round'>"
#define YURN_SVG24 "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke-linecap='round' stroke-linejoin='round'>"
#define YURN_SVG_END "</svg>"

#define YURN_MICROPHONE_SHAPES                                                                    \
    "<rect x='22' y='6' width='20' height='32' rx='10' fill='#929fbe'/>"                           \
    "<path d='M27 16h10M27 22h10M27 28h10' stroke='#b7c3db' stroke-width='2.5'/>"                  \
    "<path d='M14 30a18 18 0 0 0 36 0M32 48v8M22 58h20' stroke='#829fba' stroke-width='4'/>"

#define YURN_HEADPHONE_SHAPES                                                                      \
    "<path d='M10 40v-8a22 22 0 0 1 44 0v8' stroke='#929fbe' stroke-width='4'/>"                   \
    "<rect x='6' y='36' width='12' height='20' rx='5' fill='#829fba'/>"                            \
    "<rect x='46' y='36' width='12' height='20' rx='5' fill='#829fba'/>"                           \
    "<path d='M12 42v8M52 42v8' stroke='#b7c3db' stroke-width='2.5'/>"

// A dark wide stroke under a light narrow one, so the slash reads on any shape below it.
#define YURN_SLASH                                                                                 \
    "<path d='M10 8l44 48' stroke='#18242a' stroke-width='9'/>"                                    \
    "<path d='M10 8l44 48' stroke='#b7c3db' stroke-width='4.5'/>"

#define YURN_GEAR_SHAPES                                                                           \
    "<circle cx='32' cy='32' r='19'/>"                                                             \
    "<rect x='27' y='4' width='10' height='14' rx='2'/>"                                           \
    "<rect x='27' y='4' width='10' height='14' rx='2' transform='rotate(45 32 32)'/>"              \
    "<rect x='27' y='4' width='10' height='14' rx='2' transform='rotate(90 32 32)'/>"              \
    "<rect x='27' y='4' width='10' height='14' rx='2' transform='rotate(135 32 32)'/>"             \
    "<rect x='27' y='4' width='10' height='14' rx='2' transform='rotate(180 32 32)'/>"             \
    "<rect x='27' y='4' width='10' height='14' rx='2' transform='rotate(225 32 32)'/>"             \
    "<rect x='27' y='4' width='10' height='14' rx='2' transform='rotate(270 32 32)'/>"             \
    "<rect x='27' y='4' width='10' height='14' rx='2' transform='rotate(315 32 32)'/>"

constexpr std::string_view kMicrophone = YURN_SVG64 YURN_MICROPHONE_SHAPES YURN_SVG_END;

constexpr std::string_view kPencil =
    YURN_SVG64
    "<path d='M44 10l10 10-26 26-14 4 4-14z' fill='#929fbe' fill-opacity='0.25' stroke='#929fbe' stroke-width='4'/>"
    "<path d='M38 16l10 10' stroke='#b7c3db' stroke-width='4'/>"
    "<path d='M12 57h40' stroke='#829fba' stroke-width='3'/>"
    YURN_SVG_END;

constexpr std::array<std::string_view, kIconCount> kIcons = {
    // 0 DeskMicrophone: a monitor on its stand, a microphone in front at the lower right.
    YURN_SVG64
    "<rect x='4' y='10' width='38' height='28' rx='4' stroke='#929fbe' stroke-width='4'/>"
    "<path d='M23 38v8M15 50h16' stroke='#829fba' stroke-width='4'/>"
    "<rect x='48' y='28' width='10' height='17' rx='5' fill='#b7c3db'/>"
    "<path d='M44 40a9 9 0 0 0 18 0M53 49v7M48 58h10' stroke='#829fba' stroke-width='3'/>"
    YURN_SVG_END,
    // 1 Headset: headphones with a microphone boom.
    YURN_SVG64
    "<path d='M12 38v-8a20 20 0 0 1 40 0v8' stroke='#929fbe' stroke-width='4'/>"
    "<rect x='7' y='34' width='11' height='17' rx='4' fill='#829fba'/>"
    "<rect x='46' y='34' width='11' height='17' rx='4' fill='#829fba'/>"
    "<path d='M13 51c0 5 6 8 13 8' stroke='#929fbe' stroke-width='3'/>"
    "<rect x='26' y='55' width='10' height='7' rx='3.5' fill='#b7c3db'/>"
    YURN_SVG_END,
    // 2 SpeakerMicrophone: a loudspeaker with two waves, a microphone at the right.
    YURN_SVG64
    "<path d='M5 25h8l12-10v34L13 39H5z' fill='#829fba' stroke='#829fba' stroke-width='2'/>"
    "<path d='M31 25a9 9 0 0 1 0 14M36 19a17 17 0 0 1 0 26' stroke='#929fbe' stroke-width='3.5'/>"
    "<rect x='48' y='14' width='10' height='19' rx='5' fill='#b7c3db'/>"
    "<path d='M45 29a8 8 0 0 0 16 0M53 37v9M48 47h10' stroke='#929fbe' stroke-width='3'/>"
    YURN_SVG_END,
    // 3 Microphone
    kMicrophone,
    // 4 ShareScreen: a monitor with an arrow leaving it towards the upper right.
    YURN_SVG64
    "<path d='M34 14H8a4 4 0 0 0-4 4v22a4 4 0 0 0 4 4h36a4 4 0 0 0 4-4V30' stroke='#929fbe' stroke-width='4'/>"
    "<path d='M26 44v8M16 55h20' stroke='#829fba' stroke-width='4'/>"
    "<path d='M28 32L56 8M44 8h12v12' stroke='#b7c3db' stroke-width='4'/>"
    YURN_SVG_END,
    // 5 AddPerson: a person with a plus sign.
    YURN_SVG64
    "<circle cx='24' cy='20' r='10' stroke='#929fbe' stroke-width='4'/>"
    "<path d='M6 55c0-10 8-18 18-18s18 8 18 18' stroke='#829fba' stroke-width='4'/>"
    "<path d='M52 18v16M44 26h16' stroke='#b7c3db' stroke-width='4'/>"
    YURN_SVG_END,
    // 6 Plus
    YURN_SVG64 "<path d='M32 12v40M12 32h40' stroke='#929fbe' stroke-width='5'/>" YURN_SVG_END,
    // 7 Edit
    kPencil,
    // 8 Sliders: three rails, each with its handle.
    YURN_SVG64
    "<path d='M16 8v48M32 8v48M48 8v48' stroke='#606e91' stroke-width='4'/>"
    "<rect x='9' y='34' width='14' height='9' rx='3' fill='#929fbe'/>"
    "<rect x='25' y='16' width='14' height='9' rx='3' fill='#829fba'/>"
    "<rect x='41' y='40' width='14' height='9' rx='3' fill='#b7c3db'/>"
    YURN_SVG_END,
    // 9 Minus
    YURN_SVG64 "<path d='M12 32h40' stroke='#929fbe' stroke-width='5'/>" YURN_SVG_END,
    // 10 Square
    YURN_SVG64 "<rect x='12' y='12' width='40' height='40' rx='3' stroke='#929fbe' stroke-width='4'/>" YURN_SVG_END,
    // 11 Close
    YURN_SVG64 "<path d='M15 15L49 49M49 15L15 49' stroke='#929fbe' stroke-width='4'/>" YURN_SVG_END,
    // 12 Speakers: two loudspeaker boxes side by side.
    YURN_SVG64
    "<rect x='5' y='9' width='23' height='46' rx='4' fill='#606e91' stroke='#929fbe' stroke-width='3'/>"
    "<rect x='36' y='9' width='23' height='46' rx='4' fill='#606e91' stroke='#929fbe' stroke-width='3'/>"
    "<circle cx='16.5' cy='40' r='7' fill='#829fba'/><circle cx='47.5' cy='40' r='7' fill='#829fba'/>"
    "<circle cx='16.5' cy='21' r='3.5' fill='#b7c3db'/><circle cx='47.5' cy='21' r='3.5' fill='#b7c3db'/>"
    YURN_SVG_END,
    // 13 Rename
    kPencil,
    // 14 Settings: a gear with a round hole, its lower right half in the second tone.
    YURN_SVG64
    "<defs><mask id='hole'><rect width='64' height='64' fill='white'/><circle cx='32' cy='32' r='9' fill='black'/></mask>"
    "<clipPath id='lower'><path d='M64 0V64H0z'/></clipPath></defs>"
    "<g mask='url(#hole)'>"
    "<g fill='#929fbe'>" YURN_GEAR_SHAPES "</g>"
    "<g fill='#829fba' clip-path='url(#lower)'>" YURN_GEAR_SHAPES "</g>"
    "</g>"
    "<circle cx='32' cy='32' r='9' stroke='#b7c3db' stroke-width='2.5'/>"
    YURN_SVG_END,
    // 15 SystemOutput: a loudspeaker with waves and an "OS" badge.
    YURN_SVG64
    "<path d='M5 22h9l13-11v36L14 36H5z' fill='#829fba'/>"
    "<path d='M33 21a10 10 0 0 1 0 16M39 14a19 19 0 0 1 0 30' stroke='#929fbe' stroke-width='3.5'/>"
    "<rect x='37' y='42' width='24' height='17' rx='4' fill='#606e91' stroke='#b7c3db' stroke-width='2'/>"
    "<text x='49' y='53.5' font-family='sans-serif' font-weight='600' font-size='9' text-anchor='middle' "
    "fill='#dce5f2'>OS</text>"
    YURN_SVG_END,
    // 16 MicrophoneOn
    kMicrophone,
    // 17 MicrophoneOff
    YURN_SVG64 YURN_MICROPHONE_SHAPES YURN_SLASH YURN_SVG_END,
    // 18 Headphones
    YURN_SVG64 YURN_HEADPHONE_SHAPES YURN_SVG_END,
    // 19 HeadphonesOff
    YURN_SVG64 YURN_HEADPHONE_SHAPES YURN_SLASH YURN_SVG_END,
    // 20 PopOut: an open box, an arrow leaving its upper right corner.
    YURN_SVG64
    "<path d='M28 12H14a4 4 0 0 0-4 4v34a4 4 0 0 0 4 4h34a4 4 0 0 0 4-4V36' stroke='#929fbe' stroke-width='4'/>"
    "<path d='M30 34L54 10M40 10h14v14' stroke='#b7c3db' stroke-width='4'/>"
    YURN_SVG_END,
    // 21 Send: a paper plane.
    YURN_SVG64
    "<path d='M6 30L58 8 44 56 30 38z' fill='#929fbe' fill-opacity='0.25' stroke='#929fbe' stroke-width='3.5'/>"
    "<path d='M58 8L30 38' stroke='#b7c3db' stroke-width='3.5'/>"
    "<path d='M30 38v16l7-9' stroke='#829fba' stroke-width='3.5'/>"
    YURN_SVG_END,
    // 22 Exit: an open door with an arrow pointing out.
    YURN_SVG64
    "<path d='M36 22V12H12v42h24V44' stroke='#929fbe' stroke-width='4'/>"
    "<path d='M12 12l16 5v42l-16-5z' fill='#829fba'/>"
    "<path d='M30 33h26M47 24l9 9-9 9' stroke='#b7c3db' stroke-width='4'/>"
    YURN_SVG_END,
    // 23 People: three people.
    YURN_SVG64
    "<circle cx='14' cy='24' r='6' fill='#829fba'/><circle cx='50' cy='24' r='6' fill='#829fba'/>"
    "<path d='M3 50c0-8 5-13 11-13 3 0 5 1 7 2M61 50c0-8-5-13-11-13-3 0-5 1-7 2' stroke='#829fba' stroke-width='3.5'/>"
    "<circle cx='32' cy='19' r='8' fill='#929fbe'/>"
    "<path d='M17 50c0-9 6-16 15-16s15 7 15 16z' fill='#929fbe'/>"
    YURN_SVG_END,
    // 24 ChatBubble: a speech bubble with two lines of text.
    YURN_SVG64
    "<path d='M10 10h44a4 4 0 0 1 4 4v28a4 4 0 0 1-4 4H26L14 56V46h-4a4 4 0 0 1-4-4V14a4 4 0 0 1 4-4z' fill='#829fba'/>"
    "<path d='M17 23h30M17 33h18' stroke='#d4dfed' stroke-width='3.5'/>"
    YURN_SVG_END,
    // 25 Update: two circling arrows around a downward arrow.
    YURN_SVG64
    "<path d='M52 26A21 21 0 0 0 14 20M12 38a21 21 0 0 0 38 6' stroke='#929fbe' stroke-width='4'/>"
    "<path d='M13 9v11h11M51 55V44H40' stroke='#929fbe' stroke-width='4'/>"
    "<path d='M32 22v17M25 32l7 7 7-7' stroke='#b7c3db' stroke-width='4'/>"
    YURN_SVG_END,
    // 26 JoinCall: a handset, outlined and lightly filled, with a sound wave.
    YURN_SVG24
    "<path d='M5 3h3l1.5 4-2 1.5a12 12 0 0 0 8 8l1.5-2 4 1.5v3a2 2 0 0 1-2 2A17 17 0 0 1 3 5a2 2 0 0 1 2-2z' "
    "fill='#829fba' fill-opacity='0.16' stroke='#829fba' stroke-width='1.8'/>"
    "<path d='M15 3a6 6 0 0 1 6 6M15 6.5a2.5 2.5 0 0 1 2.5 2.5' stroke='#b7c3db' stroke-width='1.8'/>"
    YURN_SVG_END,
    // 27 HangUp: the handset laid down, in the style of kind 26.
    YURN_SVG24
    "<path d='M2.5 14c0-2.5 4.5-5 9.5-5s9.5 2.5 9.5 5l-.5 2.5-4.2-.8-.5-2.6a11 11 0 0 0-8.6 0l-.5 2.6-4.2.8z' "
    "fill='#829fba' fill-opacity='0.16' stroke='#829fba' stroke-width='1.8'/>"
    "<path d='M8 20h8' stroke='#b7c3db' stroke-width='1.8'/>"
    YURN_SVG_END,
};

// The name drawn in rounded strokes, with one accent stroke.
constexpr std::string_view kLogo =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 350 112' role='img' aria-label='Yurn'>"
    "<g fill='none' stroke='#bdcbdc' stroke-width='14' stroke-linecap='round' stroke-linejoin='round'>"
    "<path d='M18 20l30 36 30-36M48 56v36'/>"
    "<path d='M104 44v26a22 22 0 0 0 44 0V44v48M181 66q0-22 26-22M237 66a22 22 0 0 1 44 0v26'/>"
    "<rect x='180' y='44' width='1' height='48' rx='1'/>"
    "<rect x='236' y='44' width='1' height='48' rx='1'/>"
    "</g>"
    "<path d='M304 90l24-26' stroke='#7298c6' stroke-width='14' stroke-linecap='round'/>"
    "</svg>";

#undef YURN_SVG64
#undef YURN_SVG24
#undef YURN_SVG_END
#undef YURN_MICROPHONE_SHAPES
#undef YURN_HEADPHONE_SHAPES
#undef YURN_SLASH
#undef YURN_GEAR_SHAPES

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The theme never changes, so each kind is recoloured once; only the opacity differs per call.
const std::array<std::string, kIconCount>& recoloured_icons() {
    static const std::array<std::string, kIconCount> texts = [] {
        std::array<std::string, kIconCount> out;
        const SvgRecolourMap& map = active_theme().svg_recolour;
        for (std::uint32_t kind = 0; kind < kIconCount; ++kind) out[kind] = recolour_svg(kIcons[kind], map);
        return out;
    }();
    return texts;
}

std::string with_opacity(std::string_view text, float opacity) {
    static constexpr std::string_view kViewBox = "viewBox=";
    const std::string prefix = "opacity='" + opacity_text(opacity) + "' ";
    std::string out;
    out.reserve(text.size() + prefix.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(kViewBox); at != std::string_view::npos; at = text.find(kViewBox, from)) {
        out.append(text.substr(from, at - from));
        out += prefix;
        out.append(kViewBox);
        from = at + kViewBox.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

std::string_view icon_svg_text(std::uint32_t kind) { return kind < kIconCount ? kIcons[kind] : kPencil; }

std::string_view logo_svg_text() { return kLogo; }

std::string recolour_svg(std::string_view text, const SvgRecolourMap& map) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    char key[7] = {'#'};
    std::size_t from = 0;
    while (true) {
        const std::size_t hash = text.find('#', from);
        if (hash == std::string_view::npos) {
            out.append(text.substr(from));
            return out;
        }
        out.append(text.substr(from, hash - from));
        bool colour = hash + 7 <= text.size();
        for (std::size_t i = 1; colour && i <= 6; ++i) colour = is_hex_digit(text[hash + i]);
        if (colour && hash + 7 < text.size() && is_hex_digit(text[hash + 7])) colour = false;
        if (colour) {
            for (std::size_t i = 1; i <= 6; ++i) key[i] = lower_ascii(text[hash + i]);
            const auto found = map.find(std::string_view(key, sizeof key));
            if (found != map.end()) {
                out += found->second;
                from = hash + 7;
                continue;
            }
        }
        out += '#';
        from = hash + 1;
    }
}

ui::SvgHandle themed_svg(std::string text) {
    return ui::SvgHandle::from_text(recolour_svg(text, active_theme().svg_recolour));
}

std::string opacity_text(float opacity) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, opacity);
    if (error != std::errc{}) return "1";
    return std::string(buffer, end);
}

std::string themed_icon_text(std::uint32_t kind, float opacity) {
    const auto& texts = recoloured_icons();
    // Adding the opacity brings in no colour, so it may follow the recolouring.
    return with_opacity(kind < kIconCount ? texts[kind] : texts[icon_index(Icon::Edit)], opacity);
}

ui::Svg icon(std::uint32_t kind, int size, float opacity) {
    return ui::svg(ui::SvgHandle::from_text(themed_icon_text(kind, opacity)))
        .width(ui::Length::fixed(static_cast<float>(size)))
        .height(ui::Length::fixed(static_cast<float>(size)))
        .opacity(1.0F);
}

ui::Element icon_element(std::uint32_t kind, int size) { return icon(kind, size, 1.0F); }

ui::Svg logo_svg(int width) {
    const float height = static_cast<float>(width * 112) / 350.0F;
    return ui::svg(themed_svg(std::string(kLogo)))
        .width(ui::Length::fixed(static_cast<float>(width)))
        .height(ui::Length::fixed(height))
        .opacity(1.0F);
}

ui::Element logo() {
    return ui::container(ui::row({logo_svg(86), ui::horizontal_space()}))
        .width(ui::Length::fill())
        .height(40)
        .align_y(ui::Alignment::Center);
}

}  // namespace yurn
