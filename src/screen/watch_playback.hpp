#pragma once
// The watched share's sound: played through an audio worker of its own (not the one the voice
// session uses), under the playback key "screen-audio", with the user's shared-audio settings
// (output device, volume, mute, deafen) applied when they change.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "application/screen_types.hpp"
#include "audio/audio_worker.hpp"
#include "rtc/room.hpp"
#include "util/result.hpp"

namespace yurn::screen {

inline constexpr const char* screen_audio_key = "screen-audio";
inline constexpr const char* shared_audio_stopped_text = "Shared audio stopped receiving.";
inline constexpr const char* shared_audio_device_failed_text = "Audio output device failed. Check the selected output.";

// What the playback needs of its audio worker and its remote-playback registry.
class WatchAudioWorker {
public:
    virtual ~WatchAudioWorker() = default;
    // Advances the stream generation, clears the stream flags and sends Stop without waiting.
    virtual void switch_off() = 0;
    // The same, then the device message: input "os-default", output `output_key`.
    virtual void select_output(const std::string& output_key) = 0;
    // Switches the input off and the output as asked, tagged with `generation`; waits for the
    // worker's answer within its deadline.
    virtual Status switch_streams(bool output, std::uint64_t generation) = 0;
    // The worker reported that its stream failed.
    virtual bool device_failed() const = 0;

    // The registry: plays `track` under "screen-audio", replacing what played there.
    virtual void play(std::shared_ptr<rtc::RemoteTrack> track) = 0;
    virtual void remove() = 0;
    // A playback was started and its task has ended since.
    virtual bool playback_ended() const = 0;
    virtual void set_volume(std::uint16_t volume, bool muted) = 0;
    // Ends every playback task and waits for them.
    virtual void stop_remote() = 0;
};

using WatchAudioFactory = std::function<std::unique_ptr<WatchAudioWorker>()>;

// At most one per watch session.
struct ScreenPlayback {
    ScreenPlayback(std::unique_ptr<WatchAudioWorker> worker, std::shared_ptr<const std::atomic<std::uint64_t>> cell,
                   std::uint64_t generation);
    ScreenPlayback(const ScreenPlayback&) = delete;
    ScreenPlayback& operator=(const ScreenPlayback&) = delete;
    // Releasing sends the switch-off message once more.
    ~ScreenPlayback();

    std::unique_ptr<WatchAudioWorker> worker;
    std::optional<std::string> applied_output;
    std::uint16_t applied_volume = 0;
    bool applied_deafened = false;
    bool applied_muted = false;
    std::shared_ptr<const std::atomic<std::uint64_t>> share_generation;
    std::uint64_t generation = 0;
};

// Makes the playback on first use, checks its health and applies what changed of `desired`.
// The failure text is the reason to show: one of the two texts above or the worker's own.
Status apply_screen_playback(std::unique_ptr<ScreenPlayback>& slot, const SharedAudioSettings& desired,
                             const WatchAudioFactory& factory,
                             const std::shared_ptr<const std::atomic<std::uint64_t>>& share_generation,
                             std::uint64_t generation);

// Switches the sound off and ends the playback tasks; true when the worker confirmed.
bool stop_screen_playback(ScreenPlayback& playback);

// The playback on the audio engine: a new audio worker thread and a thread of its own for the
// playback task. `host` is where the worker finds devices.
std::unique_ptr<WatchAudioWorker> engine_watch_audio(AudioHostSource host = default_audio_host);

}  // namespace yurn::screen
