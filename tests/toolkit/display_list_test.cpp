// Frames recorded as lists and painted again only where they changed.

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/display_list.hpp"
#include "toolkit/image_renderer.hpp"
#include "toolkit/image_renderer_qt.hpp"
#include "toolkit/svg.hpp"
#include "toolkit/text_engine.hpp"

namespace yurn::ui {
namespace {

constexpr Size kSize{240, 160};
const Color kClear = Color::white();

// What a test frame draws; the fields are what the cases change between frames.
struct Scene {
    std::string label = "Hello there";
    Rectangle box{150, 20, 40, 30};
    bool icon = false;
    float fade = 1;
    Rectangle inner_clip{10, 90, 200, 50};
    std::string far_label = "Far away";
};

const char* const kIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><circle cx="10" cy="10" r="8" fill="#c01010"/></svg>)";

void draw(Renderer& r, const Scene& s) {
    Quad panel{{0, 0, kSize.width, kSize.height}, {}, {}};
    r.fill_quad(panel, Color::from_rgb8(240, 240, 250));
    TextRun label{s.label, {}, FontWeight::Normal, 14};
    r.draw_text(label, {10, 10, 120, 20}, Color::black());
    Quad box{s.box, Border{Color::from_rgb8(20, 20, 220), 2, Radius(6)}, Shadow{Color{0, 0, 0, 0.4F}, {2, 2}, 4}};
    r.fill_quad(box, Color::from_rgb8(220, 20, 20));
    if (s.icon) r.draw_svg(SvgHandle::from_text(kIcon), {100, 50, 20, 20}, std::nullopt, 1, 0.3F);
    r.push_clip({0, 80, 240, 80});
    r.push_opacity(s.fade);
    r.push_clip(s.inner_clip);
    r.push_opacity(0.8F);
    Quad stripe{{0, 100, 240, 20}, {}, {}};
    r.fill_quad(stripe, Color::from_rgb8(20, 160, 20));
    TextRun far{s.far_label, {}, FontWeight::Medium, 12};
    r.draw_text(far, {20, 120, 200, 20}, Color::from_rgb8(40, 40, 40));
    r.pop_opacity();
    r.pop_clip();
    r.pop_opacity();
    r.pop_clip();
}

class DisplayListTest : public ::testing::Test {
protected:
    // Paints `frame` through the renderer as the window does.
    FrameDamage paint(ImageRenderer& renderer, const Scene& frame, Size size = kSize, float scale = 1) {
        list.clear();
        draw(list, frame);
        return renderer.paint_frame(list, size, scale, kClear);
    }
    // The frame painted from scratch.
    RgbaImage full(const Scene& frame, float scale = 1) {
        ImageRenderer r(kSize, scale, engine);
        paint(r, frame, kSize, scale);
        return r.finish();
    }

