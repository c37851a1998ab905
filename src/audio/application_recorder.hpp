#pragma once
// Records what one application plays: the process and every process it started. Each of their
// playback streams (sink inputs) is read through a monitor stream of its own, which carries that
// stream alone and never another application's; streams that start later are picked up, streams
// that end are let go, and a stream moved to another sink is followed there. The streams are
// mixed into one 48 kHz mono signal. Our own process's streams are never recorded, even when the
// application started us.
//
// The recorder runs on the thread that calls wait(); it starts no thread of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "audio/audio_applications.hpp"
#include "util/result.hpp"

namespace yurn {

// One piece of what the application played, in arrival order.
struct RecordedPacket {
    std::span<const std::int16_t> samples;  // 48 kHz mono; zeros where the server had a hole
    bool discontinuity = false;             // audio was lost just before this packet
};

using PacketHandler = std::function<void(const RecordedPacket&)>;

// The recorder as the capture thread sees it (a fake in tests).
class ApplicationAudioSource {
public:
    virtual ~ApplicationAudioSource() = default;
    // Waits at most `timeout` for the audio server, then hands over every packet that is ready.
    // An error sentence once the connection to the server is gone.
    virtual Status wait(std::chrono::milliseconds timeout, const PacketHandler& on_packet) = 0;
};

// Longest packet handed over; a longer read of the server is dropped whole.
inline constexpr std::size_t kMaxPacketFrames = 48'000;
// A stream that delivered nothing for this long no longer holds back the mix of the others.
inline constexpr std::chrono::milliseconds kMixHoldBack{40};
// Audio a stream may have ahead of the others before its oldest is dropped.
inline constexpr std::size_t kMaxStreamLead = 9'600;  // 200 ms
// Monitor streams opened at most at once.
inline constexpr std::size_t kMaxRecordedStreams = 128;

// Mixes the streams of one application, each arriving at its own pace, into one signal. Samples
// go out once every stream that is still delivering has them; a stream quiet for longer than the
// hold-back no longer holds the others back (its late remainder is dropped), and a stream further
// ahead than 200 ms loses its oldest samples. Both losses mark the next packet discontinuous.
class StreamMix {
public:
    using Instant = std::chrono::steady_clock::time_point;
    StreamMix();
    void add(std::uint32_t stream, std::span<const std::int16_t> samples, Instant now);
    void add_silence(std::uint32_t stream, std::size_t samples, Instant now);
    void mark_lost(std::uint32_t stream);
    void remove(std::uint32_t stream);
    // Hands over what all delivering streams have in common, summed with saturation.
    void hand_over(Instant now, const PacketHandler& on_packet);

private:
    struct Stream {
        std::vector<std::int16_t> pending;
        Instant last_data{};
        bool delivered = false;
        bool lost = false;
    };
    Stream& stream(std::uint32_t id);
    void trim(Stream& s);
    bool delivering(const Stream& s, Instant now) const;
    std::map<std::uint32_t, Stream> streams_;
    std::vector<std::int32_t> sum_;
    std::vector<std::int16_t> mix_;
};

class ApplicationRecorder final : public ApplicationAudioSource {
public:
    // Connects to the audio server and starts following the playback streams of `root` and its
    // descendants (`parent_of` walks the tree). Fails with a sentence when the server cannot be
    // reached, or when `cancelled` says so while it connects.
    static Result<std::unique_ptr<ApplicationRecorder>> open(std::uint32_t root,
                                                             ParentReader parent_of = &process_parent,
                                                             const std::function<bool()>& cancelled = {});
    ~ApplicationRecorder() override;

    Status wait(std::chrono::milliseconds timeout, const PacketHandler& on_packet) override;

    // Monitor streams open now (for tests and diagnostics).
    std::size_t open_streams() const;

    struct State;

private:
    explicit ApplicationRecorder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace yurn
