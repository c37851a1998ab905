#include "theme/elements.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/testing.hpp"

namespace yurn {
namespace {

using ui::testing::Harness;
using ui::testing::RecordingRenderer;
using ui::testing::find_widget;
using ui::testing::texts_in;

ui::Color t(const char* token) { return theme_colour(token); }

const ui::Container& outer_container(const ui::Element& e) {
    const auto* c = ui::widget_as<ui::Container>(e);
    if (!c) throw std::runtime_error("not a container");
    return *c;
}

ui::ImageHandle picture(std::uint32_t w, std::uint32_t h) {
    auto made = ui::ImageHandle::from_rgba(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0x80));
    if (!made) throw std::runtime_error(made.error());
    return *made;
}

TEST(Avatars, InitialsOfTheFirstTwoWordsFullyUpperCased) {
    struct Case {
        const char* name;
        const char* initials;
    };
    const Case cases[] = {
        {"  ada   lovelace king", "AL"},
        {"ada", "A"},
        {"", ""},
        {"   ", ""},
        {"\u00df x", "SSX"},                  // one letter may become several
        {"\u00e9lan vital", "\u00c9V"},
        {"e\u0301lan vital", "EV"},            // a combining mark is not part of the first scalar
        {"\u3000ada\u00a0lovelace", "AL"},     // Unicode white space splits words
        {"\u2028\t\n", ""},
        {"\U0001F600 smile", "\U0001F600S"},   // a scalar outside the basic plane stays whole
    };
    for (const Case& c : cases) EXPECT_EQ(name_initials(c.name), c.initials) << '"' << c.name << '"';
}

TEST(Avatars, ColourChoiceIsFnv1aModuloTwelve) {
    EXPECT_EQ(fnv1a_32(""), 2166136261U);
    EXPECT_EQ(fnv1a_32("a"), 0xe40c292cU);
    EXPECT_EQ(fnv1a_32("foobar"), 0xbf9cf968U);
    struct Case {
        const char* name;
        std::size_t index;
    };
    const Case cases[] = {{"You", 0}, {"", 1}, {"a", 0xe40c292cU % 12}, {"foobar", 0xbf9cf968U % 12}};
    for (const Case& c : cases) {
        EXPECT_EQ(avatar_colour_index(c.name), c.index) << '"' << c.name << '"';
        EXPECT_EQ(avatar_colour(c.name), active_theme().avatar_palette[c.index]);
    }
}

TEST(Avatars, AvatarIsARoundBoxOfItsSizeWithScaledInitials) {
    struct Case {
        const char* name;
        int size;
        float text_size;
        bool speaking, alert;
    };
    const Case cases[] = {
        {"", 20, 8, false, false},            // the floor
        {"Ada Lovelace", 46, 13.8F, false, true},
        {"Grace", 30, 9, true, false},
        {"Linus", 28, 8.4F, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(avatar_text_size(c.size), c.text_size);
        const ui::Element e = avatar(c.name, c.size, c.speaking, c.alert);
        const ui::Container& box = outer_container(e);
        EXPECT_EQ(box.style_value(), avatar_style(avatar_colour(c.name), c.alert, c.speaking));
        EXPECT_EQ(box.padding_value(), ui::Padding(2, 0, 0, 0));
        EXPECT_EQ(box.width(), ui::Length(c.size));
        EXPECT_EQ(box.height(), ui::Length(c.size));
        EXPECT_EQ(texts_in(e), std::vector<std::string>{name_initials(c.name)});
    }
    // The empty name takes palette entry 1.
    EXPECT_EQ(outer_container(avatar("", 20)).style_value().background, ui::Background(t("avatar.1")));
}

TEST(PresenceBadge, DotCoversTheLowerRightCornerAndAddsNoSpace) {
    const ui::Rectangle dot = presence_dot_bounds({10, 10, 20, 20});
    EXPECT_EQ(dot, (ui::Rectangle{24.5F, 24.5F, 11, 11}));

    Harness h({200, 200});
    const ui::Color red{1, 0, 0, 1};
    const ui::Color blue{0, 0, 1, 1};
    h.view(ui::container(presence_badge(avatar("Ada", 20), red, blue)).padding(10));
    EXPECT_EQ(h.bounds({0}), (ui::Rectangle{10, 10, 20, 20}));
    RecordingRenderer r;
    h.draw(r);
    ASSERT_GE(r.quads.size(), 2U);
    // Drawn last, over the avatar.
    const auto& last = r.quads.back();
    EXPECT_EQ(last.quad.bounds, (ui::Rectangle{24.5F, 24.5F, 11, 11}));
    EXPECT_EQ(last.background, ui::Background(red));
    EXPECT_EQ(last.quad.border, (ui::Border{blue, 2, ui::Radius(100)}));
    EXPECT_FALSE(last.quad.shadow.visible());
}

TEST(PresenceBadge, LabelTellsActiveOnlyForTheExactStatus) {
    struct Case {
        const char* status;
        const char* dot;
        const char* tip;
    };
    const Case cases[] = {{"active", "presence.active", "Ada \u00b7 Active"},
                          {"Active", "presence.away", "Ada \u00b7 Away"},
                          {"away", "presence.away", "Ada \u00b7 Away"},
                          {"", "presence.away", "Ada \u00b7 Away"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const Person person{"Ada", "u1", c.status};
        EXPECT_EQ(presence_tooltip_text(person), c.tip);
        const ui::Element label = presence_label(avatar("Ada", 20), person);
        const auto* tip = ui::widget_as<ui::Tooltip>(label);
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->side(), ui::TooltipSide::Top);
        EXPECT_EQ(texts_in(tip->tip()), std::vector<std::string>{c.tip});

        Harness h({200, 200});
        h.view(ui::container(presence_label(avatar("Ada", 20), person)).padding(10));
        RecordingRenderer r;
        h.draw(r);
        ASSERT_FALSE(r.quads.empty());
        EXPECT_EQ(r.quads.back().background, ui::Background(t(c.dot)));
        EXPECT_EQ(r.quads.back().quad.border.color, t("surface.deep"));
    }
}

TEST(Frames, PreviewFrameShrinksButNeverEnlarges) {
    struct Case {
        std::uint32_t w, h;
        float max_w, max_h;
        ui::Size drawn;
    };
    const Case cases[] = {
        {1000, 500, 520, 420, {520, 260}},
        {400, 840, 520, 420, {200, 420}},
        {100, 50, 520, 420, {100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        Harness h({800, 600});
        h.view(preview_frame(picture(c.w, c.h), c.max_w, c.max_h));
        const ui::Rectangle image = h.bounds({0});
        EXPECT_EQ(image.size(), c.drawn);
        EXPECT_EQ(image.position(), (ui::Point{0, 0}));
    }
}

TEST(Frames, PaddedBoxVeilsTheWholeBaseAndCentresTheOverlay) {
    Harness h({400, 300});
    h.view(padded_box(ui::container(ui::space()).width(ui::Length::fill()).height(ui::Length::fill()),
                      ui::container(ui::space()).width(100).height(50)));
    EXPECT_EQ(h.bounds({1, 0}), (ui::Rectangle{0, 0, 400, 300}));
    EXPECT_EQ(h.bounds({1, 0, 0}), (ui::Rectangle{150, 125, 100, 50}));
    RecordingRenderer r;
    h.draw(r);
    ASSERT_EQ(r.quads.size(), 1U);
    EXPECT_EQ(r.quads[0].quad.bounds, (ui::Rectangle{0, 0, 400, 300}));
    EXPECT_EQ(r.quads[0].background, ui::Background(t("overlay.veil")));

    // The padding keeps a large overlay 16 pixels from every edge.
    h.view(padded_box(ui::container(ui::space()).width(ui::Length::fill()).height(ui::Length::fill()), ui::container(ui::space()).width(ui::Length::fill()).height(ui::Length::fill())));
    EXPECT_EQ(h.bounds({1, 0, 0}), (ui::Rectangle{16, 16, 368, 268}));
}

TEST(Frames, PaddedBoxKeepsThePointerFromTheBase) {
    Harness h({400, 300});
    auto base = ui::button(ui::space().width(ui::Length::fill()).height(ui::Length::fill()))
                    .width(ui::Length::fill())
                    .height(ui::Length::fill())
                    .on_press(std::string("base"));
    auto card = ui::button(ui::space().width(100).height(50)).on_press(std::string("card"));
    h.view(padded_box(std::move(base), std::move(card)));
    h.click({20, 20});
    EXPECT_TRUE(h.take_messages().empty()) << "a click on the veil reaches nothing under it";
    h.click({200, 150});
    const auto pressed = h.take_messages_of<std::string>();
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0], "card");
}

TEST(Frames, RulesAreOnePixelFillWidthBands) {
    struct Case {
        const char* rule;
        ui::Element element;
        ui::ContainerStyle style;
    };
    std::vector<Case> cases;
    cases.push_back({"divider", divider_rule(), section_divider_style()});
    cases.push_back({"date divider", date_divider_rule(), date_divider_style()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const ui::Container& box = outer_container(c.element);
        EXPECT_EQ(box.style_value(), c.style);
        EXPECT_EQ(box.width(), ui::Length::fill());
        EXPECT_EQ(box.height(), ui::Length(1));
    }
}

class ExpiryText : public ::testing::Test {
protected:
    void SetUp() override {
        tz_.emplace("TZ", "UTC");
        tzset();
    }
    void TearDown() override {
        tz_.reset();
        tzset();
    }
    std::optional<test::ScopedEnv> tz_;
};

TEST_F(ExpiryText, FormatsLocalTimeOrSaysThereIsNone) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "Expires 01 Jan 00:00"},
        {-1, "Expires 31 Dec 23:59"},  // rounds down before 1970
        {1700000000000, "Expires 14 Nov 22:13"},
        {std::numeric_limits<std::int64_t>::max(), "No expiry"},
        {std::numeric_limits<std::int64_t>::min(), "No expiry"},
    };
    for (const Case& c : cases) EXPECT_EQ(expiry_text(c.ms), c.text) << c.ms;
}

TEST(Colours, MutedTextIsTheThemeToken) { EXPECT_EQ(muted_text(), t("text.muted")); }

}  // namespace
}  // namespace yurn
