#pragma once
// The audio device I/O layer: hosts, their devices, and input and output streams on them.
//
// Two hosts implement it: PulseAudio (pulse_audio_host.cpp, the only file that sees libpulse) and
// a scripted fake for tests (fake_audio_host.hpp). A stream runs its data and error callbacks on a
// thread of its own; dropping the stream stops it, ends that thread and releases both callbacks.
// Streams are built paused and play once started.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"


namespace yurn {

class OutputRest;
class MicrophoneAudience;

enum class SampleFormat : std::uint8_t {
    I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32,
};

// "I16", "F32", "DsdU8" ...
std::string_view sample_format_name(SampleFormat format);
// Bytes of one sample (DSD formats count their container).
std::size_t sample_format_bytes(SampleFormat format);
// I16, I32, U16, F32 and F64: the formats the voice and test streams read and write.
bool is_voice_format(SampleFormat format);

// A device's default configuration for one direction.
struct DeviceConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// One entry of a device's supported configurations: a rate range, both ends included.
struct SupportedConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// What a stream is opened with. The buffer is the layer's default: 10 to 20 ms.
struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
};

// How a stream error is treated: the first three leave the stream running.
enum class StreamErrorKind : std::uint8_t {
    RouteChanged,       // the stream was moved to another device
    RealtimeDenied,     // real-time scheduling was refused for the stream thread
    BufferXrun,         // a buffer underrun or overrun
    DeviceUnavailable,  // the device went away
    Other,
};

struct StreamError {
    StreamErrorKind kind = StreamErrorKind::Other;
    std::string text;  // may be empty; stream_error_text then gives the kind's own text
};

std::string stream_error_text(const StreamError& error);

// Instants on the monotonic clock, in nanoseconds since its epoch.
struct OutputTiming {
    std::uint64_t callback_ns = 0;  // when the callback was invoked
    std::uint64_t playback_ns = 0;  // when the buffer's first frame will be heard
};

// Interleaved samples of the stream's format, as raw bytes; a whole number of samples.
using InputDataCallback = std::function<void(std::span<const std::byte>)>;
using OutputDataCallback = std::function<void(std::span<std::byte>, const OutputTiming&)>;
using StreamErrorCallback = std::function<void(const StreamError&)>;

class AudioStream {
public:
    virtual ~AudioStream() = default;  // stops the stream and waits for its thread
    virtual Status play() = 0;
    virtual Status pause() = 0;
    // How much of what was written the device has played, in stream time from the first frame
    // written; nothing when the stream cannot tell (then only the caller's own clock is left).
    virtual std::optional<std::chrono::microseconds> played_time() { return std::nullopt; }
    // An output stream that may rest while `rest` says so (output_rest.hpp), and run again when it
    // is woken; called before play. A layer that cannot rest a stream ignores it.
    virtual void rest_with(std::shared_ptr<OutputRest> rest) { (void)rest; }
    // An input stream that may deliver 40 ms at a time while nobody hears it, and 10 ms again as
    // soon as somebody does (microphone_audience.hpp); called before play. A layer that cannot
    // change its fragments ignores it.
    virtual void follow_audience(std::shared_ptr<MicrophoneAudience> audience) { (void)audience; }
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // The host's identifier of the device; nothing when it cannot be read.
    virtual std::optional<std::string> id() const = 0;
    // The friendly name; nothing when it cannot be read.
    virtual std::optional<std::string> name() const = 0;
    // Capture endpoint (a source) or render endpoint (a sink).
    virtual bool is_input() const = 0;
    virtual bool is_output() const = 0;
    // The direction's default configuration; an error when the device does not serve it.
    virtual Result<DeviceConfig> default_config(bool input) const = 0;
    // Empty for a direction the device does not serve.
    virtual Result<std::vector<SupportedConfigRange>> supported_configs(bool input) const = 0;
    virtual Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                                    InputDataCallback data,
                                                                    StreamErrorCallback error) = 0;
    virtual Result<std::unique_ptr<AudioStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                                     OutputDataCallback data,
                                                                     StreamErrorCallback error) = 0;
};

using AudioDevicePtr = std::shared_ptr<AudioDevice>;

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // The host name that starts every device key of this host ("pulseaudio").
    virtual std::string name() const = 0;
    // Every device of both directions, in the host's order.
    virtual Result<std::vector<AudioDevicePtr>> devices() = 0;
    // The system's default device of the direction; nothing when there is none.
    virtual AudioDevicePtr default_device(bool input) = 0;
    // The device with the identifier, or nothing.
    virtual AudioDevicePtr device_by_id(std::string_view id) = 0;
    // The devices and defaults of this moment, asked once, as a host that answers every query from
    // them; nothing where the host has no such form or cannot ask now (then ask the host itself).
    virtual std::shared_ptr<AudioHost> snapshot() { return nullptr; }
};

// The text when no audio server can be reached.
inline constexpr std::string_view kNoAudioHostText = "No audio host is available";

// The PulseAudio host of this machine, or the no-host sentence when no server answers.
Result<std::shared_ptr<AudioHost>> pulse_audio_host();

// The host the program uses: PulseAudio unless a test replaced it.
Result<std::shared_ptr<AudioHost>> default_audio_host();
// Makes default_audio_host return this host (null restores PulseAudio).
void set_default_audio_host(std::shared_ptr<AudioHost> host);

}  // namespace yurn
