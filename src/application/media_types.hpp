#pragma once
// The media extras as the application state holds them: picker results and previews, link
// previews and the media worker's traffic. The media subsystem completes these records.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "records/media_records.hpp"

namespace yurn {

// One result of the GIF and meme picker.
struct MediaItem {
    std::string slug;
    std::string title;
    MediaKind kind = MediaKind::Gifs;
    std::string preview_url;
    std::string media_url;

    bool operator==(const MediaItem&) const = default;
};

// A decoded preview: its frames with their display times.
struct MediaPreview {
    struct Frame {
        std::vector<std::uint8_t> rgba;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::chrono::milliseconds display_time{0};
    };
    std::vector<Frame> frames;
    std::uint64_t total_bytes = 0;
    std::chrono::milliseconds total_time{0};
};

// The fetched preview of one link target.
struct LinkPreview {
    std::string title;
    std::string author_name;
    std::string thumbnail;  // the encoded picture as it arrived (checked to decode), or empty
    std::string open_url;

    bool operator==(const LinkPreview&) const = default;
};

// The media worker's requests and answers; the media worker defines their kinds.
struct MediaWorkerRequest {};
struct MediaWorkerEvent {};

}  // namespace yurn
