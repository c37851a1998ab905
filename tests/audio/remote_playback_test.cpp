#include "audio/remote_playback.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "rtc/room.hpp"

namespace yurn {
namespace {

namespace asio = boost::asio;

std::shared_ptr<rtc::RemoteTrack> audio_track(const std::string& sid) {
    return std::make_shared<rtc::RemoteTrack>(sid, rtc::TrackKind::Audio);
}

std::vector<std::int16_t> samples(std::size_t count, std::int16_t first = 1) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>(first + static_cast<int>(i % 1000));
    return out;
}

struct Fixture {
    asio::io_context io;
    // Runs what is ready; an earlier poll that ran out of work leaves the context stopped.
    void poll() {
        io.restart();
        io.poll();
    }
    std::shared_ptr<PlaybackSet> set = new_playback_set();
    SharedFlag enabled = std::make_shared<std::atomic<bool>>(true);
    std::optional<RemotePlaybackTable> table{std::in_place, io.get_executor(), set, enabled};

    RemoteAudioQueue& slot(int index) { return *set->slots[static_cast<std::size_t>(index)]; }
    std::uint64_t state(int index) { return slot_state(slot(index).slot_generation.load()); }
    void stop() {
        bool done = false;
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            co_await table->stop_remote_audio();
            done = true;
        }, asio::detached);
        poll();
        ASSERT_TRUE(done);
    }
};

TEST(RemotePlayback, TrackFramesReachItsSlotUntilTheTrackEnds) {
    Fixture f;
    auto track = audio_track("TR_a");
    f.table->attach_remote_track("TR_a", "alice", track);
    f.poll();
    ASSERT_EQ(f.table->slot_of("TR_a"), 0);
    EXPECT_EQ(f.state(0), kSlotPlaying);

    const auto block = samples(480, 7);
    track->deliver_audio(block, 48000, 1);
    f.poll();
    PcmFrame queued{};
    ASSERT_TRUE(f.slot(0).blocks.try_pop(queued));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), queued.begin()));
    EXPECT_EQ(read_count(f.set->counters->sdk_received_blocks), 1u);

    track->end();
    f.poll();
    EXPECT_EQ(f.state(0), kSlotFree);
}

TEST(RemotePlayback, AnEighthTrackIsSilentAndCountedUntilASlotFrees) {
    Fixture f;
    std::vector<std::shared_ptr<rtc::RemoteTrack>> tracks;
    for (int i = 0; i < 8; ++i) {
        tracks.push_back(audio_track("TR_" + std::to_string(i)));
        f.table->attach_remote_track("TR_" + std::to_string(i), "p" + std::to_string(i), tracks.back());
    }
    f.poll();
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f.table->slot_of("TR_" + std::to_string(i)), i);
    EXPECT_FALSE(f.table->has_playback("TR_7"));
    EXPECT_EQ(read_count(f.set->counters->notices), 1u);

    tracks[3]->end();
    f.poll();
    f.table->attach_remote_track("TR_7", "p7", tracks[7]);
    EXPECT_EQ(f.table->slot_of("TR_7"), 3);
    EXPECT_EQ(read_count(f.set->counters->notices), 1u);
}

TEST(RemotePlayback, ReattachingAKeyReleasesTheOldTenureFirst) {
    Fixture f;
    auto first = audio_track("TR_a");
    f.table->attach_remote_track("TR_a", "alice", first);
    f.poll();
    const std::uint64_t old_generation = f.slot(0).slot_generation.load();

    auto second = audio_track("TR_a");
    f.table->attach_remote_track("TR_a", "alice", second);
    f.poll();
    EXPECT_EQ(f.table->slot_of("TR_a"), 0);
    EXPECT_GT(f.slot(0).slot_generation.load(), old_generation);
    EXPECT_EQ(f.state(0), kSlotPlaying);
    EXPECT_EQ(f.state(1), kSlotFree);

    // The replaced track's media no longer reaches the slot; the new one's does.
    first->deliver_audio(samples(480, 1), 48000, 1);
    f.poll();
    EXPECT_EQ(f.slot(0).blocks.size(), 0u);
    second->deliver_audio(samples(480, 1), 48000, 1);
    f.poll();
    EXPECT_EQ(f.slot(0).blocks.size(), 1u);
}

// A playback holding slot 0 by hand, as attach leaves it.
std::shared_ptr<RemotePlayback> held_playback(const std::shared_ptr<PlaybackSet>& set, SharedFlag enabled) {
    auto playback = std::make_shared<RemotePlayback>();
    playback->set = set;
    playback->queue = set->slots[0];
    playback->generation = 4 + kSlotPlaying;
    playback->queue->slot_generation.store(playback->generation);
    playback->playback_enabled = std::move(enabled);
    return playback;
}

