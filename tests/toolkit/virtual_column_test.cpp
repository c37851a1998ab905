// The virtual column inside a scrollable: only the rows in view (and a margin) are built and laid
// out, measured heights replace estimates without moving what is shown, rows are rebuilt only when
// their revision changes, and the rows shown take the pointer.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "toolkit/operations.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/virtual_column.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

struct Pressed {
    std::string row;
};

// Rows "r<first>" ... with the given heights; `built` records which rows were built.
struct Rows {
    int first = 0;
    std::vector<float> heights;
    std::string suffix;
    std::uint64_t revision = 1;
    std::shared_ptr<std::set<int>> built = std::make_shared<std::set<int>>();

    std::string name(std::size_t i) const { return "r" + std::to_string(first + static_cast<int>(i)); }

    Element view(float estimate = 10, ScrollAnchor anchor = ScrollAnchor::End) const {
        std::vector<VirtualItem> items;
        for (std::size_t i = 0; i < heights.size(); ++i) items.push_back({name(i), revision});
        auto column = virtual_column(std::move(items),
                                     [rows = *this](std::size_t i) -> Element {
                                         rows.built->insert(rows.first + static_cast<int>(i));
                                         return button(text(rows.name(i) + rows.suffix))
                                             .on_press(Pressed{rows.name(i)})
                                             .width(Length::fill())
                                             .height(rows.heights[i]);
                                     })
                          .estimated_height(estimate)
                          .margin(0);
        return scrollable(Element(std::move(column)))
            .id("rows")
            .width(200)
            .height(200)
            .vertical(Scrollbar().anchor(anchor));
    }
};

Rows uniform(int n, float height) {
    Rows rows;
    rows.heights.assign(static_cast<std::size_t>(n), height);
    return rows;
}

// The top edge of each row drawn, by name.
std::vector<std::pair<std::string, float>> drawn(testing::Harness& h) {
    testing::RecordingRenderer r;
    h.draw(r);
    std::vector<std::pair<std::string, float>> out;
    for (const auto& t : r.texts) out.emplace_back(t.content, t.bounds.y);
    return out;
}

float top_of(testing::Harness& h, const std::string& row) {
    for (const auto& [name, y] : drawn(h))
        if (name == row) return y;
    ADD_FAILURE() << row << " is not drawn";
    return -1;
}

const Scrollable& scroller(testing::Harness& h) { return *widget_as<Scrollable>(*h.ui().root()); }

TEST(VirtualColumn, BuildsOnlyTheRowsInViewFromTheAnchoredEnd) {
    testing::Harness h({300, 300});
    const Rows rows = uniform(10'000, 50);
    h.view(rows.view());
    // 200 pixels at the end: at most the 20 rows the estimate of 10 fits were ever built, and the
    // last four, once measured, are what is laid out and drawn.
    EXPECT_GE(*rows.built->begin(), 9980);
    const auto shown = drawn(h);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown.front().first, "r9996");
    EXPECT_EQ(shown.back().first, "r9999");

    h.move_to({100, 100});
    h.send(WheelScrolled{{0, -120}});
    EXPECT_EQ(drawn(h).front().first, "r9993");
    // The rows that scrolled out are no longer laid out or drawn.
    for (const auto& [name, y] : drawn(h)) EXPECT_GT(y + 50, 0) << name;
}

TEST(VirtualColumn, MeasuredHeightsDoNotMoveWhatIsShown) {
    for (const ScrollAnchor anchor : {ScrollAnchor::End, ScrollAnchor::Start}) {
        SCOPED_TRACE(anchor == ScrollAnchor::End ? "anchored at the end" : "anchored at the start");
        testing::Harness h({300, 300});
        // Estimated at 80, every row is 50 high: steps up measure new rows above the view.
        const Rows rows = uniform(200, 50);
        h.view(rows.view(80, anchor));
        SnapTo to_end("rows", RelativeOffset{0, anchor == ScrollAnchor::End ? 0.0F : 1.0F});
        h.ui().operate(to_end);
        h.view(rows.view(80, anchor));
        EXPECT_EQ(drawn(h).back().first, "r199");
        h.move_to({100, 100});
        h.send(WheelScrolled{{0, -175}});
        for (int step = 0; step < 5; ++step) {
            const auto shown = drawn(h);
            ASSERT_FALSE(shown.empty());
            const std::string top = shown.front().first;
            const float y = shown.front().second;
            h.send(WheelScrolled{{0, -30}});
            // The row that was at the top moved down by exactly the wheel step.
            EXPECT_FLOAT_EQ(top_of(h, top), y + 30) << "step " << step;
        }
    }
}

