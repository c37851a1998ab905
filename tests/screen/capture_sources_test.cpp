#include "screen/capture_sources.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "screen/fake_desktop_capture.hpp"
#include "util/unicode.hpp"

namespace yurn::screen {
namespace {

using testing::FakeDesktop;
using testing::FakeDesktopCapture;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(CaptureSourceLabel, CutsTitlesAndNamesBlankOnesByNumber) {
    const std::string hebrew = repeat("\u05E9\u05DC\u05D5\u05DD ", 2000);  // 10,000 scalar values, two bytes each
    struct Case {
        std::string kind;
        std::string title;
        std::size_t number;
        std::string label;
    } cases[] = {
        {"window", repeat("a", 200), 1, "Window \u00B7 " + repeat("a", 180)},
        {"window", repeat("a", 180), 1, "Window \u00B7 " + repeat("a", 180)},
        {"window", "   ", 3, "Window \u00B7 3"},
        {"window", "", 7, "Window \u00B7 7"},
        {"window", "\u3000\u00A0\t", 4, "Window \u00B7 4"},  // Unicode white space only
        {"screen", "", 2, "Screen \u00B7 2"},
        {"screen", "  Left monitor", 1, "Screen \u00B7   Left monitor"},
        {"window", hebrew, 5, "Window \u00B7 " + truncate_chars(hebrew, 180)},
        {"window", repeat("\U0001F600", 181), 1, "Window \u00B7 " + repeat("\U0001F600", 180)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capture_source_label(c.kind, c.title, c.number), c.label) << c.title.substr(0, 40);
    }
    // Right-to-left text is cut by characters, never inside one.
    EXPECT_TRUE(is_valid_utf8(capture_source_label("window", hebrew, 1)));
}

std::vector<DesktopSource> numbered(std::size_t count, std::int64_t first_id, std::string_view prefix) {
    std::vector<DesktopSource> sources;
    for (std::size_t i = 0; i < count; ++i) {
        sources.push_back({first_id + static_cast<std::int64_t>(i), std::string(prefix) + std::to_string(i + 1)});
    }
    return sources;
}

TEST(ListDesktopSources, ScreensThenWindowsEachCutAtOneHundred) {
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->screens = numbered(150, 1000, "Monitor ");
    (*desktop->screens)[119].title = " ";  // untitled, 120th: past the cut
    (*desktop->screens)[41].title = "";    // untitled, 42nd
    desktop->windows = {{77, "Editor"}, {12, ""}, {5, "Terminal"}};
    FakeDesktopCapture capture(desktop);

    const std::vector<CaptureSource> sources = list_desktop_sources(capture);

    ASSERT_EQ(sources.size(), 103u);
    EXPECT_EQ(sources[0], (CaptureSource{"screen", 1000, "Screen \u00B7 Monitor 1"}));
    EXPECT_EQ(sources[41], (CaptureSource{"screen", 1041, "Screen \u00B7 42"}));
    EXPECT_EQ(sources[99], (CaptureSource{"screen", 1099, "Screen \u00B7 Monitor 100"}));
    EXPECT_EQ(sources[100], (CaptureSource{"window", 77, "Window \u00B7 Editor"}));
    EXPECT_EQ(sources[101], (CaptureSource{"window", 12, "Window \u00B7 2"}));
    EXPECT_EQ(sources[102], (CaptureSource{"window", 5, "Window \u00B7 Terminal"}));
    // One capturer per kind with the capture thread's options, each released before the next.
    ASSERT_EQ(desktop->created.size(), 2u);
    EXPECT_EQ(desktop->created[0].type, DesktopSourceType::Screen);
    EXPECT_EQ(desktop->created[1].type, DesktopSourceType::Window);
    EXPECT_TRUE(desktop->created[1].update_notifications);
    EXPECT_FALSE(desktop->created[1].own_windows);
    EXPECT_EQ(desktop->alive, 0);
}

TEST(ListDesktopSources, AKindThatCannotBeListedGivesNothingAndTheOtherStays) {
    struct Case {
        bool screen_capturer;
        bool screens_listable;
        bool window_capturer;
        std::vector<std::string> kinds;
    } cases[] = {
        {false, true, true, {"window"}},
        {true, false, true, {"window"}},
        {true, true, false, {"screen"}},
        {false, true, false, {}},
    };
    for (const Case& c : cases) {
        auto desktop = std::make_shared<FakeDesktop>();
        desktop->screen_capturer = c.screen_capturer;
        desktop->window_capturer = c.window_capturer;
        if (c.screens_listable) {
            desktop->screens = numbered(1, 1, "S");
        } else {
            desktop->screens.reset();
        }
        desktop->windows = numbered(1, 2, "W");
        FakeDesktopCapture capture(desktop);
        std::vector<std::string> kinds;
        for (const CaptureSource& source : list_desktop_sources(capture)) kinds.push_back(source.kind);
        EXPECT_EQ(kinds, c.kinds);
    }
}

struct ListingFixture {
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<ScreenController::Shared> shared = std::make_shared<ScreenController::Shared>();
    std::optional<std::vector<AudioApplication>> applications = std::vector<AudioApplication>{};

