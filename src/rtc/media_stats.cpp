#include "rtc/media_stats.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace yurn::rtc {

namespace {

constexpr std::string_view unavailable_text = "WebRTC stats unavailable";
constexpr std::string_view failed_text = "WebRTC stats unavailable (query failed or timed out)";

}  // namespace

namespace detail {

// Shared between the session and the room's completions; the completions may run on any thread.
struct MediaStatsJob {
    std::mutex mutex;
    std::chrono::steady_clock::time_point started;
    bool abandoned = false;  // stopped or collected: late answers are dropped
    std::optional<MediaStatsResult> outcome;
    bool abnormal = false;  // the room dropped a query without answering it

    void finish(MediaStatsResult result) {
        std::lock_guard lock(mutex);
        if (abandoned || outcome || abnormal) return;
        outcome = std::move(result);
    }
    void fail_abnormally() {
        std::lock_guard lock(mutex);
        if (abandoned || outcome) return;
        abnormal = true;
    }
};

}  // namespace detail

namespace {

using Job = detail::MediaStatsJob;

// Wraps a completion so that a room which drops it without calling it ends the job abnormally
// instead of leaving it in flight until the limit.
class AnswerGuard {
public:
    explicit AnswerGuard(std::shared_ptr<Job> job) : job_(std::move(job)) {}
    AnswerGuard(AnswerGuard&& other) noexcept : job_(std::move(other.job_)), answered_(other.answered_) {
        other.answered_ = true;
    }
    AnswerGuard(const AnswerGuard&) = delete;
    AnswerGuard& operator=(const AnswerGuard&) = delete;
    ~AnswerGuard() {
        if (!answered_ && job_) job_->fail_abnormally();
    }
    std::shared_ptr<Job> take() {
        answered_ = true;
        return job_;
    }

private:
    std::shared_ptr<Job> job_;
    bool answered_ = false;
};

template <class F>
Completion<std::vector<RtcStat>> guarded(std::shared_ptr<Job> job, F on_answer) {
    // std::function needs a copyable callable; the guard is shared and fires once it is released.
    auto guard = std::make_shared<AnswerGuard>(std::move(job));
    return [guard, on_answer = std::move(on_answer)](Result<std::vector<RtcStat>> answer) mutable {
        on_answer(guard->take(), std::move(answer));
    };
}

bool within_limit(const Job& job, const Clock& clock) {
    return clock.now() - job.started <= media_stats_query_limit;
}

std::string number_text(double value, int decimals) {
    if (!std::isfinite(value)) return "?";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string bytes_text(double bytes) {
    if (!std::isfinite(bytes) || bytes < 0) return "?";
    if (bytes >= 1024.0 * 1024.0) return number_text(bytes / (1024.0 * 1024.0), 1) + " MB";
    if (bytes >= 1024.0) return number_text(bytes / 1024.0, 1) + " kB";
    return number_text(bytes, 0) + " B";
}

const RtcStat* find_by_id(const std::vector<RtcStat>& stats, const std::string& id) {
    for (const auto& s : stats)
        if (s.id == id) return &s;
    return nullptr;
}

std::string candidate_text(const RtcStat* candidate) {
    if (!candidate) return "?";
    std::string out = candidate->text("candidateType").value_or("?");
    if (auto protocol = candidate->text("protocol")) out += "/" + *protocol;
    if (auto relay = candidate->text("relayProtocol")) out += " via " + *relay;
    return out;
}

// The pair the transport uses: the one the transport entry names, else a nominated succeeded one.
const RtcStat* selected_pair(const std::vector<RtcStat>& stats) {
    for (const auto& s : stats) {
        if (s.type != "transport") continue;
        if (auto id = s.text("selectedCandidatePairId"))
            if (const RtcStat* pair = find_by_id(stats, *id)) return pair;
    }
    for (const auto& s : stats) {
        if (s.type != "candidate-pair") continue;
        const StatValue* nominated = s.member("nominated");
        bool is_nominated = nominated && std::holds_alternative<bool>(*nominated) && std::get<bool>(*nominated);
        if (is_nominated && s.text("state") == "succeeded") return &s;
    }
    return nullptr;
}

std::string stream_line(const std::vector<RtcStat>& stats, const RtcStat& stream, bool outgoing) {
    std::string kind = stream.text("kind").value_or("media");
    std::string line = "  " + kind + (outgoing ? " out" : " in");
    if (auto codec_id = stream.text("codecId"))
        if (const RtcStat* codec = find_by_id(stats, *codec_id))
            if (auto mime = codec->text("mimeType")) {
                auto slash = mime->find('/');
                line += " " + (slash == std::string::npos ? *mime : mime->substr(slash + 1));
            }
    if (kind == "video") {
        auto width = stream.number("frameWidth");
        auto height = stream.number("frameHeight");
        if (width && height) line += " " + number_text(*width, 0) + "×" + number_text(*height, 0);
        if (auto fps = stream.number("framesPerSecond")) line += " @ " + number_text(*fps, 1) + " fps";
    }
    if (auto packets = stream.number(outgoing ? "packetsSent" : "packetsReceived"))
        line += " · " + number_text(*packets, 0) + " packets";
    if (auto bytes = stream.number(outgoing ? "bytesSent" : "bytesReceived")) line += " · " + bytes_text(*bytes);
    if (!outgoing)
        if (auto lost = stream.number("packetsLost")) line += " · " + number_text(*lost, 0) + " lost";
    if (outgoing)
        if (auto reason = stream.text("qualityLimitationReason"); reason && *reason != "none")
            line += " · limited by " + *reason;
    return line;
}

}  // namespace

MediaStatsTask::MediaStatsTask(const Clock& c) : next_sample_at(c.now()), clock(&c) {}

void stop_media_stats(MediaStatsTask& task) {
    if (!task.job) return;
    std::shared_ptr<Job> job = std::move(task.job);
    task.job.reset();
    std::lock_guard lock(job->mutex);
    job->abandoned = true;
}

void reset_media_stats(MediaStatsTask& task) {
    stop_media_stats(task);
    task.cpu_limited_fps.reset();
    task.text.clear();
    task.next_sample_at = task.clock->now();
    task.last_sample_at.reset();
}

void sample_webrtc_stats(MediaStatsTask& task, const std::shared_ptr<Room>& room) {
    const auto now = task.clock->now();
    if (task.job) {
        std::optional<MediaStatsResult> collected;
        {
            std::lock_guard lock(task.job->mutex);
            if (task.job->outcome) {
                collected = std::move(task.job->outcome);
            } else if (task.job->abnormal) {
                collected = MediaStatsResult{std::string(unavailable_text), std::nullopt};
            } else if (now - task.job->started > media_stats_query_limit) {
                collected = MediaStatsResult{std::string(failed_text), std::nullopt};
            }
            if (collected) task.job->abandoned = true;
        }
        if (collected) {
            task.job.reset();
            task.text = std::move(collected->text);
            task.cpu_limited_fps = collected->cpu_limited_fps;
            task.last_sample_at = now;
        }
    }
    if (!task.job && room && now >= task.next_sample_at) {
        task.next_sample_at = now + media_stats_interval;
        task.job = media_stats_task(room, *task.clock);
    }
}

std::shared_ptr<Job> media_stats_task(const std::shared_ptr<Room>& room, const Clock& clock) {
    auto job = std::make_shared<Job>();
    job->started = clock.now();
    const Clock* c = &clock;
    std::weak_ptr<Room> weak_room = room;
    room->get_stats(
        Transport::Publisher,
        guarded(job, [c, weak_room](std::shared_ptr<Job> job, Result<std::vector<RtcStat>> publisher) {
            if (!publisher.ok() || !within_limit(*job, *c)) {
                job->finish({std::string(failed_text), std::nullopt});
                return;
            }
            auto room = weak_room.lock();
            if (!room) {
                job->finish({std::string(failed_text), std::nullopt});
                return;
            }
            room->get_stats(Transport::Subscriber,
                            guarded(job, [c, pub = std::move(publisher).value()](
                                             std::shared_ptr<Job> job, Result<std::vector<RtcStat>> subscriber) {
                                if (!subscriber.ok() || !within_limit(*job, *c)) {
                                    job->finish({std::string(failed_text), std::nullopt});
                                    return;
                                }
                                job->finish({format_connection_stats("Publisher", pub) + "\n" +
                                                 format_connection_stats("Subscriber", subscriber.value()),
                                             cpu_limited_frame_rate(pub)});
                            }));
        }));
    return job;
}

std::optional<double> cpu_limited_frame_rate(const std::vector<RtcStat>& publisher) {
    const RtcStat* chosen = nullptr;
    std::uint64_t chosen_area = 0;
    for (const auto& s : publisher) {
        if (s.type != "outbound-rtp" || s.text("kind") != "video") continue;
        auto frames = s.number("framesEncoded");
        if (!frames || *frames == 0) continue;
        auto dimension = [&](std::string_view name) -> std::uint64_t {
            auto v = s.number(name);
            if (!v || !std::isfinite(*v) || *v < 0 || *v > 4294967295.0) return 0;
            return static_cast<std::uint32_t>(*v);
        };
        std::uint64_t area = dimension("frameWidth") * dimension("frameHeight");
        if (!chosen || area >= chosen_area) {  // the later entry wins a tie
            chosen = &s;
            chosen_area = area;
        }
    }
    if (!chosen || chosen->text("qualityLimitationReason") != "cpu") return std::nullopt;
    auto fps = chosen->number("framesPerSecond");
    if (!fps || !std::isfinite(*fps) || *fps < 0 || *fps >= media_stats_cpu_limited_below_fps) return std::nullopt;
    return fps;
}

std::string format_connection_stats(std::string_view label, const std::vector<RtcStat>& stats) {
    std::string out(label);
    out += ":";
    if (const RtcStat* pair = selected_pair(stats)) {
        const RtcStat* local = pair->text("localCandidateId") ? find_by_id(stats, *pair->text("localCandidateId")) : nullptr;
        const RtcStat* remote =
            pair->text("remoteCandidateId") ? find_by_id(stats, *pair->text("remoteCandidateId")) : nullptr;
        out += " route " + candidate_text(local) + " → " + candidate_text(remote);
        if (auto rtt = pair->number("currentRoundTripTime")) out += " · RTT " + number_text(*rtt * 1000.0, 0) + " ms";
        if (auto upload = pair->number("availableOutgoingBitrate"))
            out += " · upload " + number_text(*upload / 1000.0, 0) + " kbps";
    } else {
        out += " no route yet";
    }
    std::size_t streams = 0;
    for (const auto& s : stats) {
        bool outgoing = s.type == "outbound-rtp";
        if (!outgoing && s.type != "inbound-rtp") continue;
        out += "\n" + stream_line(stats, s, outgoing);
        ++streams;
    }
    if (streams == 0) out += "\n  no streams";
    return out;
}

std::string stats_not_sampled_text(const MediaStatsTask& task) {
    if (!task.last_sample_at) return "WebRTC stats not sampled yet";
    auto age = std::chrono::duration_cast<std::chrono::seconds>(task.clock->now() - *task.last_sample_at).count();
    if (age < 0) age = 0;
    return "WebRTC sample · " + std::to_string(age) +
           "s ago · packet/sample counters are cumulative; RTT is client–SFU\n" + task.text;
}

}  // namespace yurn::rtc