TEST(VirtualColumn, RowsAddedAroundTheViewLeaveItInPlace) {
    testing::Harness h({300, 300});
    Rows rows = uniform(100, 50);
    rows.first = 100;
    h.view(rows.view());
    h.move_to({100, 100});
    h.send(WheelScrolled{{0, -1000}});
    const std::string top = drawn(h).front().first;
    const float y = drawn(h).front().second;

    struct Case {
        const char* name;
        int first;
        std::size_t count;
    };
    // Older rows loaded above, a new row at the end, both.
    for (const Case& c : {Case{"older", 50, 150}, Case{"newer", 50, 151}, Case{"both", 0, 202}}) {
        rows.first = c.first;
        rows.heights.assign(c.count, 50);
        h.view(rows.view());
        EXPECT_FLOAT_EQ(top_of(h, top), y) << c.name;
    }
    // At the newest end the view follows what is added.
    h.send(WheelScrolled{{0, 100'000}});
    rows.heights.push_back(50);
    h.view(rows.view());
    EXPECT_EQ(drawn(h).back().first, "r202");
    EXPECT_EQ(scroller(h).viewport(h.tree(), h.ui().layout()).offset.y, 0);
}

// Older messages that join the author group at the top of the view make one new, tall row of it:
// the row that held the view is gone, and the new row's estimate alone is shorter than the
// distance the reader was from the end. What lies below keeps its place.
TEST(VirtualColumn, WhenTheRowHoldingTheViewIsGoneTheDistanceFromTheEndIsKept) {
    testing::Harness h({300, 300});
    Rows rows = uniform(100, 50);
    h.view(rows.view());
    h.move_to({100, 100});
    h.send(WheelScrolled{{0, -900}});
    const float y = top_of(h, "r80");

    // Rows r0 ... r79 become one row "merged", 3,000 high, estimated at 10.
    std::vector<VirtualItem> items{{"merged", 1}};
    for (int i = 80; i < 100; ++i) items.push_back({"r" + std::to_string(i), 1});
    auto column = virtual_column(std::move(items),
                                 [](std::size_t i) -> Element {
                                     const std::string name = i == 0 ? "merged" : "r" + std::to_string(79 + i);
                                     return text(name).width(Length::fill()).height(i == 0 ? 3000.0F : 50.0F);
                                 })
                      .estimated_height(10)
                      .margin(0);
    h.view(scrollable(Element(std::move(column))).id("rows").width(200).height(200).vertical(Scrollbar().anchor_end()));
    EXPECT_FLOAT_EQ(top_of(h, "r80"), y);
    EXPECT_EQ(scroller(h).viewport(h.tree(), h.ui().layout()).offset.y, 900);
}

TEST(VirtualColumn, RowsAreBuiltAgainOnlyWhenTheirRevisionChanges) {
    testing::Harness h({300, 300});
    Rows rows = uniform(20, 50);
    h.view(rows.view());
    rows.suffix = " edited";
    h.view(rows.view());
    EXPECT_EQ(drawn(h).back().first, "r19");  // same revision: kept as built
    rows.revision = 2;
    h.view(rows.view());
    EXPECT_EQ(drawn(h).back().first, "r19 edited");
}

TEST(VirtualColumn, TheRowsShownTakeThePointerAndSnapsReachTheEnds) {
    testing::Harness h({300, 300});
    const Rows rows = uniform(1'000, 50);
    h.view(rows.view());
    h.click({100, 175});
    auto messages = h.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].get<Pressed>()->row, "r999");

    SnapTo to_start("rows", RelativeOffset{0, 1});
    h.ui().operate(to_start);
    h.view(rows.view());
    EXPECT_EQ(drawn(h).front().first, "r0");
    h.click({100, 25});
    messages = h.take_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().get<Pressed>()->row, "r0");
}

}  // namespace
}  // namespace yurn::ui
