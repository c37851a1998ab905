// Layout of the length semantics, with exact rectangles. Text uses the fixed-advance measure: each
// character is half the size wide.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "toolkit/testing.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

using Path = std::vector<std::size_t>;

struct Expect {
    Path path;
    Rectangle bounds;
};

struct LayoutCase {
    const char* name;
    Size window;
    std::function<Element()> view;
    std::vector<Expect> expect;
};

Space box(float w, float h) { return space().width(w).height(h); }

Rectangle at(Layout layout, const Path& path) {
    for (std::size_t i : path) {
        EXPECT_LT(i, layout.child_count());
        if (i >= layout.child_count()) return {};
        layout = layout.child(i);
    }
    return layout.bounds();
}

void expect_finite(Layout layout) {
    const Rectangle r = layout.bounds();
    EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height))
        << r.x << "," << r.y << " " << r.width << "x" << r.height;
    EXPECT_GE(r.width, 0);
    EXPECT_GE(r.height, 0);
    for (std::size_t i = 0; i < layout.child_count(); ++i) expect_finite(layout.child(i));
}

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LengthLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LengthLayout, PlacesEveryNodeExactly) {
    const LayoutCase& c = GetParam();
    testing::Harness h(c.window);
    h.view(c.view());
    expect_finite(h.ui().layout());
    for (const Expect& e : c.expect) {
        const Rectangle r = at(h.ui().layout(), e.path);
        EXPECT_FLOAT_EQ(r.x, e.bounds.x) << "x of child path size " << e.path.size();
        EXPECT_FLOAT_EQ(r.y, e.bounds.y) << "y of child path size " << e.path.size();
        EXPECT_FLOAT_EQ(r.width, e.bounds.width) << "width of child path size " << e.path.size();
        EXPECT_FLOAT_EQ(r.height, e.bounds.height) << "height of child path size " << e.path.size();
    }
}

