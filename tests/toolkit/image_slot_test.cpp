// The image slot and the asynchronous image: loads that finish later and on another thread, the
// placeholder until then, one load at a time, and redraw requests only while something is pending.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "toolkit/image_slot.hpp"
#include "toolkit/testing.hpp"

namespace yurn::ui {
namespace {

using namespace std::chrono_literals;

ImageHandle picture(std::uint32_t w = 4, std::uint32_t h = 2) {
    auto made = ImageHandle::from_rgba(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0x80));
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
}

// Keeps each load's completion for the test to run when and where it likes.
class DeferredRenderer final : public Renderer {
public:
    void fill_quad(const Quad& quad, const Background&) override { quads.push_back(quad.bounds); }
    void draw_text(const TextRun&, const Rectangle&, Color) override {}
    void draw_image(const ImageHandle& image, const Rectangle& bounds, float, const Radius&) override {
        drawn.push_back({image.id(), bounds});
    }
    void load_image(const ImageHandle& image, std::function<void(bool)> done) override {
        loads.push_back(image.id());
        pending.push_back(std::move(done));
    }
    void draw_svg(const SvgHandle&, const Rectangle&, const std::optional<Color>&, float, float) override {}
    void push_clip(const Rectangle&) override {}
    void pop_clip() override {}
    void push_opacity(float) override {}
    void pop_opacity() override {}

    // Runs the oldest completion on a thread of its own and waits for it.
    void finish_on_other_thread(bool ok = true) {
        ASSERT_FALSE(pending.empty());
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        std::thread([&] { done(ok); }).join();
    }
    void frame() {
        quads.clear();
        drawn.clear();
    }

    struct Drawn {
        std::uint64_t id;
        Rectangle bounds;
    };
    std::vector<Rectangle> quads;
    std::vector<Drawn> drawn;
    std::vector<std::uint64_t> loads;
    std::vector<std::function<void(bool)>> pending;
};

Element shown(const ImageHandle& image, std::string key = {}) {
    return async_image(image).width(40).height(20).placeholder(Color::black()).key(std::move(key));
}

class AsyncImageTest : public ::testing::Test {
protected:
    // Whether the widgets asked for a redraw while handling one event.
    bool asks_for_redraw() {
        Shell shell(h.now());
        h.ui().dispatch(RedrawRequested{h.now()}, shell);
        return shell.redraw_at().has_value();
    }

    testing::Harness h{{100, 100}};
    DeferredRenderer r;
};

TEST_F(AsyncImageTest, DrawsThePlaceholderUntilACompletionFromAnotherThreadArrives) {
    const ImageHandle a = picture();
    h.view(shown(a));
    h.draw(r);
    EXPECT_EQ(r.loads, (std::vector<std::uint64_t>{a.id()}));
    EXPECT_EQ(r.quads, (std::vector<Rectangle>{{0, 0, 40, 20}}));
    EXPECT_TRUE(r.drawn.empty());
    EXPECT_TRUE(asks_for_redraw());

    r.finish_on_other_thread();
    r.frame();
    h.draw(r);
    ASSERT_EQ(r.drawn.size(), 1U);
    EXPECT_EQ(r.drawn[0].id, a.id());
    EXPECT_EQ(r.drawn[0].bounds, (Rectangle{0, 0, 40, 20}));
    EXPECT_TRUE(r.quads.empty());
    EXPECT_FALSE(asks_for_redraw());
    EXPECT_EQ(r.loads.size(), 1U);
}

TEST_F(AsyncImageTest, KeepsTheOldPictureWhileTheNextLoadsAndRunsOneLoadAtATime) {
    const ImageHandle a = picture();
    const ImageHandle b = picture();
    const ImageHandle c = picture();
    h.view(shown(a));
    h.draw(r);
    r.finish_on_other_thread();

    h.view(shown(b));
    h.draw(r);
    h.view(shown(c));
    r.frame();
    h.draw(r);
    EXPECT_EQ(r.loads, (std::vector<std::uint64_t>{a.id(), b.id()}));
    ASSERT_EQ(r.drawn.size(), 1U);
    EXPECT_EQ(r.drawn[0].id, a.id());

    r.finish_on_other_thread();
    r.frame();
    h.draw(r);  // shows b, and only now asks for c
    EXPECT_EQ(r.drawn[0].id, b.id());
    EXPECT_EQ(r.loads.back(), c.id());
}

TEST_F(AsyncImageTest, AFailedLoadKeepsWhatWasShown) {
    const ImageHandle a = picture();
    const ImageHandle b = picture();
    h.view(shown(a));
    h.draw(r);
    r.finish_on_other_thread();
    h.view(shown(b));
    h.draw(r);
    r.finish_on_other_thread(false);
    EXPECT_EQ(AsyncImage::slot(h.tree()).shown(), a);
    EXPECT_FALSE(AsyncImage::slot(h.tree()).loading());
}

TEST_F(AsyncImageTest, ANewKeyStartsWithAnEmptySlot) {
    const ImageHandle a = picture();
    h.view(shown(a, "one"));
    h.draw(r);
    r.finish_on_other_thread();
    h.view(shown(a, "two"));
    r.frame();
    h.draw(r);
    EXPECT_TRUE(r.drawn.empty());
    EXPECT_EQ(r.quads.size(), 1U);
    EXPECT_EQ(r.loads.size(), 2U);
}

TEST_F(AsyncImageTest, ALoadThatCompletesAtOnceShowsInTheSameFrame) {
    // The recording renderer calls back before `load_image` returns: a lock held across the call
    // would never be released.
    const ImageHandle a = picture();
    h.view(shown(a));
    testing::RecordingRenderer now;
    h.draw(now);
    EXPECT_EQ(now.loads, 1);
    ASSERT_EQ(now.images.size(), 1U);
    EXPECT_TRUE(now.quads.empty());
}

TEST_F(AsyncImageTest, APictureOutOfViewIsNotLoadedAndDoesNotKeepTheWindowBusy) {
    const ImageHandle a = picture();
    h.view(column({space().height(200), shown(a)}));
    h.draw(r);
    EXPECT_TRUE(r.loads.empty());
    EXPECT_FALSE(asks_for_redraw());
}

TEST(ImageSlot, ACompletionForADroppedSlotReachesNoOtherSlot) {
    const ImageHandle a = picture();
    DeferredRenderer r;
    {
        ImageSlot slot;
        slot.load(r, a);
    }
    ImageSlot next;
    next.load(r, a);
    ASSERT_EQ(r.loads.size(), 2u);
    // The dropped slot's load ends (under the sanitizer, without touching freed memory) and shows
    // nothing anywhere; the next slot still waits for its own.
    r.finish_on_other_thread();
    EXPECT_FALSE(next.shown());
    ASSERT_TRUE(next.loading());
    EXPECT_EQ(next.loading()->id(), a.id());
    r.finish_on_other_thread();
    EXPECT_TRUE(next.settled(a));
}

TEST(ImageSlot, KeepsUpOnlyWhileUnsettled) {
    const ImageHandle a = picture();
    DeferredRenderer r;
    ImageSlot slot;
    Shell before(Instant{} + 1s);
    slot.keep_up(before, a);
    ASSERT_TRUE(before.redraw_at());
    EXPECT_EQ(*before.redraw_at(), Instant{} + 1s + 16ms);
    slot.load(r, a);
    r.finish_on_other_thread();
    EXPECT_TRUE(slot.settled(a));
    Shell after;
    slot.keep_up(after, a);
    EXPECT_FALSE(after.redraw_at());
}

}  // namespace
}  // namespace yurn::ui
