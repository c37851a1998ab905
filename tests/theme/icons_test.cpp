#include "theme/icons.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "theme/app_icon.hpp"
#include "toolkit/svg.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/widgets.hpp"

// Drawing the text of an icon makes the font library keep caches that it frees only partly at
// exit; the leak checker would report them against these tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace yurn {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every "#" followed by exactly six hexadecimal digits, as written.
std::set<std::string> colours_in(std::string_view text) {
    std::set<std::string> out;
    for (std::size_t at = text.find('#'); at != std::string_view::npos; at = text.find('#', at + 1)) {
        std::size_t digits = 0;
        while (at + 1 + digits < text.size() && is_hex(text[at + 1 + digits])) ++digits;
        if (digits == 6) out.insert(std::string(text.substr(at + 1, 6)));
    }
    return out;
}

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(RecolourSvg, ReplacesOnlyWholeMappedColours) {
    const SvgRecolourMap map = {{"#abcdef", "#01020304"}, {"#829fba", "#829fbaff"}};
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"fill='#abcdef'", "fill='#01020304'"},
        {"fill='#ABCDEF'", "fill='#01020304'"},
        {"fill='#AbCdEf'", "fill='#01020304'"},
        {"#abcdef0", "#abcdef0"},            // seven digits: not a colour
        {"#abcde", "#abcde"},                // five digits
        {"x #abcdef", "x #01020304"},        // the last seven characters of the text
        {"##829fba", "##829fbaff"},          // the first # is copied, the rest is a colour
        {"#123456", "#123456"},              // a colour the map lacks
        {"mask='url(#hole)'", "mask='url(#hole)'"},
        {"#abcdeg #829fba", "#abcdeg #829fbaff"},
        {"#", "#"},
        {"", ""},
        {"a#829fba#abcdef;", "a#829fbaff#01020304;"},
    };
    for (const auto& c : cases) EXPECT_EQ(recolour_svg(c.text, map), c.expected) << c.text;
}

TEST(RecolourSvg, ThemedSvgUsesTheActiveTheme) {
    const ui::SvgHandle handle = themed_svg("<path fill='#929fbe' stroke='#123456'/>");
    EXPECT_EQ(handle.text(), "<path fill='#929fbeff' stroke='#123456'/>");
    EXPECT_EQ(handle, themed_svg("<path fill='#929FBE' stroke='#123456'/>"));
}

TEST(IconOpacity, ShortestDecimalThatReadsBack) {
    const struct {
        float value;
        const char* text;
    } cases[] = {{1.0F, "1"}, {0.35F, "0.35"}, {0.5F, "0.5"}, {0.65F, "0.65"}, {0.0F, "0"}, {0.1F, "0.1"}};
    for (const auto& c : cases) EXPECT_EQ(opacity_text(c.value), c.text) << c.value;
}

TEST(IconOpacity, GoesOnTheRootElementOnly) {
    for (std::uint32_t kind = 0; kind < kIconCount; ++kind) {
        const std::string faded = themed_icon_text(kind, 0.35F);
        EXPECT_EQ(count_of(faded, "opacity='0.35' viewBox="), 1U) << kind;
        EXPECT_EQ(count_of(faded.substr(0, faded.find('>')), "opacity='0.35'"), 1U) << kind;
        EXPECT_EQ(count_of(themed_icon_text(kind, 1.0F), "opacity='1' viewBox="), 1U) << kind;
    }
}

