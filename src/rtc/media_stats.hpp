#pragma once
// The connection diagnostics line of a voice or screen session. A session owns one
// MediaStatsTask and calls sample_webrtc_stats from its loop; at most one statistics job is in
// flight, jobs start at least 5 s apart, and a job's answer is collected on a later call, so the
// loop never waits for WebRTC.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/room.hpp"
#include "util/clock.hpp"

namespace yurn::rtc {

inline constexpr std::chrono::seconds media_stats_interval{5};
inline constexpr std::chrono::seconds media_stats_query_limit{1};
// An outgoing video stream that the CPU holds below this frame rate is reported.
inline constexpr double media_stats_cpu_limited_below_fps = 24.0;

struct MediaStatsResult {
    std::string text;
    std::optional<double> cpu_limited_fps;
};

namespace detail {
struct MediaStatsJob;
}

struct MediaStatsTask {
    explicit MediaStatsTask(const Clock& clock = system_clock());

    std::optional<double> cpu_limited_fps;
    std::string text;  // empty until the first sample
    std::chrono::steady_clock::time_point next_sample_at;
    std::optional<std::chrono::steady_clock::time_point> last_sample_at;
    std::shared_ptr<detail::MediaStatsJob> job;  // the job in flight, if any

    const Clock* clock;
};

// Stops any job and makes the record fresh, so the next sample_webrtc_stats samples at once.
void reset_media_stats(MediaStatsTask& task);
// Collects a finished job, then starts a new one when it is due and a room is present.
// Never waits. `room` is null while not connected.
void sample_webrtc_stats(MediaStatsTask& task, const std::shared_ptr<Room>& room);
// Abandons the job in flight, if any; its answer is discarded. The last result stays.
void stop_media_stats(MediaStatsTask& task);

// Starts one sampling job: the publisher's statistics, then the subscriber's, within 1 s.
std::shared_ptr<detail::MediaStatsJob> media_stats_task(const std::shared_ptr<Room>& room, const Clock& clock);

// One transport's route, round-trip time, available upload and streams, as text.
std::string format_connection_stats(std::string_view label, const std::vector<RtcStat>& stats);
// The frame rate of the largest outgoing video stream, when the CPU holds it below 24 fps.
std::optional<double> cpu_limited_frame_rate(const std::vector<RtcStat>& publisher);
// "WebRTC stats not sampled yet", or the sample's age and text.
std::string stats_not_sampled_text(const MediaStatsTask& task);

}  // namespace yurn::rtc