    ListingFixture() { shared->generation = 4; }

    ScreenStatus snapshot() const {
        std::lock_guard lock(shared->status_mutex);
        return shared->status;
    }

    SourceListing listing() {
        return SourceListing{std::make_shared<FakeDesktopCapture>(desktop), [this] { return applications; }, shared, 4};
    }
};

TEST(EnumerateCaptureSources, WritesTheListsAndTheSentence) {
    ListingFixture f;
    f.desktop->windows = {{9, "Player"}};
    f.applications = std::vector<AudioApplication>{{31, "player"}, {12, "radio"}};
    f.shared->status.finding_sources = true;

    enumerate_capture_sources(f.listing());

    const ScreenStatus& status = f.shared->status;
    EXPECT_FALSE(status.finding_sources);
    EXPECT_EQ(status.status, "Choose what to share.");
    EXPECT_EQ(status.sources, (std::vector<CaptureSource>{{"window", 9, "Window \u00B7 Player"}}));
    EXPECT_EQ(status.audio_applications, *f.applications);
}

TEST(EnumerateCaptureSources, NoSourcesIsSaidEvenWithApplications) {
    ListingFixture f;
    f.applications = std::vector<AudioApplication>{{31, "player"}, {12, "radio"}};
    f.shared->status.sources = {{"screen", 1, "Screen \u00B7 old"}};

    enumerate_capture_sources(f.listing());

    EXPECT_EQ(f.shared->status.status, "No screens or windows are available.");
    EXPECT_TRUE(f.shared->status.sources.empty());
    EXPECT_EQ(f.shared->status.audio_applications.size(), 2u);
}

TEST(EnumerateCaptureSources, ApplicationsThatCannotBeListedAreAnEmptyList) {
    ListingFixture f;
    f.desktop->screens = numbered(1, 1, "S");
    f.applications.reset();
    f.shared->status.audio_applications = {{3, "stale"}};

    enumerate_capture_sources(f.listing());

    EXPECT_EQ(f.shared->status.status, "Choose what to share.");
    EXPECT_TRUE(f.shared->status.audio_applications.empty());
}

TEST(EnumerateCaptureSources, AShareStartedMeanwhileKeepsItsStatus) {
    ListingFixture f;
    f.desktop->screens = numbered(2, 1, "S");
    SourceListing listing = f.listing();
    // The listing is taken; then a share starts before it is written.
    f.shared->status.status = "Preparing screen sharing…";
    f.shared->status.finding_sources = true;
    f.shared->generation = 5;

    enumerate_capture_sources(std::move(listing));

    EXPECT_EQ(f.shared->status.status, "Preparing screen sharing…");
    EXPECT_TRUE(f.shared->status.finding_sources);
    EXPECT_TRUE(f.shared->status.sources.empty());
}

TEST(ListCaptureSources, ShowsFindingUntilTheThreadHasListed) {
    ListingFixture f;
    f.desktop->screens = numbered(1, 1, "S");
    f.shared->status.sources = {{"window", 3, "Window \u00B7 old"}};
    f.shared->status.audio_applications = {{3, "old"}};
    // The listing thread waits for the lister, so the first state can be seen.
    std::mutex gate;
    std::unique_lock held(gate);
    list_capture_sources(std::make_shared<FakeDesktopCapture>(f.desktop),
                         [&gate]() -> std::optional<std::vector<AudioApplication>> {
                             std::lock_guard wait(gate);
                             return std::vector<AudioApplication>{{8, "music"}};
                         },
                         f.shared);
    {
        const ScreenStatus status = f.snapshot();
        EXPECT_TRUE(status.finding_sources);
        EXPECT_EQ(status.status, "Finding screens and windows…");
        EXPECT_TRUE(status.sources.empty());
        EXPECT_TRUE(status.audio_applications.empty());
    }
    held.unlock();
    for (int i = 0; i < 2000; ++i) {
        if (!f.snapshot().finding_sources) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const ScreenStatus status = f.snapshot();
    EXPECT_FALSE(status.finding_sources);
    EXPECT_EQ(status.status, "Choose what to share.");
    EXPECT_EQ(status.audio_applications, (std::vector<AudioApplication>{{8, "music"}}));
}

}  // namespace
}  // namespace yurn::screen
