#include "screen/capture_thread.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "screen/capture_frames.hpp"
#include "screen/fake_desktop_capture.hpp"
#include "shell/trace.hpp"
#include "support/temp_dir.hpp"

namespace yurn::screen {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktop;
using testing::FakeDesktopCapture;

// A frame of one colour (B, G, R, X), rows `stride` bytes apart.
struct SolidFrame {
    int width;
    int height;
    int stride;
    std::vector<std::uint8_t> bytes;

    SolidFrame(int w, int h, std::array<std::uint8_t, 4> bgrx, int padding = 0)
        : width(w), height(h), stride(w * 4 + padding), bytes(static_cast<std::size_t>(stride) * h) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) std::copy(bgrx.begin(), bgrx.end(), bytes.begin() + y * stride + x * 4);
        }
    }
    DesktopFrameView view() const { return {width, height, stride, bytes.data(), bytes.size()}; }
};

class FrameRecorder final : public rtc::VideoFrameSink {
public:
    void on_video_frame(const rtc::I420Frame& frame) override {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
    }
    std::mutex mutex;
    std::vector<rtc::I420Frame> frames;
};

// Keeps every frame it is handed without copying it, as the send path does while it encodes.
class FrameHolder final : public rtc::VideoFrameSink {
public:
    void on_video_frame(const rtc::I420Frame&) override { ADD_FAILURE() << "a captured frame was copied to be pushed"; }
    void on_shared_video_frame(const std::shared_ptr<const rtc::I420Frame>& frame) override {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<const rtc::I420Frame>> frames;
};

struct CaptureFixture {
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    ManualClock clock;
    std::shared_ptr<rtc::NativeVideoSource> video = std::make_shared<rtc::NativeVideoSource>();
    std::shared_ptr<FrameRecorder> recorder = std::make_shared<FrameRecorder>();
    std::shared_ptr<ScreenController::Shared> shared = std::make_shared<ScreenController::Shared>();
    CaptureFlags flags;
    std::optional<Receiver<std::string>> errors;
    std::vector<std::chrono::nanoseconds> sleeps;
    // Captures after which the loop is told to stop, unless the test stops it otherwise.
    int stop_after = 1000;

    CaptureFixture() {
        video->add_sink(recorder);
        shared->generation = 7;
        desktop->screens = std::vector<DesktopSource>{{40, "Main"}, {41, "Side"}};
        desktop->windows = std::vector<DesktopSource>{{900, "Editor"}};
    }

    void run(std::string kind, std::int64_t id) {
        PreparedCapture prepared = capture_request(CaptureSource{std::move(kind), id, "Chosen"}, video, shared, 7);
        prepared.request.flags = flags;
        errors.emplace(std::move(prepared.errors));
        CaptureDevices devices{std::make_shared<FakeDesktopCapture>(desktop), &clock,
                               [this](std::chrono::nanoseconds pause) {
                                   sleeps.push_back(pause);
                                   clock.advance(pause);
                                   if (desktop->captures >= stop_after) flags.stop->store(true);
                               }};
        run_capture_thread(std::move(prepared.request), devices);
    }

