// Text measuring through Qt with the Noto Sans faces the test environment loaded.

#include <gtest/gtest.h>

#include <cmath>

#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

TextRun run(std::string_view content, Wrapping wrapping = Wrapping::Word, float size = 16) {
    TextRun s;
    s.content = content;
    s.family = "Noto Sans";
    s.size = size;
    s.line_height = 1.25F;
    s.wrapping = wrapping;
    return s;
}

TEST(TextEngine, OneLineIsTheLineHeightHigh) {
    TextEngine engine;
    const Size s = engine.measure(run("Hello there"), kInfinity);
    EXPECT_GT(s.width, 40);
    EXPECT_LT(s.width, 120);
    EXPECT_FLOAT_EQ(s.height, 20);
}

TEST(TextEngine, WordWrapBreaksBetweenWordsWithinTheWidth) {
    TextEngine engine;
    const float one_line = engine.measure(run("alpha beta gamma delta"), kInfinity).width;
    const Size wrapped = engine.measure(run("alpha beta gamma delta"), one_line / 2);
    EXPECT_LE(wrapped.width, one_line / 2);
    EXPECT_GE(wrapped.height, 40);
}

TEST(TextEngine, OnlyAnywhereBreaksInsideALongWord) {
    TextEngine engine;
    const std::string word(40, 'w');
    EXPECT_FLOAT_EQ(engine.measure(run(word, Wrapping::Word), 100).height, 20);
    EXPECT_GT(engine.measure(run(word, Wrapping::Anywhere), 100).height, 40);
    // The word that sticks out is reported at the offered width, never wider.
    EXPECT_FLOAT_EQ(engine.measure(run(word, Wrapping::Word), 100).width, 100);
}

TEST(TextEngine, NoWrapIgnoresTheWidthButNotLineBreaks) {
    TextEngine engine;
    const Size s = engine.measure(run("alpha beta gamma\nsecond", Wrapping::NoWrap), 10);
    EXPECT_GT(s.width, 10);
    EXPECT_FLOAT_EQ(s.height, 40);
}

TEST(TextEngine, EmptyTextKeepsOneLine) {
    TextEngine engine;
    const Size s = engine.measure(run(""), 100);
    EXPECT_FLOAT_EQ(s.width, 0);
    EXPECT_FLOAT_EQ(s.height, 20);
}

TEST(TextEngine, BadSizesGiveNoNaN) {
    TextEngine engine;
    for (float size : {0.0F, -3.0F, std::nanf(""), kInfinity}) {
        const Size s = engine.measure(run("abc", Wrapping::Word, size), std::nanf(""));
        EXPECT_TRUE(std::isfinite(s.width) && std::isfinite(s.height)) << size;
    }
}

TEST(TextEngine, RepeatedMeasuresHitTheCache) {
    TextEngine engine;
    engine.measure(run("cached"), 200);
    engine.measure(run("cached"), 200);
    EXPECT_EQ(engine.cached_layouts(), 1u);
    engine.measure(run("cached"), 150);
    EXPECT_EQ(engine.cached_layouts(), 2u);
    // Unwrapped text does not depend on the width.
    engine.measure(run("cached", Wrapping::NoWrap), 200);
    engine.measure(run("cached", Wrapping::NoWrap), 50);
    EXPECT_EQ(engine.cached_layouts(), 3u);
}

TEST(TextEngine, MediumWeightIsMeasuredWithItsOwnFace) {
    TextEngine engine;
    TextRun medium = run("Weight of the medium face");
    medium.weight = FontWeight::Medium;
    const float regular_width = engine.measure(run("Weight of the medium face"), kInfinity).width;
    EXPECT_NE(engine.measure(medium, kInfinity).width, regular_width);
}

TEST(TextEngine, TextWidgetLaysOutWithTheEngine) {
    TextEngine engine;
    testing::Harness h({300, 300}, &engine);
    h.view(container(text("one two three four five six seven").size(13).line_height(1.3F)).width(80));
    const Rectangle r = h.bounds({0});
    EXPECT_LE(r.width, 80);
    EXPECT_GT(r.height, 13 * 1.3F * 2);
    const float lines = r.height / (13 * 1.3F);
    EXPECT_NEAR(lines, std::round(lines), 1e-4);
}

}  // namespace
}  // namespace yurn::ui
