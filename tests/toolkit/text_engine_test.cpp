// Text measuring through Qt with the Noto Sans faces the test environment loaded.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/text_engine_impl.hpp"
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

namespace yurn::ui {
namespace {

bool cached(TextEngine& engine, std::string_view content) {
    for (const auto& entry : engine.impl().recent)
        if (entry.content == content) return true;
    return false;
}

// Every edit of a long value is a new text; the cache must not keep them all.
TEST(TextEngineCache, StaysWithinItsByteCapAsALongValueIsEdited) {
    constexpr std::size_t kCap = 512 * 1024;
    TextEngine engine(kCap);
    std::string value(2000, 'x');
    for (int i = 0; i < 40; ++i) {
        value += 'y';
        const Size s = engine.measure(run(value, Wrapping::NoWrap), kInfinity);
        EXPECT_GT(s.width, 0);
        EXPECT_LE(engine.cached_bytes(), kCap);
    }
    EXPECT_LT(engine.cached_layouts(), 40u);
    EXPECT_TRUE(cached(engine, value));
}

TEST(TextEngineCache, DropsTheLeastRecentlyUsedFirst) {
    TextEngine probe;
    probe.measure(run(std::string(1000, 'a')), kInfinity);
    const std::size_t one = probe.cached_bytes();
    // Room for two texts of this length, not three.
    TextEngine engine(one * 2 + one / 2);
    const std::string a(1000, 'a'), b(1000, 'b'), c(1000, 'c');
    engine.measure(run(a), kInfinity);
    engine.measure(run(b), kInfinity);
    engine.measure(run(a), kInfinity);
    engine.measure(run(c), kInfinity);
    EXPECT_TRUE(cached(engine, a));
    EXPECT_FALSE(cached(engine, b));
    EXPECT_TRUE(cached(engine, c));
    EXPECT_EQ(engine.cached_layouts(), 2u);
}

TEST(TextEngineCache, KeepsATextLargerThanTheCapUntilTheNextOne) {
    TextEngine engine(1024);
    const std::string big(5000, 'w');
    const Size s = engine.measure(run(big, Wrapping::NoWrap), kInfinity);
    EXPECT_GT(s.width, 1000);
    EXPECT_TRUE(cached(engine, big));
    engine.measure(run("small"), kInfinity);
    EXPECT_FALSE(cached(engine, big));
    EXPECT_EQ(engine.cached_layouts(), 1u);
    engine.clear_cache();
    EXPECT_EQ(engine.cached_bytes(), 0u);
}

}  // namespace
}  // namespace yurn::ui