    std::vector<std::string> sentences() {
        std::vector<std::string> out;
        while (auto received = errors->try_recv()) out.push_back(std::move(*received.value));
        return out;
    }
};

TEST(CapturePause, FillsThePeriodFromTheStartOfEachCapture) {
    EXPECT_EQ(capture_pause(10ms), 23'333'333ns);
    EXPECT_EQ(capture_pause(0ns), 33'333'333ns);
    EXPECT_EQ(capture_pause(40ms), 0ns);
    EXPECT_EQ(capture_pause(33'333'333ns), 0ns);
    EXPECT_EQ(capture_pause(2s), 0ns);
    EXPECT_EQ(capture_pause(-1ns), 33'333'333ns);
}

TEST(CaptureThread, PacesCapturesAndPushesTimedFramesOfTheChosenSource) {
    CaptureFixture f;
    const SolidFrame red(64, 48, {0, 0, 255, 0});
    const std::chrono::milliseconds took[] = {10ms, 40ms, 5ms};
    f.desktop->on_capture = [&](int n, const CaptureCallback& callback) {
        f.clock.advance(took[n]);
        const DesktopFrameView view = red.view();
        callback(CaptureResult::Frame, &view);
    };
    f.stop_after = 3;

    f.run("screen", 41);

    EXPECT_EQ(f.desktop->selected, (std::vector<std::int64_t>{41}));
    EXPECT_EQ(f.sleeps, (std::vector<std::chrono::nanoseconds>{23'333'333ns, 0ns, 28'333'333ns}));
    ASSERT_EQ(f.recorder->frames.size(), 3u);
    // Stamped when the capture answered, counted from the start of capture.
    EXPECT_EQ(f.recorder->frames[0].timestamp_us, 10'000);
    EXPECT_EQ(f.recorder->frames[1].timestamp_us, 10'000 + 23'333 + 40'000);
    const rtc::I420Frame& frame = f.recorder->frames[2];
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(frame.height, 48);
    const rtc::RgbaImage rgba = rtc::to_rgba(frame);
    EXPECT_GT(rgba.pixels[0], 200);  // red
    EXPECT_LT(rgba.pixels[1], 60);
    EXPECT_LT(rgba.pixels[2], 60);
    ASSERT_TRUE(f.shared->status.latest_frame);
    EXPECT_EQ(f.shared->status.latest_frame->width, 64u);
    EXPECT_EQ(f.shared->status.latest_frame->pixels->size(), 64u * 48u * 4u);
    EXPECT_TRUE(f.sentences().empty());
    EXPECT_TRUE(f.flags.finished->load());
    EXPECT_EQ(f.desktop->alive, 0);
}

// Frames and pictures go on without copies and their storage is used again, but never while a
// sink or the interface still holds them: every held frame keeps the colour of its own capture.
TEST(CaptureThread, HeldFramesAndPicturesAreNeverWrittenOver) {
    CaptureFixture f;
    auto holder = std::make_shared<FrameHolder>();
    f.video->add_sink(holder);
    const std::array<std::uint8_t, 3> colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                                                  {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0}};
    std::vector<SolidFrame> frames;
    for (const auto& [r, g, b] : colours) frames.emplace_back(64, 48, std::array<std::uint8_t, 4>{b, g, r, 0}, 12);
    std::vector<std::shared_ptr<const ScreenFrame>> pictures;
    f.desktop->on_capture = [&](int n, const CaptureCallback& callback) {
        const DesktopFrameView view = frames[static_cast<std::size_t>(n)].view();
        callback(CaptureResult::Frame, &view);
        std::lock_guard lock(f.shared->status_mutex);
        pictures.push_back(f.shared->status.latest_frame);
        // Every other frame and picture is let go at once, as the encoder and the interface do.
        if (n % 2 == 1) {
            std::lock_guard held(holder->mutex);
            holder->frames.back().reset();
            pictures.back().reset();
        }
    };
    f.stop_after = static_cast<int>(std::size(colours));

    f.run("screen", 40);

    ASSERT_EQ(holder->frames.size(), std::size(colours));
    ASSERT_EQ(pictures.size(), std::size(colours));
    for (std::size_t n = 0; n < std::size(colours); n += 2) {
        const rtc::RgbaImage rgba = rtc::to_rgba(*holder->frames[n]);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgba.pixels[c], colours[n][static_cast<std::size_t>(c)], 8) << n;
        // The picture is the captured pixels themselves, made opaque.
        ASSERT_TRUE(pictures[n] && pictures[n]->has_pixels()) << n;
        EXPECT_EQ(pictures[n]->rgb_at(63, 47), colours[n]) << n;
        std::uint32_t word = 0;
        std::memcpy(&word, pictures[n]->pixels->data(), 4);
        EXPECT_EQ(word >> 24, 0xffu) << n;
    }
    EXPECT_TRUE(f.sentences().empty());
}

TEST(CaptureThread, EndsWithTheRightSentence) {
    const SolidFrame ok(16, 16, {0, 0, 0, 0});
    SolidFrame short_rows(16, 16, {0, 0, 0, 0});
    short_rows.stride = 60;  // less than 16 pixels of 4 bytes
    SolidFrame cut_buffer(16, 16, {0, 0, 0, 0});
    cut_buffer.bytes.resize(cut_buffer.bytes.size() - 1);
    struct Case {
        std::string name;
        std::string kind;
        std::int64_t id;
        bool capturer;
        std::function<DesktopFrameView()> frame;  // nothing: a permanent error
        std::string sentence;
        int captures;
    } cases[] = {
        {"no capturer", "screen", 40, false, nullptr, std::string(capture_unavailable_text), 0},
        {"window gone", "window", 901, true, nullptr, std::string(capture_source_gone_text), 0},
        {"screen gone", "screen", 900, true, nullptr, std::string(capture_source_gone_text), 0},
        {"source closed", "window", 900, true, nullptr, std::string(capture_source_closed_text), 1},
        {"too wide", "screen", 40, true, [] { return DesktopFrameView{8193, 2, 8193 * 4, nullptr, 0}; },
         std::string(capture_too_large_text), 1},
        {"too many pixels", "screen", 40, true, [] { return DesktopFrameView{4097, 4096, 4097 * 4, nullptr, 0}; },
         std::string(capture_too_large_text), 1},
        {"one pixel high", "screen", 40, true, [] { return DesktopFrameView{16, 1, 64, nullptr, 0}; },
         std::string(capture_too_large_text), 1},
        {"short rows", "screen", 40, true, [&] { return short_rows.view(); }, std::string(capture_invalid_frame_text), 1},
        {"cut buffer", "screen", 40, true, [&] { return cut_buffer.view(); }, std::string(capture_invalid_frame_text), 1},
        {"no pixels", "screen", 40, true, [] { return DesktopFrameView{16, 16, 64, nullptr, 0}; },
         std::string(capture_invalid_frame_text), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFixture f;
        f.desktop->screen_capturer = c.capturer;
        f.desktop->window_capturer = c.capturer;
        f.desktop->on_capture = [&](int, const CaptureCallback& callback) {
            if (!c.frame) {
                callback(CaptureResult::PermanentError, nullptr);
                return;
            }
            const DesktopFrameView view = c.frame();
            callback(CaptureResult::Frame, &view);
        };

        f.run(c.kind, c.id);

        EXPECT_EQ(f.sentences(), (std::vector<std::string>{c.sentence}));
        EXPECT_EQ(f.desktop->captures, c.captures);
        EXPECT_TRUE(f.recorder->frames.empty());
        EXPECT_FALSE(f.shared->status.latest_frame);
        EXPECT_TRUE(f.flags.finished->load());
        EXPECT_EQ(f.desktop->alive, 0);
    }
}

TEST(CaptureThread, TemporaryErrorsKeepThePace) {
    CaptureFixture f;
    const SolidFrame frame(8, 8, {0, 255, 0, 0});
    f.desktop->on_capture = [&](int n, const CaptureCallback& callback) {
        f.clock.advance(1ms);
        if (n < 2) {
            callback(CaptureResult::TemporaryError, nullptr);
            return;
        }
        const DesktopFrameView view = frame.view();
        callback(CaptureResult::Frame, &view);
    };
    f.stop_after = 3;

    f.run("window", 900);

    EXPECT_EQ(f.sleeps, (std::vector<std::chrono::nanoseconds>(3, 32'333'333ns)));
    EXPECT_EQ(f.recorder->frames.size(), 1u);
    EXPECT_TRUE(f.sentences().empty());
}

TEST(CaptureThread, SystemCapturesTheDefaultSourceWithoutLooking) {
    CaptureFixture f;
    f.desktop->screens.reset();  // cannot even list
    f.stop_after = 1;

    f.run("system", 0);

    EXPECT_TRUE(f.desktop->selected.empty());
    EXPECT_EQ(f.desktop->captures, 1);
    EXPECT_TRUE(f.sentences().empty());
    EXPECT_EQ(f.desktop->created.at(0).type, DesktopSourceType::Screen);
}

TEST(CaptureThread, FindsARetitledSourceByItsId) {
    CaptureFixture f;
    f.desktop->windows = std::vector<DesktopSource>{{899, "Other"}, {900, "Editor — changed"}};
    f.stop_after = 1;

    f.run("window", 900);

    EXPECT_EQ(f.desktop->selected, (std::vector<std::int64_t>{900}));
    EXPECT_TRUE(f.sentences().empty());
}

TEST(CaptureThread, StopBeforeTheFirstCaptureStillReleasesTheCapturer) {
    static const test::TempDir folder;
    ASSERT_TRUE(start_trace(folder.path()));
    const auto trace = [] {
        std::ifstream in(trace_destination());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const auto count = [](const std::string& text, std::string_view label) {
        std::size_t n = 0;
        for (auto at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) ++n;
        return n;
    };
    const std::string before = trace();
    CaptureFixture f;
    f.flags.stop->store(true);

    f.run("screen", 40);

    EXPECT_EQ(f.desktop->captures, 0);
    EXPECT_TRUE(f.flags.finished->load());
    EXPECT_EQ(f.desktop->alive, 0);
    const std::string after = trace();
    for (const std::string_view label : {"screen.capture.thread.begin", "screen.capture.native.drop.begin",
                                         "screen.capture.native.drop.end"}) {
        EXPECT_EQ(count(after, label), count(before, label) + 1) << label;
    }
}

TEST(CaptureThread, ANewerShareEndsTheLoopAndItsResultsAreIgnored) {
    CaptureFixture f;
    const SolidFrame frame(8, 8, {255, 0, 0, 0});
    f.desktop->on_capture = [&](int n, const CaptureCallback& callback) {
        const DesktopFrameView view = frame.view();
        if (n == 0) {
            callback(CaptureResult::Frame, &view);
            return;
        }
        f.shared->generation = 8;  // a newer share or a stop moved the generation mid-capture
        callback(CaptureResult::Frame, &view);
        callback(CaptureResult::PermanentError, nullptr);
    };

    f.run("screen", 40);

    EXPECT_EQ(f.desktop->captures, 2);
    EXPECT_EQ(f.recorder->frames.size(), 1u);
    EXPECT_TRUE(f.sentences().empty());
    EXPECT_TRUE(f.flags.finished->load());
}

TEST(FitSendSize, FitsWithinFullHdWithoutEnlarging) {
    struct Case {
        int width, height, send_width, send_height;
    } cases[] = {
        {1920, 1080, 1920, 1080}, {1280, 720, 1280, 720},  {3840, 2160, 1920, 1080}, {2560, 1600, 1728, 1080},
        {1080, 1920, 1080, 1920}, {2160, 3840, 1080, 1920}, {8192, 2, 1920, 2},      {1001, 601, 1001, 601},
        {3001, 1999, 1620, 1080}, {2561, 1441, 1918, 1080},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_send_size(c.width, c.height), std::make_pair(c.send_width, c.send_height))
            << c.width << "x" << c.height;
    }
}

// Converting into a frame whose storage was used at another size gives what a fresh one gets.
TEST(DesktopFrameToI420, IntoAUsedFrameEqualsAFreshConversion) {
    const SolidFrame small(16, 10, {10, 200, 30, 0});
    const SolidFrame large(64, 48, {250, 20, 90, 0}, 8);
    const SolidFrame odd(33, 17, {5, 6, 7, 0}, 4);
    rtc::I420Frame used;
    std::vector<std::uint8_t> picture;
    for (const SolidFrame* frame : {&large, &small, &odd, &large}) {
        // Made band by band beside the picture, the planes are those of one pass without it.
        ASSERT_TRUE(desktop_frame_to_i420(frame->view(), used, &picture));
        EXPECT_EQ(picture.size(), static_cast<std::size_t>(frame->width * frame->height * 4));
        Result<rtc::I420Frame> fresh = desktop_frame_to_i420(frame->view());
        ASSERT_TRUE(fresh);
        EXPECT_EQ(used.width, fresh->width);
        EXPECT_EQ(used.height, fresh->height);
        EXPECT_EQ(used.y, fresh->y);
        EXPECT_EQ(used.u, fresh->u);
        EXPECT_EQ(used.v, fresh->v);
    }
    const DesktopFrameView too_large{4097, 4096, 4097 * 4, nullptr, 0};
    Status refused = desktop_frame_to_i420(too_large, used);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), capture_too_large_text);
}

