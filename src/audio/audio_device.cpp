#include "audio/audio_device.hpp"

#include <mutex>

namespace yurn {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8: return "I8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
        case SampleFormat::I64: return "I64";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U24: return "U24";
        case SampleFormat::U32: return "U32";
        case SampleFormat::U64: return "U64";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
        case SampleFormat::DsdU8: return "DsdU8";
        case SampleFormat::DsdU16: return "DsdU16";
        case SampleFormat::DsdU32: return "DsdU32";
    }
    return "?";
}

std::size_t sample_format_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8:
        case SampleFormat::DsdU8: return 1;
        case SampleFormat::I16:
        case SampleFormat::U16:
        case SampleFormat::DsdU16: return 2;
        case SampleFormat::I24:
        case SampleFormat::U24: return 3;
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32:
        case SampleFormat::DsdU32: return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64: return 8;
    }
    return 1;
}

bool is_voice_format(SampleFormat format) {
    return format == SampleFormat::I16 || format == SampleFormat::I32 || format == SampleFormat::U16 ||
           format == SampleFormat::F32 || format == SampleFormat::F64;
}

std::string stream_error_text(const StreamError& error) {
    if (!error.text.empty()) return error.text;
    switch (error.kind) {
        case StreamErrorKind::RouteChanged: return "The audio stream was moved to another device";
        case StreamErrorKind::RealtimeDenied: return "Real-time scheduling was refused for the audio stream";
        case StreamErrorKind::BufferXrun: return "The audio buffer ran empty or overflowed";
        case StreamErrorKind::DeviceUnavailable: return "The requested device is no longer available";
        case StreamErrorKind::Other: break;
    }
    return "The audio stream failed";
}

namespace {

std::mutex host_mutex;
std::shared_ptr<AudioHost> host_override;

}  // namespace

Result<std::shared_ptr<AudioHost>> default_audio_host() {
    {
        std::lock_guard lock(host_mutex);
        if (host_override) return host_override;
    }
    return pulse_audio_host();
}

void set_default_audio_host(std::shared_ptr<AudioHost> host) {
    std::lock_guard lock(host_mutex);
    host_override = std::move(host);
}

}  // namespace yurn