    TextEngine engine;
    DisplayList list;
};

bool covers(const std::vector<Rectangle>& areas, const Rectangle& r) {
    // Every corner pixel of `r` lies in some area.
    const Point corners[] = {{r.x, r.y}, {r.right() - 1, r.y}, {r.x, r.bottom() - 1}, {r.right() - 1, r.bottom() - 1}};
    for (const Point& p : corners) {
        bool in = false;
        for (const Rectangle& a : areas) in = in || a.contains(p);
        if (!in) return false;
    }
    return true;
}

bool touches(const std::vector<Rectangle>& areas, const Rectangle& r) {
    for (const Rectangle& a : areas)
        if (a.intersects(r)) return true;
    return false;
}

TEST_F(DisplayListTest, FirstFrameUnchangedFrameAndResize) {
    ImageRenderer r(kSize, 1, engine);
    EXPECT_TRUE(paint(r, Scene{}).everything);
    const RgbaImage before = full(Scene{});

    const FrameDamage same = paint(r, Scene{});
    EXPECT_FALSE(same.everything);
    EXPECT_TRUE(same.areas.empty());
    EXPECT_EQ(r.finish().pixels, before.pixels);

    ImageRenderer grown(kSize, 1, engine);
    paint(grown, Scene{});
    EXPECT_TRUE(paint(grown, Scene{}, Size{260, 160}).everything);
    EXPECT_TRUE(paint(grown, Scene{}, Size{260, 160}, 2).everything);
    EXPECT_EQ(grown.finish().width, 520);
}

TEST_F(DisplayListTest, DirectFrameInBetweenPaintsEverythingNext) {
    ImageRenderer r(kSize, 1, engine);
    paint(r, Scene{});
    r.begin_frame(kSize, 1, Color::black());
    r.end_frame();
    EXPECT_TRUE(paint(r, Scene{}).everything);
    EXPECT_EQ(r.finish().pixels, full(Scene{}).pixels);
}

TEST_F(DisplayListTest, ChangedTextRepaintsItsOldAndNewBoundsOnly) {
    ImageRenderer r(kSize, 1, engine);
    paint(r, Scene{});
    Scene moved;
    moved.label = "Hello there, friend";
    const FrameDamage damage = paint(r, moved);
    ASSERT_FALSE(damage.everything);
    ASSERT_FALSE(damage.areas.empty());
    // The first letters and the added words are inside; the box beside and the lower half are not.
    EXPECT_TRUE(covers(damage.areas, {10, 12, 4, 12}));
    EXPECT_TRUE(covers(damage.areas, {90, 12, 30, 12}));
    EXPECT_FALSE(touches(damage.areas, {0, 80, 240, 80}));
    EXPECT_FALSE(touches(damage.areas, {170, 0, 70, 80}));
}

struct Change {
    const char* name;
    std::function<void(Scene&)> apply;
    float scale = 1;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class PartialRepaint : public DisplayListTest, public ::testing::WithParamInterface<Change> {};

TEST_P(PartialRepaint, EqualsAFullRepaint) {
    Scene after;
    GetParam().apply(after);
    const float scale = GetParam().scale;
    ImageRenderer r(kSize, scale, engine);
    paint(r, Scene{}, kSize, scale);
    const FrameDamage damage = paint(r, after, kSize, scale);
    EXPECT_FALSE(damage.everything);
    EXPECT_FALSE(damage.areas.empty());
    const RgbaImage partial = r.finish();
    const RgbaImage whole = full(after, scale);
    ASSERT_EQ(partial.width, whole.width);
    int differing = 0;
    for (int y = 0; y < whole.height; ++y)
        for (int x = 0; x < whole.width; ++x)
            if (partial.at(x, y) != whole.at(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
}

// As a window paints: frames are only recorded, and painted into a buffer of the window's own,
// the second one only inside what changed.
TEST_P(PartialRepaint, RecordedAndPaintedWhereItChangedEqualsAFullRepaint) {
    Scene after;
    GetParam().apply(after);
    const float scale = GetParam().scale;
    ImageRenderer r(Size{1, 1}, scale, engine);
    QImage window(static_cast<int>(std::ceil(kSize.width * scale)), static_cast<int>(std::ceil(kSize.height * scale)),
                  QImage::Format_ARGB32_Premultiplied);
    window.fill(Qt::black);
    window.setDevicePixelRatio(scale);
    list.clear();
    draw(list, Scene{});
    ASSERT_TRUE(r.record_frame(list, kSize, scale, kClear).everything);
    paint_recorded_frame(r, window, QRegion(0, 0, static_cast<int>(kSize.width), static_cast<int>(kSize.height)));
    list.clear();
    draw(list, after);
    const FrameDamage damage = r.record_frame(list, kSize, scale, kClear);
    ASSERT_FALSE(damage.everything);
    QRegion area;
    for (const Rectangle& a : damage.areas)
        area += QRect(static_cast<int>(a.x), static_cast<int>(a.y), static_cast<int>(a.width), static_cast<int>(a.height));
    ASSERT_FALSE(area.isEmpty());
    paint_recorded_frame(r, window, area);

    const QImage shown = window.convertToFormat(QImage::Format_RGBA8888);
    const RgbaImage whole = full(after, scale);
    ASSERT_EQ(shown.width(), whole.width);
    ASSERT_EQ(shown.height(), whole.height);
    int differing = 0;
    for (int y = 0; y < whole.height; ++y) {
        const uchar* row = shown.constScanLine(y);
        for (int x = 0; x < whole.width; ++x) {
            const std::array<std::uint8_t, 4> px{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
            if (px != whole.at(x, y)) ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PartialRepaint,
    ::testing::Values(Change{"text", [](Scene& s) { s.label = "Goodbye"; }},
                      Change{"quad_moves", [](Scene& s) { s.box = {120, 35, 40, 30}; }},
                      Change{"svg_appears", [](Scene& s) { s.icon = true; }},
                      Change{"outer_opacity", [](Scene& s) { s.fade = 0.5F; }},
                      Change{"inner_clip", [](Scene& s) { s.inner_clip = {40, 95, 120, 30}; }},
                      Change{"clipped_text", [](Scene& s) { s.far_label = "Further away still"; }},
                      Change{"text_at_scale_2", [](Scene& s) { s.label = "Goodbye"; }, 2},
                      Change{"quad_at_scale_1_25", [](Scene& s) { s.box = {121.5F, 33.3F, 40, 30}; }, 1.25F},
                      Change{"clip_at_scale_1_5", [](Scene& s) { s.inner_clip = {40.3F, 95.7F, 120, 30}; }, 1.5F}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

TEST(DisplayListCompare, InsertedCallChangesOnlyTheMiddle) {
    DisplayList a;
    DisplayList b;
    Quad q{{0, 0, 10, 10}, {}, {}};
    for (DisplayList* l : {&a, &b}) l->fill_quad(q, Color::black());
    b.fill_quad(Quad{{20, 0, 10, 10}, {}, {}}, Color::black());
    for (DisplayList* l : {&a, &b}) l->fill_quad(Quad{{40, 0, 10, 10}, {}, {}}, Color::black());
    const ListChanges c = compare(a, b);
    EXPECT_TRUE(c.before.empty());
    EXPECT_EQ(c.after, (std::vector<std::size_t>{1}));
}

TEST(DisplayListCompare, SameCallUnderAnotherClipDiffers) {
    DisplayList a;
    DisplayList b;
    a.push_clip({0, 0, 10, 10});
    b.push_clip({0, 0, 20, 10});
    for (DisplayList* l : {&a, &b}) {
        l->fill_quad(Quad{{0, 0, 30, 10}, {}, {}}, Color::black());
        l->pop_clip();
    }
    const ListChanges c = compare(a, b);
    EXPECT_EQ(c.before, (std::vector<std::size_t>{1}));
    EXPECT_EQ(c.after, (std::vector<std::size_t>{1}));
}

}  // namespace
}  // namespace yurn::ui
