#include "screen/screen_capturer.hpp"

#include <gtest/gtest.h>

namespace yurn::screen {
namespace {

using namespace std::chrono_literals;

struct KeepFrame {
    std::shared_ptr<ScreenController::Shared> shared = std::make_shared<ScreenController::Shared>();
    int rings = 0;
    KeepFrame() {
        shared->generation = 4;
        shared->frame_changed = [this] { ++rings; };
    }
    PreparedCapture prepared = capture_request({"window", 17, "Editor"}, std::make_shared<rtc::NativeVideoSource>(),
                                               shared, 4);
};
struct KeepFrameTest : ::testing::Test, KeepFrame {};

TEST_F(KeepFrameTest, KeptFrameCarriesItsPixelsAndWakesTheInterfaceOncePerFrame) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 5s;
    ASSERT_TRUE(keep_capture_frame(prepared.request, rtc::I420Frame::black(64, 36), t0));
    const ScreenStatus status = [&] {
        std::lock_guard lock(shared->status_mutex);
        return shared->status;
    }();
    ASSERT_NE(status.latest_frame, nullptr);
    EXPECT_EQ(status.latest_frame->width, 64u);
    EXPECT_EQ(status.latest_frame->height, 36u);
    ASSERT_NE(status.latest_frame->pixels, nullptr);
    EXPECT_EQ(status.latest_frame->pixels->size(), 64u * 36u * 4u);
    EXPECT_EQ(status.latest_frame->made, t0);
    EXPECT_EQ(rings, 1);

    const std::uint64_t first = status.latest_frame->sequence;
    ASSERT_TRUE(keep_capture_frame(prepared.request, rtc::I420Frame::black(64, 36), t0 + 33ms));
    std::lock_guard lock(shared->status_mutex);
    EXPECT_GT(shared->status.latest_frame->sequence, first);
    EXPECT_EQ(rings, 2);
}

TEST_F(KeepFrameTest, NothingIsKeptOnceTheShareMovedOnOrWasStopped) {
    struct Case {
        const char* name;
        void (*change)(KeepFrame&);
    };
    const Case cases[] = {
        {"generation moved", [](KeepFrame& t) { t.shared->generation = 5; }},
        {"stop flag set", [](KeepFrame& t) { t.prepared.request.flags.stop->store(true); }},
    };
    for (const Case& c : cases) {
        KeepFrame t;
        c.change(t);
        EXPECT_FALSE(keep_capture_frame(t.prepared.request, rtc::I420Frame::black(8, 8), {})) << c.name;
        EXPECT_EQ(t.shared->status.latest_frame, nullptr) << c.name;
        EXPECT_EQ(t.rings, 0) << c.name;
    }
}

}  // namespace
}  // namespace yurn::screen