const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, LengthLayout,
    ::testing::Values(
        LayoutCase{"column_of_fixed_children_with_spacing_and_padding", {500, 500},
                   [] { return Element(column({box(30, 10), box(50, 20)}).spacing(5).padding(Padding{1, 2, 3, 4})); },
                   {{{}, {0, 0, 56, 39}}, {{0}, {4, 1, 30, 10}}, {{1}, {4, 16, 50, 20}}}},
        LayoutCase{"row_shares_the_rest_by_fill_portion", {330, 100},
                   [] {
                       return Element(row({box(60, 10), space().width(Length::fill()), space().width(Length::fill_portion(2))})
                                          .width(Length::fill()));
                   },
                   {{{}, {0, 0, 330, 10}}, {{0}, {0, 0, 60, 10}}, {{1}, {60, 0, 90, 0}}, {{2}, {150, 0, 180, 0}}}},
        LayoutCase{"fill_after_spacing_and_padding", {200, 50},
                   [] {
                       return Element(row({box(20, 10), space().width(Length::fill()).height(10)})
                                          .spacing(10).padding(5).width(Length::fill()));
                   },
                   {{{1}, {35, 5, 160, 10}}}},
        LayoutCase{"fill_in_a_shrinking_row_takes_the_available_width", {400, 100},
                   [] { return Element(row({space().width(Length::fill()).height(5)})); },
                   {{{}, {0, 0, 400, 5}}, {{0}, {0, 0, 400, 5}}}},
        LayoutCase{"cross_fill_in_a_shrinking_column_takes_the_widest_sibling", {400, 400},
                   [] { return Element(column({box(120, 10), horizontal_rule(2), box(80, 10)})); },
                   {{{}, {0, 0, 120, 22}}, {{1}, {0, 10, 120, 2}}}},
        LayoutCase{"column_alignment_on_the_cross_axis", {400, 400},
                   [] { return Element(column({box(100, 10), box(40, 10)}).align_x(Alignment::Center)); },
                   {{{1}, {30, 10, 40, 10}}}},
        LayoutCase{"row_alignment_end_on_the_cross_axis", {400, 400},
                   [] { return Element(row({box(10, 50), box(10, 20)}).align_y(Alignment::End)); },
                   {{{1}, {10, 30, 10, 20}}}},
        LayoutCase{"max_width_caps_a_filling_column", {300, 100},
                   [] { return Element(column({space().width(Length::fill()).height(4)}).width(Length::fill()).max_width(100)); },
                   {{{}, {0, 0, 100, 4}}, {{0}, {0, 0, 100, 4}}}},
        LayoutCase{"container_centres_its_content", {400, 400},
                   [] { return Element(container(box(40, 20)).width(100).height(50).center()); },
                   {{{}, {0, 0, 100, 50}}, {{0}, {30, 15, 40, 20}}}},
        LayoutCase{"container_padding_is_top_right_bottom_left", {400, 400},
                   [] { return Element(container(box(10, 10)).padding(Padding{1, 2, 3, 4})); },
                   {{{}, {0, 0, 16, 14}}, {{0}, {4, 1, 10, 10}}}},
        LayoutCase{"container_end_alignment_inside_padding", {400, 400},
                   [] {
                       return Element(container(box(10, 10)).width(50).height(40).padding(5)
                                          .align_x(Alignment::End).align_y(Alignment::End));
                   },
                   {{{0}, {35, 25, 10, 10}}}},
        LayoutCase{"container_max_height_caps_fill", {400, 400},
                   [] { return Element(container(space()).width(Length::fill()).height(Length::fill()).max_height(30)); },
                   {{{}, {0, 0, 400, 30}}}},
        LayoutCase{"fixed_wider_than_the_window_keeps_its_width", {100, 100},
                   [] { return Element(container(space()).width(250).height(20)); },
                   {{{}, {0, 0, 250, 20}}}},
        LayoutCase{"children_that_do_not_fit_overflow_at_their_own_size", {50, 50},
                   [] { return Element(row({box(40, 10), box(40, 10), space().width(Length::fill())}).spacing(10)); },
                   {{{}, {0, 0, 100, 10}}, {{0}, {0, 0, 40, 10}}, {{1}, {50, 0, 40, 10}}, {{2}, {100, 0, 0, 0}}}},
        LayoutCase{"a_shrinking_row_of_fixed_children_keeps_its_height_when_out_of_room", {100, 50},
                   [] { return Element(column({box(10, 45), row({box(10, 20)}), box(10, 5)})); },
                   {{{1}, {0, 45, 10, 20}}, {{2}, {0, 65, 10, 5}}}},
        LayoutCase{"zero_window_never_divides_by_zero", {0, 0},
                   [] {
                       return Element(column({row({space().width(Length::fill()), space().width(Length::fill_portion(3))}).spacing(8),
                                              container(text("abc")).width(Length::fill()).padding(10).center()})
                                          .width(Length::fill()).height(Length::fill()).spacing(4));
                   },
                   {{{}, {0, 0, 0, 0}}, {{0, 1}, {8, 0, 0, 0}}}},
        LayoutCase{"unbounded_window_turns_main_axis_fill_into_shrink", {kInf, kInf},
                   [] { return Element(row({box(10, 10), space().width(Length::fill()).height(Length::fill())}).width(Length::fill())); },
                   {{{}, {0, 0, 10, 10}}, {{1}, {10, 0, 0, 10}}}},
        LayoutCase{"text_wraps_at_the_available_width", {400, 400},
                   [] { return Element(container(text("abcdefghij").size(10).line_height(1.5F)).width(30)); },
                   {{{0}, {0, 0, 30, 30}}}},
        LayoutCase{"unwrapped_text_keeps_its_width_and_overflows", {400, 400},
                   [] { return Element(container(text("abcdefghij").size(10).wrapping(Wrapping::NoWrap)).width(30)); },
                   {{{}, {0, 0, 30, 13}}, {{0}, {0, 0, 50, 13}}}},
        LayoutCase{"button_centres_content_inside_padding", {400, 400},
                   [] { return Element(button(box(20, 10)).padding(5).width(50)); },
                   {{{}, {0, 0, 50, 20}}, {{0}, {15, 5, 20, 10}}}},
        LayoutCase{"stack_layers_take_the_first_layers_size", {400, 400},
                   [] {
                       return Element(stack({box(80, 60), container(box(10, 10)).width(Length::fill()).height(Length::fill()).center()}));
                   },
                   {{{}, {0, 0, 80, 60}}, {{1}, {0, 0, 80, 60}}, {{1, 0}, {35, 25, 10, 10}}}},
        LayoutCase{"nested_offsets_add_up", {400, 400},
                   [] {
                       return Element(container(column({box(5, 5), row({box(7, 7), box(3, 3)}).padding(2)}).padding(10)).padding(1));
                   },
                   {{{0, 1, 1}, {1 + 10 + 2 + 7, 1 + 10 + 5 + 2, 3, 3}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Layout, EmptyColumnIsItsPadding) {
    testing::Harness h({100, 100});
    h.view(column().padding(Padding{3, 4}));
    EXPECT_EQ(h.bounds(), (Rectangle{0, 0, 8, 6}));
}

}  // namespace
}  // namespace yurn::ui