TEST(RemotePlayback, FramesAreQueuedOnlyIn48kMonoWholeBlocks) {
    struct Case {
        const char* name;
        std::size_t count;
        int rate;
        int channels;
        bool enabled;
        std::uint64_t received;
        std::size_t queued;
        std::uint64_t unexpected;
    };
    const Case cases[] = {
        {"two blocks", 960, 48000, 1, true, 2, 2, 0},
        {"one block", 480, 48000, 1, true, 1, 1, 0},
        {"not a whole block", 441, 48000, 1, true, 0, 0, 1},
        {"empty", 0, 48000, 1, true, 0, 0, 1},
        {"stereo", 960, 48000, 2, true, 0, 0, 1},
        {"other rate", 480, 44100, 1, true, 0, 0, 1},
        {"output not running", 960, 48000, 1, false, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = new_playback_set();
        auto playback = held_playback(set, std::make_shared<std::atomic<bool>>(c.enabled));
        queue_remote_frame(*playback, samples(c.count), c.rate, c.channels);
        EXPECT_EQ(read_count(set->counters->sdk_received_blocks), c.received);
        EXPECT_EQ(set->slots[0]->blocks.size(), c.queued);
        EXPECT_EQ(read_count(set->counters->unexpected_frames), c.unexpected);
        EXPECT_EQ(read_count(set->slots[0]->counters->queue_trims), 0u);
    }
}

TEST(RemotePlayback, AReleasedTenureQueuesNothingIntoTheSlotsNextOwner) {
    auto set = new_playback_set();
    auto old_playback = held_playback(set, std::make_shared<std::atomic<bool>>(true));
    release_remote_slot(*old_playback);
    release_remote_slot(*old_playback);  // twice is harmless
    EXPECT_EQ(set->slots[0]->slot_generation.load(), 4u);

    // The next tenure of the same slot.
    set->slots[0]->slot_generation.store(8 + kSlotPlaying);
    queue_remote_frame(*old_playback, samples(480), 48000, 1);
    EXPECT_EQ(set->slots[0]->blocks.size(), 0u);
    EXPECT_EQ(read_count(set->counters->sdk_received_blocks), 0u);
    // Nor does releasing it again free the next tenure.
    release_remote_slot(*old_playback);
    EXPECT_EQ(set->slots[0]->slot_generation.load(), 8 + kSlotPlaying);
}

TEST(RemotePlayback, ReleaseFoldsTheSlotsCountsIntoTheSet) {
    auto set = new_playback_set();
    auto playback = held_playback(set, std::make_shared<std::atomic<bool>>(true));
    count_up(set->slots[0]->counters->playback_gaps, 3);
    count_up(set->slots[0]->counters->queue_trims, 2);
    count_up(set->slots[0]->counters->clock_corrections, 1);
    release_remote_slot(*playback);
    release_remote_slot(*playback);
    EXPECT_EQ(read_count(set->counters->remote_gaps), 3u);
    EXPECT_EQ(read_count(set->counters->remote_trims), 2u);
    EXPECT_EQ(read_count(set->counters->remote_clock_corrections), 1u);
}

TEST(RemotePlayback, ParticipantVolumesReachTheirSlots) {
    Fixture f;
    // Given before the tracks come: applied when they attach.
    f.table->set_participant_volumes({{"loud", 250, false}, {"muted", 80, true}, {"twice", 10, false},
                                      {"twice", 60, false}});
    const char* identities[] = {"absent", "loud", "muted", "twice"};
    for (const char* identity : identities)
        f.table->attach_remote_track(std::string("TR_") + identity, identity, audio_track(identity));
    EXPECT_EQ(f.slot(0).volume.load(), 100u);
    EXPECT_EQ(f.slot(1).volume.load(), 200u);
    EXPECT_EQ(f.slot(2).volume.load(), kVolumeMutedBit + 80);
    EXPECT_EQ(f.slot(3).volume.load(), 60u);

    // A new list replaces the old one: whoever it leaves out goes back to 100.
    f.table->set_participant_volumes({{"absent", 40, false}});
    EXPECT_EQ(f.slot(0).volume.load(), 40u);
    EXPECT_EQ(f.slot(1).volume.load(), 100u);
    EXPECT_EQ(f.slot(2).volume.load(), 100u);
}

TEST(RemotePlayback, StopWaitsForEveryTaskFreesTheSlotsAndClearsTheSet) {
    Fixture f;
    f.stop();  // nothing playing: the set is still cleared
    EXPECT_EQ(f.set->reset_generation.load(), 1u);

    auto track = audio_track("TR_a");
    f.table->attach_remote_track("TR_a", "alice", track);
    f.table->attach_remote_track("TR_b", "bob", audio_track("TR_b"));
    f.table->detach_remote_track("TR_b");  // retired, its task still to finish
    f.poll();
    track->deliver_audio(samples(480), 48000, 1);
    f.poll();
    ASSERT_EQ(f.slot(0).blocks.size(), 1u);

    f.stop();
    EXPECT_FALSE(f.table->has_playback("TR_a"));
    EXPECT_EQ(f.state(0), kSlotFree);
    EXPECT_EQ(f.state(1), kSlotFree);
    EXPECT_EQ(f.slot(0).blocks.size(), 0u);
    EXPECT_EQ(f.set->reset_generation.load(), 2u);
    track->deliver_audio(samples(480), 48000, 1);
    f.poll();
    EXPECT_EQ(f.slot(0).blocks.size(), 0u);
}

TEST(RemotePlayback, AbortAndTheTablesEndFreeEverySlot) {
    Fixture f;
    auto track = audio_track("TR_a");
    f.table->attach_remote_track("TR_a", "alice", track);
    f.poll();
    f.table->abort_remote_audio();
    EXPECT_EQ(f.state(0), kSlotFree);
    EXPECT_EQ(f.set->reset_generation.load(), 1u);
    f.poll();  // the aborted task ends at its suspension point
    track->deliver_audio(samples(480), 48000, 1);
    f.poll();
    EXPECT_EQ(f.slot(0).blocks.size(), 0u);

    f.table->attach_remote_track("TR_b", "bob", audio_track("TR_b"));
    f.table->attach_remote_track("TR_c", "carol", audio_track("TR_c"));
    EXPECT_EQ(f.state(1), kSlotPlaying);
    f.table.reset();
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f.state(i), kSlotFree) << i;
    f.poll();
}

}  // namespace
}  // namespace yurn