TEST(DesktopFrameToI420, ThePictureKeepsEachPixelAndMakesItOpaque) {
    // Taller than one band of rows, with padded rows.
    SolidFrame frame(5, 37, {0, 0, 0, 0}, 7);
    // B, G, R and an unused byte that the capturer may leave at anything.
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < 5; ++x) {
            std::uint8_t* p = frame.bytes.data() + y * frame.stride + x * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(10 * x + y);
            p[3] = static_cast<std::uint8_t>(x * 50);
        }
    rtc::I420Frame planes;
    std::vector<std::uint8_t> picture(1000, 1);
    ASSERT_TRUE(desktop_frame_to_i420(frame.view(), planes, &picture));
    ASSERT_EQ(picture.size(), 5u * 37u * 4u);
    for (std::uint32_t y = 0; y < 37; ++y)
        for (std::uint32_t x = 0; x < 5; ++x) {
            std::uint32_t word = 0;
            std::memcpy(&word, picture.data() + (y * 5 + x) * 4, 4);
            EXPECT_EQ(word, screen_pixel(static_cast<std::uint8_t>(10 * x + y), static_cast<std::uint8_t>(y),
                                         static_cast<std::uint8_t>(x)))
                << x << "," << y;
        }
    // A frame sent smaller has no picture of its own size.
    const SolidFrame large(3840, 2160, {255, 0, 0, 0});
    ASSERT_TRUE(desktop_frame_to_i420(large.view(), planes, &picture));
    EXPECT_EQ(planes.width, 1920);
    EXPECT_TRUE(picture.empty());
}

TEST(DesktopFrameToI420, ScalesLargeFramesAndKeepsColour) {
    const SolidFrame blue(3840, 2160, {255, 0, 0, 0}, 32);
    Result<rtc::I420Frame> frame = desktop_frame_to_i420(blue.view());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 1920);
    EXPECT_EQ(frame->height, 1080);
    const rtc::RgbaImage rgba = rtc::to_rgba(*frame);
    const std::size_t middle = (540u * 1920u + 960u) * 4u;
    EXPECT_LT(rgba.pixels[middle], 60);
    EXPECT_LT(rgba.pixels[middle + 1], 60);
    EXPECT_GT(rgba.pixels[middle + 2], 200);
}

}  // namespace
}  // namespace yurn::screen
