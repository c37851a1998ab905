// The toolkit theme: the window background, the default text colour and the default widget styles
// follow the theme the program sets; the shade helpers move colours the stated way.

#include <gtest/gtest.h>

#include "toolkit/fake_platform.hpp"
#include "toolkit/pick_list.hpp"
#include "toolkit/runtime.hpp"
#include "toolkit/slider.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

Theme dark() {
    return Theme{"Dark",
                 Palette{Color::from_rgb8(0x20, 0x22, 0x25), Color::from_rgb8(0xee, 0xee, 0xee), Color::from_rgb8(0x30, 0x80, 0xf0),
                         Color::from_rgb8(0x20, 0xa0, 0x40), Color::from_rgb8(0xe0, 0xa0, 0x20), Color::from_rgb8(0xe0, 0x30, 0x30)}};
}

// Puts the light theme back, so that the other tests see the default.
class ThemeTest : public ::testing::Test {
protected:
    void TearDown() override { set_theme(default_theme()); }
};

TEST_F(ThemeTest, TheDefaultIsLightUntilTheProgramSetsItsOwn) {
    EXPECT_EQ(theme(), default_theme());
    EXPECT_EQ(theme().palette.background, Color::white());
    EXPECT_EQ(theme().palette.text, Color::black());
    set_theme(dark());
    EXPECT_EQ(theme().name, "Dark");
    EXPECT_EQ(theme().palette, dark().palette);
}

TEST_F(ThemeTest, WindowsWithoutAColourOfTheirOwnUseThePalette) {
    set_theme(dark());
    testing::FakePlatform platform;
    auto [id, open] = Task::open_window({"Main", {200, 100}, {}, {}, true, {}});
    Program program;
    program.update = [](Message) { return Task::none(); };
    program.view = [](WindowId) { return Element(text("hello")); };
    Runtime runtime(platform, std::move(program));
    runtime.start(std::move(open));
    auto* w = platform.window(id);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->host, nullptr);
    EXPECT_EQ(w->host->background(id), dark().palette.background);

    testing::RecordingRenderer r;
    w->host->paint(id, r);
    ASSERT_EQ(r.texts.size(), 1U);
    EXPECT_EQ(r.texts[0].color, dark().palette.text);
}

TEST_F(ThemeTest, TheProgramsOwnBackgroundWins) {
    set_theme(dark());
    testing::FakePlatform platform;
    auto [id, open] = Task::open_window({"Main", {200, 100}, {}, {}, true, {}});
    Program program;
    program.update = [](Message) { return Task::none(); };
    program.view = [](WindowId) { return Element(space()); };
    program.background = [](WindowId) { return Color{0, 1, 0, 1}; };
    Runtime runtime(platform, std::move(program));
    runtime.start(std::move(open));
    EXPECT_EQ(platform.window(id)->host->background(id), (Color{0, 1, 0, 1}));
}

TEST_F(ThemeTest, DefaultStylesFollowThePalette) {
    set_theme(dark());
    const Palette& p = dark().palette;
    EXPECT_EQ(default_button_style(ButtonStatus::Active).background, std::optional<Background>(p.primary));
    EXPECT_NE(default_button_style(ButtonStatus::Hovered).background, default_button_style(ButtonStatus::Active).background);
    EXPECT_EQ(default_slider_style(SliderStatus::Active).rail.before, Background(p.primary));
    EXPECT_EQ(default_pick_list_style(PickListStatus::Active).text_color, p.text);
    EXPECT_EQ(default_menu_style().selected_background, Background(p.primary));
    EXPECT_EQ(InheritedStyle{}.text_color, p.text);
}

TEST_F(ThemeTest, ShadesMoveTowardsAndAwayFromTheBackground) {
    const Color red{1, 0, 0, 1};
    EXPECT_EQ(mix(Color::black(), Color::white(), 0.5F), (Color{0.5F, 0.5F, 0.5F, 1}));
    EXPECT_EQ(mix(Color::black(), Color{1, 1, 1, 0}, 2), (Color{1, 1, 1, 0}));  // t is clamped
    EXPECT_EQ(mix(red, Color::white(), std::numeric_limits<float>::quiet_NaN()), red);

    // On white, weaker lightens and stronger darkens; on a dark background the other way round.
    EXPECT_GT(weaker(red, 0.5F).g, 0.4F);
    EXPECT_LT(stronger(red, 0.5F).r, 0.6F);
    set_theme(dark());
    EXPECT_LT(weaker(red, 0.5F).r, 0.7F);
    EXPECT_GT(stronger(red, 0.5F).g, 0.4F);
    EXPECT_EQ(stronger(red.with_alpha(0.3F), 0.5F).a, 0.3F);
}

}  // namespace
}  // namespace yurn::ui