// The colours each drawing is made of.
const std::vector<std::set<std::string>>& expected_colours() {
    static const std::vector<std::set<std::string>> table = {
        {"929fbe", "829fba", "b7c3db"},                      // 0 DeskMicrophone
        {"929fbe", "829fba", "b7c3db"},                      // 1 Headset
        {"829fba", "929fbe", "b7c3db"},                      // 2 SpeakerMicrophone
        {"929fbe", "b7c3db", "829fba"},                      // 3 Microphone
        {"929fbe", "829fba", "b7c3db"},                      // 4 ShareScreen
        {"929fbe", "829fba", "b7c3db"},                      // 5 AddPerson
        {"929fbe"},                                          // 6 Plus
        {"929fbe", "b7c3db", "829fba"},                      // 7 Edit
        {"606e91", "929fbe", "829fba", "b7c3db"},            // 8 Sliders
        {"929fbe"},                                          // 9 Minus
        {"929fbe"},                                          // 10 Square
        {"929fbe"},                                          // 11 Close
        {"929fbe", "b7c3db", "829fba", "606e91"},            // 12 Speakers
        {"929fbe", "b7c3db", "829fba"},                      // 13 Rename
        {"929fbe", "b7c3db", "829fba"},                      // 14 Settings
        {"829fba", "929fbe", "b7c3db", "606e91", "dce5f2"},  // 15 SystemOutput
        {"929fbe", "b7c3db", "829fba"},                      // 16 MicrophoneOn
        {"929fbe", "b7c3db", "829fba", "18242a"},            // 17 MicrophoneOff
        {"929fbe", "829fba", "b7c3db"},                      // 18 Headphones
        {"929fbe", "829fba", "b7c3db", "18242a"},            // 19 HeadphonesOff
        {"929fbe", "b7c3db"},                                // 20 PopOut
        {"929fbe", "b7c3db", "829fba"},                      // 21 Send
        {"929fbe", "829fba", "b7c3db"},                      // 22 Exit
        {"929fbe", "829fba"},                                // 23 People
        {"829fba", "d4dfed"},                                // 24 ChatBubble
        {"929fbe", "b7c3db"},                                // 25 Update
        {"829fba", "b7c3db"},                                // 26 JoinCall
        {"829fba", "b7c3db"},                                // 27 HangUp
    };
    return table;
}

TEST(IconSet, EveryDrawingHasItsFormAndColours) {
    ASSERT_EQ(expected_colours().size(), kIconCount);
    for (std::uint32_t kind = 0; kind < kIconCount; ++kind) {
        const std::string_view text = icon_svg_text(kind);
        const std::string_view root = text.substr(0, text.find('>'));
        EXPECT_TRUE(root.starts_with("<svg xmlns='http://www.w3.org/2000/svg' ")) << kind;
        EXPECT_EQ(count_of(text, "viewBox="), 1U) << kind;
        EXPECT_EQ(count_of(root, kind < 26 ? "viewBox='0 0 64 64'" : "viewBox='0 0 24 24'"), 1U) << kind;
        EXPECT_EQ(count_of(root, "width="), 0U) << kind;
        EXPECT_EQ(count_of(root, "height="), 0U) << kind;
        EXPECT_EQ(colours_in(text), expected_colours()[kind]) << kind;
    }
    // Only the gear's mask names colours, and only white and black.
    for (std::uint32_t kind = 0; kind < kIconCount; ++kind) {
        EXPECT_EQ(count_of(icon_svg_text(kind), "'white'") + count_of(icon_svg_text(kind), "'black'"),
                  kind == icon_index(Icon::Settings) ? 2U : 0U)
            << kind;
    }
    EXPECT_NE(icon_svg_text(icon_index(Icon::SystemOutput)).find(">OS</text>"), std::string_view::npos);
}

TEST(IconSet, SharedDrawingsAndThePencilFallback) {
    EXPECT_EQ(icon_svg_text(3), icon_svg_text(16));
    EXPECT_EQ(icon_svg_text(7), icon_svg_text(13));
    EXPECT_EQ(icon_svg_text(28), icon_svg_text(7));
    EXPECT_EQ(icon_svg_text(4000000000U), icon_svg_text(7));
    EXPECT_EQ(themed_icon_text(28, 0.5F), themed_icon_text(7, 0.5F));
    std::set<std::string_view> distinct;
    for (std::uint32_t kind = 0; kind < kIconCount; ++kind) distinct.insert(icon_svg_text(kind));
    EXPECT_EQ(distinct.size(), kIconCount - 2);
}

bool has_drawn_pixel(const std::vector<std::uint32_t>& pixels) {
    for (const std::uint32_t p : pixels) {
        if ((p >> 24) != 0) return true;
    }
    return false;
}

