#pragma once
// The applications playing sound: every process with a playback stream on the audio server, by
// process id and executable name, for the share dialog's list and the capture's start check.
//
// The process id of a stream is what the client told the server about itself; the executable
// name is read from the process, never from the stream, so a client cannot name itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace yurn {

// An application with an audio session.
struct AudioApplication {
    std::uint32_t process_id = 0;
    std::string name;  // the executable's file name

    bool operator==(const AudioApplication&) const = default;
};

// What the audio server holds: its sinks in its order, and the playback streams (sink inputs)
// with the sink they play into and the process id their client gave, when it gave a usable one.
struct PlayingStream {
    std::uint32_t sink = 0;
    std::optional<std::uint32_t> process_id;
};
struct PlaybackStreams {
    std::vector<std::uint32_t> sinks;
    std::vector<PlayingStream> streams;
};

inline constexpr std::size_t kMaxListedSinks = 32;
inline constexpr std::size_t kMaxListedStreamsPerSink = 128;

// The full path of a process's executable; nothing when it cannot be read.
using ImagePathReader = std::function<std::optional<std::string>(std::uint32_t process_id)>;

// The list from what the server holds: the first 32 sinks, on each its first 128 streams; one
// entry per process, leaving out process 0, `own_process`, processes whose image path cannot be
// read and executables whose lower-cased name contains "yurn"; sorted by lower-cased name.
std::vector<AudioApplication> select_audio_applications(const PlaybackStreams& server, std::uint32_t own_process,
                                                         const ImagePathReader& image_path);

// The applications playing on this machine's audio server now. Fails with a sentence when the
// server cannot be reached or its streams cannot be read.
Result<std::vector<AudioApplication>> list_audio_applications();

// The executable of a live process (/proc/<pid>/exe); nothing for a process that is gone or not
// ours to read.
std::optional<std::string> process_image_path(std::uint32_t process_id);

// The file name of an image path.
std::string executable_name(std::string_view image_path);

// A stream's "application.process.id": decimal digits only, no more than fits 32 bits.
std::optional<std::uint32_t> parse_process_id(std::string_view text);

// The parent of a live process; nothing when it is gone or cannot be read.
using ParentReader = std::function<std::optional<std::uint32_t>(std::uint32_t process_id)>;
std::optional<std::uint32_t> process_parent(std::uint32_t process_id);

// Whether `process_id` is `root` or one of its descendants. Chains longer than 256 parents are
// not followed.
bool in_process_tree(std::uint32_t process_id, std::uint32_t root, const ParentReader& parent_of);

}  // namespace yurn
