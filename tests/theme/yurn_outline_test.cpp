#include "theme/yurn_outline.hpp"

#include <gtest/gtest.h>

#include "toolkit/scrollable.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/widgets.hpp"

namespace yurn {
namespace {

using ui::Rectangle;

TEST(YurnOutline, PlainOutlineStartsHalfAPixelInside) {
    const OutlineDrawing d = outline_drawing(Rectangle{100, 50, 300, 200}, std::nullopt);
    EXPECT_EQ(d.canvas, (Rectangle{100, 50, 300, 200}));
    EXPECT_EQ(d.path,
              "M 7.5 0.5 H 292.5 Q 299.5 0.5 299.5 7.5 V 192.5 Q 299.5 199.5 292.5 199.5 H 7.5 "
              "Q 0.5 199.5 0.5 192.5 V 7.5 Q 0.5 0.5 7.5 0.5 Z");
    EXPECT_EQ(d.svg,
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"200\" viewBox=\"0 0 300 200\">"
              "<path d=\"" + d.path + "\" fill=\"none\" stroke=\"white\" stroke-width=\"1\" stroke-linejoin=\"round\"/></svg>");
}

TEST(YurnOutline, TabWrapsTheRecordedRectangle) {
    const OutlineDrawing d = outline_drawing(Rectangle{300, 100, 600, 400}, Rectangle{12, 150, 280, 60});
    EXPECT_EQ(d.canvas, (Rectangle{12, 100, 888, 400}));
    EXPECT_EQ(d.path.rfind("M 295.5 0.5 H 880.5 ", 0), 0U) << d.path;
    EXPECT_NE(d.path.find("Q 288.5 399.5 288.5 392.5 V 116.5 Q 288.5 109.5 281.5 109.5 H 7.5 Q 0.5 109.5 0.5 102.5 "
                          "V 57.5 Q 0.5 50.5 7.5 50.5 H 281.5 Q 288.5 50.5 288.5 43.5 V 7.5 Q 288.5 0.5 295.5 0.5 Z"),
              std::string::npos)
        << d.path;
}

TEST(YurnOutline, CornerRadiusFollowsTheSmallerSide) {
    struct Case {
        Rectangle bounds;
        const char* start;
    };
    const Case cases[] = {
        {{0, 0, 10, 200}, "M 5.5 0.5 H 4.5 "},   // r = 5
        {{0, 0, 0, 200}, "M 0.5 0.5 H -0.5 "},   // r = 0
        {{0, 0, 300, 6}, "M 3.5 0.5 H 296.5 "},  // r = 3
    };
    for (const Case& c : cases) {
        const std::string path = outline_drawing(c.bounds, std::nullopt).path;
        EXPECT_EQ(path.rfind(c.start, 0), 0U) << path;
    }
}

TEST(YurnOutline, NoTabWhenTheRecordedRectangleLeavesTheStraightEdge) {
    const Rectangle bounds{300, 100, 600, 400};
    for (const Rectangle attachment : {Rectangle{12, 105, 280, 60}, Rectangle{12, 440, 280, 60}}) {
        const OutlineDrawing d = outline_drawing(bounds, attachment);
        EXPECT_EQ(d.canvas.x, 12) << "the canvas still reaches the recorded rectangle";
        EXPECT_EQ(d.path.find("H 7.5"), std::string::npos) << d.path;
        EXPECT_NE(d.path.find("Q 288.5 399.5 288.5 392.5 V 7.5 Q 288.5 0.5 295.5 0.5 Z"), std::string::npos) << d.path;
    }
    // Just inside both ends still gets the tab.
    EXPECT_NE(outline_drawing(bounds, Rectangle{12, 107, 280, 386}).path.find("H 7.5"), std::string::npos);
}

TEST(YurnOutline, VisiblePartIsTheIntersectionOrNothing) {
    const Rectangle viewport{0, 100, 300, 400};
    EXPECT_EQ(visible_part({10, 80, 200, 60}, viewport), (Rectangle{10, 100, 200, 40}));
    EXPECT_EQ(visible_part({10, 150, 200, 60}, viewport), (Rectangle{10, 150, 200, 60}));
    EXPECT_EQ(visible_part({10, 20, 200, 60}, viewport), std::nullopt);
    EXPECT_EQ(visible_part({10, 100, 0, 60}, viewport), std::nullopt);
}

TEST(YurnOutline, RecordingCardFeedsTheOutlineDrawnAfterItInTheSameFrame) {
    ui::testing::Harness harness(ui::Size{800, 600});
    AttachmentSlotRef slot = make_attachment_slot();
    harness.view(ui::row({
        ui::container(yurn_outline(ui::space().width(ui::Length(100)).height(ui::Length(40)), slot,
                                   OutlineMode::Recording))
            .padding(ui::Padding{200, 0, 0, 10}),
        yurn_outline(ui::space().width(ui::Length(300)).height(ui::Length(500)), slot, OutlineMode::Outline),
    }));
    ui::testing::RecordingRenderer renderer;
    harness.draw(renderer);
    ASSERT_TRUE(slot->rectangle.has_value());
    EXPECT_EQ(*slot->rectangle, (Rectangle{10, 200, 100, 40}));
    ASSERT_EQ(renderer.svgs.size(), 1U);
    // The canvas starts at the card's left edge and runs to the outlined pane's right edge.
    EXPECT_EQ(renderer.svgs[0].bounds, (Rectangle{10, 0, 400, 500}));
    EXPECT_TRUE(renderer.svgs[0].tint.has_value());
}

// The card scrolls out of its list between two frames of one build: the culled card records
// nothing, so the pane's outline loses its tab instead of reaching for the old place.
TEST(YurnOutline, ACardScrolledOutOfSightLeavesNoTab) {
    ui::testing::Harness harness(ui::Size{800, 600});
    AttachmentSlotRef slot = make_attachment_slot();
    harness.view(ui::row({
        ui::scrollable(ui::column({ui::container(yurn_outline(ui::space().width(ui::Length(100)).height(ui::Length(40)),
                                                              slot, OutlineMode::Recording))
                                       .padding(ui::Padding{20, 0, 0, 10}),
                                   ui::space().width(ui::Length(110)).height(ui::Length(1000))}))
            .width(ui::Length(120))
            .height(ui::Length(300)),
        yurn_outline(ui::space().width(ui::Length(300)).height(ui::Length(500)), slot, OutlineMode::Outline),
    }));
    auto canvas = [&] {
        ui::testing::RecordingRenderer renderer;
        harness.draw(renderer);
        return renderer.svgs.size() == 1 ? renderer.svgs[0].bounds : Rectangle{};
    };
    EXPECT_EQ(canvas(), (Rectangle{10, 0, 410, 500}));
    harness.move_to({50, 100});
    harness.send(ui::WheelScrolled{{0, 400}});
    EXPECT_EQ(canvas(), (Rectangle{120, 0, 300, 500}));
    harness.send(ui::WheelScrolled{{0, -400}});
    EXPECT_EQ(canvas(), (Rectangle{10, 0, 410, 500}));
}

}  // namespace
}  // namespace yurn