TEST(IconSet, EveryKindRasterisesAtSixteenAndThirtyTwo) {
    for (std::uint32_t kind = 0; kind < kIconCount; ++kind) {
        for (const int size : {16, 32}) {
            const auto pixels = ui::rasterize_svg(themed_icon_text(kind, 1.0F), size, size);
            ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size * size)) << kind << " at " << size;
            EXPECT_TRUE(has_drawn_pixel(pixels)) << kind << " at " << size;
        }
    }
}

// With every drawing colour sent to pure red, any pixel that is not red shows a colour that the
// recolouring did not produce.
TEST(IconSet, EveryDrawnColourComesFromTheRecolourMap) {
    const auto builtin = read_theme_file(builtin_theme_document());
    ASSERT_TRUE(builtin.ok());
    std::string file = R"({"colors": {)";
    for (const auto& [key, token] : builtin->svg) {
        if (file.back() != '{') file += ", ";
        file += "\"" + token + "\": [1, 0, 0, 1]";
    }
    file += "}}";
    std::vector<std::string> lines;
    const Theme red = load_theme(ThemeFileSource::read(file), [&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(lines.empty()) << lines.front();
    ASSERT_EQ(red.svg_recolour.size(), 12U);
    for (const auto& [key, value] : red.svg_recolour) ASSERT_EQ(value, "#ff0000ff") << key;

    std::vector<std::string> drawings;
    for (std::uint32_t kind = 0; kind < kIconCount; ++kind) drawings.emplace_back(icon_svg_text(kind));
    drawings.emplace_back(logo_svg_text());
    for (std::size_t i = 0; i < drawings.size(); ++i) {
        const auto pixels = ui::rasterize_svg(recolour_svg(drawings[i], red.svg_recolour), 32, 32);
        ASSERT_TRUE(has_drawn_pixel(pixels)) << i;
        std::size_t stray = 0;
        for (const std::uint32_t p : pixels) {
            if ((p & 0xFFFF) != 0) ++stray;  // premultiplied green or blue
        }
        EXPECT_EQ(stray, 0U) << "drawing " << i;
    }
}

TEST(IconWidget, FixedSquareWithTheRecolouredText) {
    const ui::Svg faded = icon(Icon::Settings, 20, 0.35F);
    EXPECT_EQ(faded.width(), ui::Length::fixed(20));
    EXPECT_EQ(faded.height(), ui::Length::fixed(20));
    EXPECT_EQ(faded.handle().text(), themed_icon_text(14, 0.35F));
    EXPECT_NE(faded.handle().text().find("#929fbeff"), std::string::npos);

    EXPECT_EQ(icon(40U, 16).handle(), icon(Icon::Edit, 16).handle());

    const ui::Element element = icon_element(Icon::Close, 12);
    const auto* svg = dynamic_cast<const ui::Svg*>(&element.widget());
    ASSERT_NE(svg, nullptr);
    EXPECT_EQ(svg->width(), ui::Length::fixed(12));
    EXPECT_EQ(svg->handle().text(), themed_icon_text(11, 1.0F));
}

// The cross of close buttons, drawn at ten times its 64-unit box: strokes from (15, 15) to (49, 49)
// and from (49, 15) to (15, 49), 4 units wide, with round caps.
TEST(CloseIcon, StrokesRunCornerToCornerFourUnitsWide) {
    constexpr int kScale = 10;
    const std::vector<std::uint32_t> pixels = ui::rasterize_svg(themed_icon_text(11, 1.0F), 64 * kScale, 64 * kScale);
    ASSERT_EQ(pixels.size(), 640U * 640U);
    // The coverage at a point in icon units.
    auto alpha = [&](float x, float y) {
        const int px = static_cast<int>(x * kScale);
        const int py = static_cast<int>(y * kScale);
        return pixels[static_cast<std::size_t>(py) * 640 + static_cast<std::size_t>(px)] >> 24;
    };
    struct Probe {
        float x, y;
        bool covered;
    } probes[] = {
        {32, 32, true},         // where the strokes cross
        {13.65F, 13.65F, true},  // inside the round cap past (15, 15)
        {50.35F, 13.65F, true},  // and past (49, 15)
        {12.5F, 12.5F, false},   // beyond the cap
        {23.5F, 21.7F, true},    // 1.3 units beside the first stroke
        {23.5F, 20.5F, false},   // 2.1 units beside it: the stroke is 4 wide
        {32, 20, false},         // between the arms
    };
    for (const Probe& p : probes) {
        if (p.covered) {
            EXPECT_GT(alpha(p.x, p.y), 200U) << p.x << ", " << p.y;
        } else {
            EXPECT_LT(alpha(p.x, p.y), 60U) << p.x << ", " << p.y;
        }
    }
}

TEST(WordMark, DrawingAndSizes) {
    const std::string_view text = logo_svg_text();
    EXPECT_NE(text.find("viewBox='0 0 350 112'"), std::string_view::npos);
    EXPECT_NE(text.find("role='img'"), std::string_view::npos);
    EXPECT_NE(text.find("aria-label='Yurn'"), std::string_view::npos);
    EXPECT_EQ(text.size(), 512U);
    EXPECT_EQ(colours_in(text), (std::set<std::string>{"bdcbdc", "7298c6"}));

    const struct {
        int width;
        float height;
    } cases[] = {{86, 27.52F}, {104, 33.28F}, {118, 37.76F}};
    for (const auto& c : cases) {
        const ui::Svg mark = logo_svg(c.width);
        EXPECT_EQ(mark.width(), ui::Length::fixed(static_cast<float>(c.width)));
        EXPECT_EQ(mark.height(), ui::Length::fixed(c.height)) << c.width;
        EXPECT_EQ(mark.handle().text(), recolour_svg(text, active_theme().svg_recolour));
    }
}

TEST(WordMark, LogoSitsAtTheLeftOfAFortyPixelBar) {
    ui::testing::Harness harness({300, 100});
    harness.view(logo());
    EXPECT_EQ(harness.bounds(), (ui::Rectangle{0, 0, 300, 40}));
    const ui::Rectangle mark = harness.bounds({0, 0});
    EXPECT_FLOAT_EQ(mark.x, 0);
    EXPECT_FLOAT_EQ(mark.width, 86);
    EXPECT_FLOAT_EQ(mark.height, 27.52F);
    EXPECT_FLOAT_EQ(mark.y, (40 - 27.52F) / 2);
}

TEST(WindowIcon, StoredAsAnRgbaPngOfFourChunks) {
    const std::span<const std::uint8_t> png = window_icon_png();
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GT(png.size(), sizeof signature);
    ASSERT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(png[at]) << 24 | static_cast<std::uint32_t>(png[at + 1]) << 16 |
               static_cast<std::uint32_t>(png[at + 2]) << 8 | png[at + 3];
    };
    std::vector<std::string> types;
    std::size_t at = sizeof signature;
    std::size_t header = 0;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = u32(at);
        types.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        if (types.back() == "IHDR") header = at + 8;
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "bKGD", "IDAT", "IEND"}));
    ASSERT_NE(header, 0U);
    EXPECT_EQ(u32(header), 128U);
    EXPECT_EQ(u32(header + 4), 128U);
    EXPECT_EQ(png[header + 8], 8);    // bits per channel
    EXPECT_EQ(png[header + 9], 6);    // RGBA
    EXPECT_EQ(png[header + 12], 0);   // not interlaced
}

TEST(WindowIcon, SquareRgbaWithTransparentCornersAndOwnCopies) {
    std::optional<ui::RgbaImage> first = window_icon();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->width, 128);
    EXPECT_EQ(first->height, 128);
    ASSERT_EQ(first->pixels.size(), 65536U);
    EXPECT_EQ(first->at(0, 0)[3], 0);
    EXPECT_EQ(first->at(64, 64)[3], 255);

    first->pixels.assign(first->pixels.size(), 7);
    const std::optional<ui::RgbaImage> second = window_icon();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->at(0, 0)[3], 0);
    EXPECT_EQ(second->pixels, window_icon()->pixels);
}

}  // namespace
}  // namespace yurn
