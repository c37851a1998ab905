// Views are checked by looking at the element tree they return, without laying it out.

#include <gtest/gtest.h>

#include "toolkit/testing.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

struct OpenSettings {};
struct Other {};

Element bar(float spacing) {
    return container(row({text("Yurn"),
                          tooltip(button(text("S")).on_press(Other{}), text("Search"), TooltipSide::Bottom),
                          tooltip(button(text("G")).on_press(OpenSettings{}), text("Settings"), TooltipSide::Bottom)})
                         .spacing(spacing))
        .height(56);
}

TEST(Inspect, FindsTheControlBehindATooltip) {
    const Element view = bar(8);
    const Tooltip* settings = testing::find_widget<Tooltip>(view, [](const Tooltip& t) {
        return testing::texts_in(t.tip()) == std::vector<std::string>{"Settings"};
    });
    ASSERT_NE(settings, nullptr);
    const Button* control = widget_as<Button>(settings->content());
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->message().has_value());
    EXPECT_NE(control->message()->get<OpenSettings>(), nullptr);
}

TEST(Inspect, ListsTextsInTreeOrderAndReadsLayoutValues) {
    const Element view = bar(2);
    EXPECT_EQ(testing::texts_in(view), (std::vector<std::string>{"Yurn", "S", "Search", "G", "Settings"}));
    const Row* r = testing::find_widget<Row>(view, [](const Row&) { return true; });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->spacing_value(), 2);
    EXPECT_EQ(testing::find_widget<Column>(view, [](const Column&) { return true; }), nullptr);
}

ContainerStyle bar_surface() {
    ContainerStyle s;
    s.background = Color::from_rgb8(30, 31, 34);
    return s;
}

ContainerStyle divider() {
    ContainerStyle s;
    s.background = Color::white().with_alpha(0.4F);
    return s;
}

// The shape of a top bar as views write it: one expression of value builders.
Element top_bar(bool narrow) {
    return container(row({text("Yurn"),
                          container(space()).width(1).height(24).style(divider),
                          tooltip(button(text("G")).on_press(OpenSettings{}), text("Settings"), TooltipSide::Bottom)})
                         .spacing(narrow ? 2 : 8)
                         .align_y(Alignment::Center))
        .width(Length::fill())
        .height(56)
        .padding(narrow ? Padding{8} : Padding{8, 16, 8, 16})
        .style(bar_surface);
}

TEST(Inspect, BarBuiltFromValueBuilders) {
    const Element narrow = top_bar(true);
    const Container* bar = widget_as<Container>(narrow);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->padding_value(), Padding(8));
    EXPECT_EQ(bar->style_value().background, std::optional<Background>(Color::from_rgb8(30, 31, 34)));
    EXPECT_EQ(testing::find_widget<Row>(narrow, [](const Row&) { return true; })->spacing_value(), 2);
    EXPECT_EQ(testing::find_widget<Row>(top_bar(false), [](const Row&) { return true; })->spacing_value(), 8);

    testing::Harness h({400, 100});
    h.view(top_bar(false));
    EXPECT_EQ(h.bounds(), (Rectangle{0, 0, 400, 56}));
    EXPECT_EQ(h.bounds({0, 1}).height, 24);
    // Centred in the row, which is as high as the button and sits inside the padding.
    EXPECT_FLOAT_EQ(h.bounds({0}).y, 8);
    EXPECT_FLOAT_EQ(h.bounds({0, 1}).y - h.bounds({0}).y, (h.bounds({0}).height - 24) / 2);
}

}  // namespace
}  // namespace yurn::ui
