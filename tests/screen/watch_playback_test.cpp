#include "screen/watch_playback.hpp"

#include <gtest/gtest.h>

#include "fake_watch_audio.hpp"

namespace yurn::screen {
namespace {

using testing::FakeWatchAudioLog;

struct Playback {
    std::shared_ptr<FakeWatchAudioLog> log = std::make_shared<FakeWatchAudioLog>();
    std::shared_ptr<std::atomic<std::uint64_t>> cell = std::make_shared<std::atomic<std::uint64_t>>(3);
    std::unique_ptr<ScreenPlayback> slot;

    Status apply(SharedAudioSettings desired) {
        return apply_screen_playback(slot, desired, testing::fake_watch_audio(log), cell, 3);
    }
    std::vector<std::string> take() { return std::exchange(log->calls, {}); }
};

SharedAudioSettings settings(std::string output, std::uint16_t volume, bool deafened, bool muted) {
    return SharedAudioSettings{std::move(output), volume, deafened, muted};
}

TEST(WatchPlayback, AppliesOnlyWhatChanged) {
    Playback p;
    // First apply: the playback is made, the device message and the switch request go out.
    ASSERT_TRUE(p.apply(settings("", 100, false, true)));
    EXPECT_EQ(p.log->made, 1);
    EXPECT_EQ(p.take(), (std::vector<std::string>{"select ", "switch off 3"}));

    struct Step {
        SharedAudioSettings desired;
        std::vector<std::string> calls;
        std::uint16_t volume;
        bool muted;
    };
    const Step steps[] = {
        {settings("", 100, false, true), {}, 100, true},                     // the same again: nothing
        {settings("", 150, false, true), {}, 150, true},                     // volume only: the record only
        {settings("", 150, false, false), {"switch on 3"}, 150, false},      // unmuted: output on
        {settings("", 150, true, false), {"switch off 3"}, 150, false},      // deafened: output off
        {settings("", 150, false, false), {"switch on 3"}, 150, false},      // undeafened
        {settings("pulse:hdmi", 150, false, false), {"select pulse:hdmi", "switch on 3"}, 150, false},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(p.apply(step.desired));
        EXPECT_EQ(p.take(), step.calls) << step.desired.output_key << " " << step.desired.volume;
        EXPECT_EQ(p.log->volume, step.volume);
        EXPECT_EQ(p.log->muted, step.muted);
    }
    EXPECT_EQ(p.log->made, 1);
}

TEST(WatchPlayback, AFailedSwitchRecordsNothingSoTheNextApplyTriesAgain) {
    Playback p;
    p.log->switch_failure = "Audio operation timed out while opening the output";
    Status first = p.apply(settings("", 100, false, false));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "Audio operation timed out while opening the output");
    p.take();
    p.log->switch_failure.clear();
    ASSERT_TRUE(p.apply(settings("", 100, false, false)));
    EXPECT_EQ(p.take(), (std::vector<std::string>{"select ", "switch on 3"}));
}

TEST(WatchPlayback, HealthChecksStopTheStreamsWithTheirReason) {
    struct Case {
        bool ended, device_failed;
        const char* text;
    };
    const Case cases[] = {
        {true, false, shared_audio_stopped_text},
        {false, true, shared_audio_device_failed_text},
        {true, true, shared_audio_stopped_text},
    };
    for (const Case& c : cases) {
        Playback p;
        ASSERT_TRUE(p.apply(settings("", 100, false, false)));
        p.take();
        p.log->playback_ended = c.ended;
        p.log->device_failed = c.device_failed;
        Status health = p.apply(settings("", 100, false, false));
        ASSERT_FALSE(health);
        EXPECT_EQ(health.error(), c.text);
        EXPECT_EQ(p.take(), std::vector<std::string>{"off"});
    }
}

TEST(WatchPlayback, StopEndsThePlaybackFirstAndReportsAWorkerThatDoesNotAnswer) {
    Playback p;
    ASSERT_TRUE(p.apply(settings("", 100, false, false)));
    p.take();
    p.cell->store(9);
    p.log->switch_failure = "Audio worker unavailable";
    EXPECT_FALSE(stop_screen_playback(*p.slot));
    EXPECT_EQ(p.take(), (std::vector<std::string>{"off", "stop remote", "switch off 9"}));
    // Releasing sends the switch-off once more.
    p.slot.reset();
    EXPECT_EQ(p.take(), std::vector<std::string>{"off"});
}

}  // namespace
}  // namespace yurn::screen
