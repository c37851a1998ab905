// Rich text: links publish their message when clicked (and only then), lines wrap between words
// and inside words longer than the line, the text is never markup, and spans keep their colours.

#include <gtest/gtest.h>

#include <string>

#include "toolkit/rich_text.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"

namespace yurn::ui {
namespace {

struct Open {
    std::string url;
};

const Color kBlue{0, 0, 1, 1};
const Color kRed{1, 0, 0, 1};

// With the fixed measure at size 16 every character is 8 wide and a line is 20.8 high.
RichText linked() {
    return rich_text({span("see "), span("host …").link_to(Open{"https://host/x"}).color_of(kBlue), span(" now")});
}

std::vector<testing::RecordingRenderer::TextCall> drawn(testing::Harness& h) {
    testing::RecordingRenderer r;
    h.draw(r);
    return r.texts;
}

TEST(RichText, AClickOnALinkPublishesItsMessage) {
    testing::Harness h({400, 100});
    h.view(linked());
    h.click({50, 10});  // "see " is 32 wide, the link runs from 32 to 80
    const auto opened = h.take_messages_of<Open>();
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0].url, "https://host/x");
    h.move_to({40, 10});
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Pointer);
}

TEST(RichText, ClicksBesideALinkPublishNothing) {
    testing::Harness h({400, 100});
    h.view(linked());
    for (Point p : {Point{10, 10}, Point{90, 10}, Point{300, 10}, Point{50, 60}}) {
        h.click(p);
        EXPECT_TRUE(h.take_messages().empty()) << p.x << ", " << p.y;
        EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Idle);
    }
    // Pressing on the link and letting go elsewhere cancels.
    h.move_to({50, 10});
    h.press();
    h.move_to({10, 10});
    h.release();
    EXPECT_TRUE(h.take_messages().empty());
}

TEST(RichText, LinesBreakBetweenWordsAndAtLineBreaks) {
    testing::Harness h({100, 200});
    h.view(rich_text({span("aaaa bbbb "), span("cccc\ndd").color_of(kRed)}));
    const auto texts = drawn(h);
    ASSERT_EQ(texts.size(), 3U);
    EXPECT_EQ(texts[0].content, "aaaa bbbb ");
    EXPECT_EQ(texts[0].bounds.y, 0);
    EXPECT_EQ(texts[1].content, "cccc");
    EXPECT_EQ(texts[1].bounds.x, 0);
    EXPECT_FLOAT_EQ(texts[1].bounds.y, 20.8F);
    EXPECT_EQ(texts[1].color, kRed);
    EXPECT_EQ(texts[2].content, "dd");
    EXPECT_FLOAT_EQ(texts[2].bounds.y, 41.6F);
    EXPECT_FLOAT_EQ(h.bounds().height, 62.4F);
    EXPECT_EQ(h.bounds().width, 72);  // the widest line without its trailing space
}

TEST(RichText, TextIsNeverMarkup) {
    testing::Harness h({400, 100});
    h.view(rich_text({span("<b>bold</b> &amp;")}));
    const auto texts = drawn(h);
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_EQ(texts[0].content, "<b>bold</b> &amp;");
}

TEST(RichText, AVeryLongWordWrapsInsideTheWidth) {
    const std::string word(10000, 'w');
    testing::Harness h({100, 100000});
    h.view(rich_text({span("go "), span(word).link_to(Open{"u"})}));
    std::string joined;
    for (const auto& t : drawn(h)) {
        EXPECT_GE(t.bounds.x, 0);
        EXPECT_LE(t.bounds.right(), 100);
        joined += t.content;
    }
    EXPECT_EQ(joined, "go " + word);
    EXPECT_LE(h.bounds().width, 100);
    // "go " alone, then 12 characters of 8 to each line of 100.
    EXPECT_NEAR(h.bounds().height, (1 + 10000 / 12 + 1) * 20.8F, 0.5F);
}

class RichTextRendered : public ::testing::Test {
protected:
    TextEngine engine;
};

TEST_F(RichTextRendered, SpansKeepTheirColours) {
    testing::Harness h({240, 60}, &engine);
    h.view(rich_text({span("MMMM").color_of(kRed), span("MMMM").color_of(kBlue)}).size(30).weight(FontWeight::Bold));
    const Rectangle b = h.bounds();
    ASSERT_GT(b.width, 40);
    const RgbaImage img = h.render(engine, 1, Color::white());
    int red_left = 0, blue_left = 0, red_right = 0, blue_right = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < static_cast<int>(b.width); ++x) {
            const auto px = img.at(x, y);
            const bool red = px[0] > 180 && px[2] < 80;
            const bool blue = px[2] > 180 && px[0] < 80;
            const bool left = static_cast<float>(x) < b.width / 2;
            (left ? red_left : red_right) += red;
            (left ? blue_left : blue_right) += blue;
        }
    EXPECT_GT(red_left, 50);
    EXPECT_GT(blue_right, 50);
    EXPECT_EQ(blue_left, 0);
    EXPECT_EQ(red_right, 0);
}

TEST_F(RichTextRendered, LongWordsStayInsideTheWidthWithRealText) {
    testing::Harness h({150, 4000}, &engine);
    h.view(rich_text({span(std::string(600, 'm') + " tail")}).size(13));
    testing::RecordingRenderer r;
    h.draw(r);
    ASSERT_GT(r.texts.size(), 10U);
    for (const auto& t : r.texts) {
        TextRun run;
        run.content = t.content;
        run.size = 13;
        run.wrapping = Wrapping::NoWrap;
        EXPECT_LE(t.bounds.x + engine.measure(run, kInfinity).width, 150.5F) << t.content;
    }
}

TEST_F(RichTextRendered, RightToLeftTextWrapsAndDraws) {
    testing::Harness h({120, 400}, &engine);
    const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D ";
    const std::string arabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85";
    h.view(rich_text({span(hebrew + hebrew + hebrew), span(arabic).link_to(Open{"x"}), span(std::string(300, 'x'))}));
    EXPECT_LE(h.bounds().width, 120);
    EXPECT_GT(h.bounds().height, 40);
    const RgbaImage img = h.render(engine, 1, Color::white());
    int inked = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) inked += img.at(x, y)[0] < 128;
    EXPECT_GT(inked, 50);
}

}  // namespace
}  // namespace yurn::ui
