#include "theme/theme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>
#include <cstdlib>

#include "support/temp_dir.hpp"

namespace yurn {
namespace {

ThemeFileSource file_with(std::string bytes) { return ThemeFileSource::read(std::move(bytes)); }

// Loads a theme and keeps every line the loader reports.
struct Loaded {
    Theme theme;
    std::vector<std::string> lines;
};

Loaded load(const ThemeFileSource& source) {
    Loaded out;
    out.theme = load_theme(source, [&](std::string_view line) { out.lines.emplace_back(line); });
    return out;
}

const Theme& builtin() {
    static const Theme theme = load_theme(ThemeFileSource::unset(), nullptr);
    return theme;
}

ui::Color rgb8(int r, int g, int b, float a = 1) {
    return {static_cast<float>(r / 255.0), static_cast<float>(g / 255.0), static_cast<float>(b / 255.0), a};
}

void expect_colour_eq(const ui::Color& actual, const ui::Color& expected) {
    EXPECT_FLOAT_EQ(actual.r, expected.r);
    EXPECT_FLOAT_EQ(actual.g, expected.g);
    EXPECT_FLOAT_EQ(actual.b, expected.b);
    EXPECT_FLOAT_EQ(actual.a, expected.a);
}

void expect_same_theme(const Theme& actual, const Theme& expected) {
    EXPECT_EQ(actual.colour_map, expected.colour_map);
    EXPECT_EQ(actual.svg_recolour, expected.svg_recolour);
    EXPECT_EQ(actual.toolkit_theme, expected.toolkit_theme);
    EXPECT_EQ(actual.avatar_palette, expected.avatar_palette);
    EXPECT_EQ(actual.yurn_palette, expected.yurn_palette);
}

TEST(BuiltinTheme, DocumentReadsValidatesAndDefinesTheWholeVocabulary) {
    auto document = read_theme_file(builtin_theme_document());
    ASSERT_TRUE(document.ok()) << document.error().describe();
    EXPECT_EQ(validate_theme(*document), std::nullopt);
    EXPECT_EQ(document->name, "Yurn Graphite Card");
    EXPECT_EQ(document->svg.size(), 12U);

    std::vector<std::string> tokens;
    for (const auto& [token, channels] : document->colors) tokens.push_back(token);
    EXPECT_EQ(tokens, std::vector<std::string>(kColourTokens.begin(), kColourTokens.end()));
    EXPECT_TRUE(std::is_sorted(kColourTokens.begin(), kColourTokens.end()));
    EXPECT_EQ(std::set<std::string_view>(kColourTokens.begin(), kColourTokens.end()).size(), 113U);
}

TEST(BuiltinTheme, EveryTokenResolvesInTheActiveTheme) {
    for (const std::string_view token : kColourTokens) {
        const ui::Color colour = theme_colour(token);
        for (const float channel : {colour.r, colour.g, colour.b, colour.a}) {
            EXPECT_TRUE(std::isfinite(channel) && channel >= 0 && channel <= 1) << token;
        }
    }
    EXPECT_EQ(active_theme().colour_map.size(), kColourTokens.size());
}

TEST(BuiltinTheme, KnownValues) {
    const Theme& theme = builtin();
    expect_colour_eq(theme_colour(theme, "text.muted"), rgb8(157, 174, 180));
    expect_colour_eq(theme_colour(theme, "overlay.veil"), {0.02F, 0.04F, 0.07F, 0.75F});
    expect_colour_eq(theme_colour(theme, "widget.text"), {0.9F, 0.9F, 0.9F, 1});
    expect_colour_eq(theme_colour(theme, "text.ink"), {0.86F, 0.9F, 0.94F, 1});
    expect_colour_eq(theme_colour(theme, "color.0_0_0"), {0, 0, 0, 1});
    expect_colour_eq(theme_colour(theme, "text.white"), {1, 1, 1, 1});
    // Equal values, separate tokens.
    EXPECT_EQ(theme_colour(theme, "context.surface"), theme_colour(theme, "menu.surface"));
    EXPECT_EQ(theme_colour(theme, "surface.rail"), theme_colour(theme, "widget.background"));
}

// The alpha_ suffix is only a name: the drawn alpha is the value's own.
TEST(BuiltinTheme, AlphaComesFromTheValueNotTheName) {
    const struct {
        std::string_view token;
        float alpha;
    } cases[] = {
        {"button.quiet.hover.alpha_0.35", 0.35F},    {"divider.date.alpha_0.13", 0.13F},
        {"divider.rail.alpha_0.4", 0.4F},            {"divider.section.alpha_0.2", 0.2F},
        {"preset.selection.alpha_0.1", 0.1F},        {"screen.overlay.alpha_0.92", 0.92F},
        {"voice.glass.border.alpha_0.13", 0.16F},    {"voice.glass.bottom.alpha_0.48", 0.98F},
        {"voice.glass.top.alpha_0.4", 0.98F},        {"voice.glow.alpha_0.2", 0.2F},
        {"voice.person.border.alpha_0.07", 0.06F},   {"voice.person.surface.alpha_0.045", 0.035F},
        {"preset.ink", 0.9F},                        {"workspace.artwork", 0.45F},
        {"overlay.veil", 0.75F},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(theme_colour(builtin(), c.token).a, c.alpha) << c.token;
}

TEST(BuiltinTheme, DerivedPartsComeFromTheirTokens) {
    const Theme& theme = builtin();
    EXPECT_EQ(theme.toolkit_theme.name, "Yurn Graphite Card");
    const ui::Palette& palette = theme.toolkit_theme.palette;
    expect_colour_eq(palette.background, rgb8(0x1f, 0x24, 0x27));
    expect_colour_eq(palette.text, {0.9F, 0.9F, 0.9F, 1});
    expect_colour_eq(palette.primary, rgb8(0x7b, 0xa1, 0xb2));
    expect_colour_eq(palette.success, rgb8(0x12, 0x66, 0x4f));
    expect_colour_eq(palette.warning, rgb8(0xff, 0xc1, 0x4e));
    expect_colour_eq(palette.danger, rgb8(0xc3, 0x42, 0x3f));
    for (std::size_t i = 0; i < kAvatarPaletteSize; ++i) {
        EXPECT_EQ(theme.avatar_palette[i], theme_colour(theme, "avatar." + std::to_string(i))) << i;
    }
    for (std::size_t i = 0; i < kYurnPaletteSize; ++i) {
        EXPECT_EQ(theme.yurn_palette[i], theme_colour(theme, "yurn." + std::to_string(i))) << i;
    }
    expect_colour_eq(theme.avatar_palette[10], rgb8(0x63, 0x75, 0x8d));
}

// Every built-in mapping sends a drawing colour to its own value, made opaque.
TEST(BuiltinTheme, RecolourMapKeepsDrawingColoursAndAddsOpaqueAlpha) {
    const std::vector<std::string> keys = {"#18242a", "#606e91", "#7298c6", "#829fba", "#929fbe", "#b7c3db",
                                           "#bdcbdc", "#c9a66b", "#d4dfed", "#d7b77d", "#dce5f2", "#edcc91"};
    ASSERT_EQ(builtin().svg_recolour.size(), keys.size());
    for (const auto& key : keys) {
        ASSERT_TRUE(builtin().svg_recolour.contains(key)) << key;
        EXPECT_EQ(builtin().svg_recolour.at(key), key + "ff");
    }
}

TEST(ThemeLookupDeathTest, UnknownTokenStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const std::string_view token : {"Text.muted", "text.muted ", "text.mute", "no.such.token", ""}) {
        EXPECT_DEATH((void)theme_colour(token), "Unknown Yurn colour token") << "'" << token << "'";
    }
}

TEST(ThemeFile, UnsetOrEmptyObjectChangesNothingAndWritesNothing) {
    for (const ThemeFileSource& source : {ThemeFileSource::unset(), file_with("{}"), file_with(" {\n}\n"),
                                          file_with(R"({"name": "", "colors": {}, "svg": {}})")}) {
        const Loaded loaded = load(source);
        EXPECT_TRUE(loaded.lines.empty());
        expect_same_theme(loaded.theme, builtin());
    }
}

TEST(ThemeFile, ChangesOnlyTheTokensItNames) {
    const Loaded loaded = load(file_with(R"({"name": "Night", "colors": {"text.muted": [1, 0, 0, 1],
        "avatar.3": [0.25, 0.5, 0.75, 0.5], "widget.primary": [0, 1, 0, 1]}})"));
    ASSERT_TRUE(loaded.lines.empty()) << loaded.lines.front();
    const Theme& theme = loaded.theme;
    EXPECT_EQ(theme_colour(theme, "text.muted"), (ui::Color{1, 0, 0, 1}));
    EXPECT_EQ(theme_colour(theme, "avatar.3"), (ui::Color{0.25F, 0.5F, 0.75F, 0.5F}));
    ASSERT_EQ(theme.colour_map.size(), builtin().colour_map.size());
    for (const auto& [token, colour] : builtin().colour_map) {
        if (token == "text.muted" || token == "avatar.3" || token == "widget.primary") continue;
        EXPECT_EQ(theme.colour_map.at(token), colour) << token;
    }
    // The derived parts follow the changed tokens.
    EXPECT_EQ(theme.avatar_palette[3], (ui::Color{0.25F, 0.5F, 0.75F, 0.5F}));
    EXPECT_EQ(theme.avatar_palette[2], builtin().avatar_palette[2]);
    EXPECT_EQ(theme.toolkit_theme.palette.primary, (ui::Color{0, 1, 0, 1}));
    EXPECT_EQ(theme.toolkit_theme.palette.danger, builtin().toolkit_theme.palette.danger);
    EXPECT_EQ(theme.toolkit_theme.name, "Night");
    EXPECT_EQ(theme.svg_recolour, builtin().svg_recolour);
}

TEST(ThemeFile, ChannelBoundsAreInclusive) {
    const Loaded loaded = load(file_with(R"({"colors": {"text.white": [0, 0, 1, 0], "text.ink": [1, 1, 1, 1]}})"));
    EXPECT_TRUE(loaded.lines.empty());
    EXPECT_EQ(theme_colour(loaded.theme, "text.white"), (ui::Color{0, 0, 1, 0}));
}

TEST(ThemeFile, RecolourMapFollowsChangedColoursAndMappings) {
    const struct {
        const char* file;
        const char* key;
        const char* value;
    } cases[] = {
        // 0.5 x 255 = 127.5 rounds away from zero.
        {R"({"colors": {"icon.blue": [0, 0, 0, 0.5]}})", "#829fba", "#00000080"},
        {R"({"svg": {"#829fba": "text.muted"}})", "#829fba", "#9daeb4ff"},
        {R"({"colors": {"icon.body": [0.002, 0.998, 0.5, 1]}})", "#929fbe", "#01fe80ff"},
        {R"({"colors": {"warning.ink": [0, 0.0019, 1, 0.0021]}})", "#edcc91", "#0000ff01"},
    };
    for (const auto& c : cases) {
        const Loaded loaded = load(file_with(c.file));
        ASSERT_TRUE(loaded.lines.empty()) << c.file << ": " << loaded.lines.front();
        EXPECT_EQ(loaded.theme.svg_recolour.at(c.key), c.value) << c.file;
        EXPECT_EQ(loaded.theme.svg_recolour.size(), 12U);
    }
}

std::string sized_file(std::size_t size) {
    std::string bytes = R"({"name": "Padded"})";
    bytes.resize(size, ' ');
    return bytes;
}

TEST(ThemeFile, AFileOfExactlyTheLimitIsRead) {
    const Loaded loaded = load(file_with(sized_file(kMaxThemeFileBytes)));
    EXPECT_TRUE(loaded.lines.empty());
    EXPECT_EQ(loaded.theme.toolkit_theme.name, "Padded");
}

TEST(ThemeFile, RefusedFilesLeaveTheBuiltInThemeAndWriteOneLine) {
    ThemeFileSource open_failed;
    open_failed.state = ThemeFileSource::State::OpenFailed;
    ThemeFileSource read_failed;
    read_failed.state = ThemeFileSource::State::ReadFailed;
    const std::string kJson = "invalid theme JSON";
    const std::string kUnknown = "unknown theme colour or SVG mapping";
    const std::string kChannels = "colour channels must be between zero and one";
    const struct {
        const char* what;
        ThemeFileSource source;
        std::string message;
    } cases[] = {
        {"cannot open", open_failed, "could not open theme file"},
        {"cannot read", read_failed, "could not read theme file"},
        {"one byte over the limit", file_with(sized_file(kMaxThemeFileBytes + 1)), "theme file exceeds 64 KiB"},
        {"not JSON", file_with("name = dark"), kJson},
        {"empty file", file_with(""), kJson},
        {"an array", file_with("[]"), kJson},
        {"text after the object", file_with(R"({"name": "x"} {})"), kJson},
        {"unknown top-level key", file_with(R"({"name": "x", "colours": {}})"), kJson},
        {"colors given twice", file_with(R"({"colors": {}, "colors": {}})"), kJson},
        {"three channels", file_with(R"({"colors": {"text.muted": [1, 0, 0]}})"), kJson},
        {"five channels", file_with(R"({"colors": {"text.muted": [1, 0, 0, 1, 1]}})"), kJson},
        {"colour as an object", file_with(R"({"colors": {"text.muted": {"r": 1, "g": 0, "b": 0, "a": 1}}})"), kJson},
        {"colour as text", file_with(R"({"colors": {"text.muted": "#ff0000"}})"), kJson},
        {"channel as text", file_with(R"({"colors": {"text.muted": [1, 0, "0", 1]}})"), kJson},
        {"SVG value not text", file_with(R"({"svg": {"#829fba": 7}})"), kJson},
        {"name not text", file_with(R"({"name": 3})"), kJson},
        {"unknown token", file_with(R"({"colors": {"text.mutedd": [1, 0, 0, 1]}})"), kUnknown},
        {"token in another case", file_with(R"({"colors": {"Text.muted": [1, 0, 0, 1]}})"), kUnknown},
        {"upper-case SVG key", file_with(R"({"svg": {"#829FBA": "icon.blue"}})"), kUnknown},
        {"SVG colour not mapped", file_with(R"({"svg": {"#123456": "icon.blue"}})"), kUnknown},
        {"SVG mapping to a missing token", file_with(R"({"svg": {"#829fba": "no.such.token"}})"),
         "invalid SVG colour mapping"},
        {"channel above one", file_with(R"({"colors": {"text.muted": [1.5, 0, 0, 1]}})"), kChannels},
        {"channel below zero", file_with(R"({"colors": {"text.muted": [0, -0.1, 0, 1]}})"), kChannels},
        {"alpha above one", file_with(R"({"colors": {"text.muted": [0, 0, 0, 1.0001]}})"), kChannels},
        // The reader refuses a number that no float holds.
        {"channel too large for a float", file_with(R"({"colors": {"text.muted": [1e39, 0, 0, 1]}})"), kJson},
        // Valid entries beside a bad one are not used either.
        {"good and bad entries", file_with(R"({"name": "Half", "colors": {"text.muted": [1, 0, 0, 1],
            "text.white": [2, 0, 0, 1]}, "svg": {"#829fba": "text.muted"}})"), kChannels},
    };
    for (const auto& c : cases) {
        const Loaded loaded = load(c.source);
        ASSERT_EQ(loaded.lines.size(), 1U) << c.what;
        EXPECT_EQ(loaded.lines[0], "Yurn theme: " + c.message + "; using the saved default palette.") << c.what;
        expect_same_theme(loaded.theme, builtin());
    }
}

TEST(ThemeValidation, FirstFailureWins) {
    const auto base = read_theme_file(builtin_theme_document());
    ASSERT_TRUE(base.ok());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        ThemeColors colors;
        ThemeSvgMap svg;
        std::optional<std::string> message;
    } cases[] = {
        {"valid", {}, {}, std::nullopt},
        {"not a number", {{"text.muted", {nan, 0, 0, 1}}}, {}, "colour channels must be between zero and one"},
        {"infinite alpha", {{"text.muted", {0, 0, 0, inf}}}, {}, "colour channels must be between zero and one"},
        {"upper-case hexadecimal key", {}, {{"#ABCDEF", "icon.blue"}}, std::nullopt},
        {"key too short", {}, {{"#12345", "icon.blue"}}, "invalid SVG colour mapping"},
        {"key too long", {}, {{"#1234567", "icon.blue"}}, "invalid SVG colour mapping"},
        {"key not hexadecimal", {}, {{"#12345g", "icon.blue"}}, "invalid SVG colour mapping"},
        {"key without its #", {}, {{"1234567", "icon.blue"}}, "invalid SVG colour mapping"},
        {"missing token", {}, {{"#123456", "icon.bleu"}}, "invalid SVG colour mapping"},
        {"colours before mappings", {{"text.muted", {2, 0, 0, 1}}}, {{"#12345", "icon.blue"}},
         "colour channels must be between zero and one"},
    };
    for (const auto& c : cases) {
        ThemeFile document = *base;
        for (const auto& [token, channels] : c.colors) document.colors[token] = channels;
        for (const auto& [key, token] : c.svg) document.svg[key] = token;
        EXPECT_EQ(validate_theme(document), c.message) << c.what;
    }
}

TEST(ThemeFileSourceTest, ReadsAtMostOneBytePastTheLimit) {
    test::TempDir dir;
    test::write_file(dir / "big.json", std::string(100000, 'x'));
    test::write_file(dir / "full.json", std::string(kMaxThemeFileBytes, 'y'));
    test::write_file(dir / "small.json", "{}");

    const ThemeFileSource big = read_theme_file_source((dir / "big.json").c_str());
    EXPECT_EQ(big.state, ThemeFileSource::State::Read);
    EXPECT_EQ(big.bytes.size(), kMaxThemeFileBytes + 1);
    const ThemeFileSource full = read_theme_file_source((dir / "full.json").c_str());
    EXPECT_EQ(full.bytes, std::string(kMaxThemeFileBytes, 'y'));
    EXPECT_EQ(read_theme_file_source((dir / "small.json").c_str()).bytes, "{}");

    EXPECT_EQ(read_theme_file_source(nullptr).state, ThemeFileSource::State::Unset);
    EXPECT_EQ(read_theme_file_source("").state, ThemeFileSource::State::OpenFailed);
    EXPECT_EQ(read_theme_file_source((dir / "missing.json").c_str()).state, ThemeFileSource::State::OpenFailed);
    EXPECT_EQ(read_theme_file_source(dir.path().c_str()).state, ThemeFileSource::State::ReadFailed);
}

// The process theme reads YURN_THEME_FILE once; a fresh process shows it, so these run as children.
bool muted_is_red() { return theme_colour("text.muted") == ui::Color::from_rgb8(255, 0, 0); }
ui::Color white() { return ui::Color::white(); }

class ActiveThemeTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ActiveThemeTest, UsesTheFileThatTheEnvironmentNames) {
    test::TempDir dir;
    test::write_file(dir / "theme.json", R"({"colors": {"text.muted": [1, 0, 0, 1]}})");
    test::ScopedEnv env("YURN_THEME_FILE", (dir / "theme.json").string());
    EXPECT_EXIT(std::exit(muted_is_red() && theme_colour("text.white") == white() ? 0 : 1),
                ::testing::ExitedWithCode(0), "^$");
}

TEST_F(ActiveThemeTest, RefusedFileIsReportedOnStandardErrorOnce) {
    test::TempDir dir;
    test::write_file(dir / "theme.json", R"({"colors": {"text.muted": [1, 0, 0]}})");
    test::ScopedEnv env("YURN_THEME_FILE", (dir / "theme.json").string());
    EXPECT_EXIT(
        {
            (void)theme_colour("text.muted");
            (void)active_theme();
            std::exit(muted_is_red() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0),
        "^Yurn theme: invalid theme JSON; using the saved default palette\\.\n$");
}

TEST_F(ActiveThemeTest, RelativePathIsTakenFromTheWorkingDirectory) {
    test::TempDir dir;
    test::write_file(dir / "mine.json", R"({"name": "Relative"})");
    test::ScopedEnv env("YURN_THEME_FILE", "mine.json");
    const std::string where = dir.path().string();
    EXPECT_EXIT(
        {
            if (chdir(where.c_str()) != 0) std::exit(2);
            std::exit(active_theme().toolkit_theme.name == "Relative" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST(ToolkitTheme, InstallGivesTheToolkitTheActivePalette) {
    const ui::Theme before = ui::theme();
    install_toolkit_theme();
    EXPECT_EQ(ui::theme(), active_theme().toolkit_theme);
    ui::set_theme(before);
}

}  // namespace
}  // namespace yurn
