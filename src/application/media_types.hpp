#pragma once
// The media extras as the application state holds them: picker results and previews, link
// previews and the media worker's traffic. The media subsystem completes these records.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/media_records.hpp"
#include "toolkit/image.hpp"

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

// A decoded preview: its frames with the time each one ends, counted from the start.
struct MediaPreview {
    struct Frame {
        std::vector<std::uint8_t> rgba;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::chrono::milliseconds display_time{0};
        // The pixels as the views draw them: made once when the preview arrives (`rgba` then
        // moves into it), so that animating uploads nothing new.
        std::optional<ui::ImageHandle> image = std::nullopt;
    };
    std::vector<Frame> frames;
    std::uint64_t total_bytes = 0;
    std::chrono::milliseconds total_time{0};
    std::chrono::steady_clock::time_point loaded_at{};
};

// The fetched preview of one link target.
struct LinkPreview {
    std::string title;
    std::string author_name;
    std::string thumbnail;  // the encoded picture as it arrived (checked to decode), or empty
    std::string open_url;

    bool operator==(const LinkPreview&) const = default;
};

// What a Spotify request answers.
struct SpotifyAnswer {
    bool failed = false;
    std::string text;  // the song link, the disconnect confirmation or the failure sentence

    bool operator==(const SpotifyAnswer&) const = default;
};

// The media worker's requests.
namespace media_worker_request {
struct LoadKey {};
struct SaveKey {
    std::string key;
};
struct FetchPage {
    std::string klipy_key;
    std::string customer_id;
    std::string query;
    std::uint32_t page = 1;
    MediaKind kind = MediaKind::Gifs;
    std::uint8_t tab = 0;  // 0 trending or a search, 1 recent, 2 favourites
    std::uint64_t search_generation = 0;
    std::vector<std::string> favorite_slugs;  // only on the favourites tab
};
struct DownloadPreview {
    std::string media_url;
    std::uint64_t preview_generation = 0;
};
}  // namespace media_worker_request
using MediaWorkerRequest = std::variant<media_worker_request::LoadKey, media_worker_request::SaveKey, media_worker_request::FetchPage,
                                        media_worker_request::DownloadPreview>;

// One page of picker results.
struct MediaPage {
    std::vector<MediaItem> items;
    bool has_next = false;
};

// The media worker's answers; a failure is one sentence.
namespace media_worker_event {
struct KeyResult {
    std::variant<std::string, std::string> result;  // index 0 the key (empty when none is kept), 1 an error
    bool ok() const { return result.index() == 0; }
};
struct PreviewResult {
    std::string media_url;
    std::variant<MediaPreview, std::string> result;
    std::uint64_t preview_generation = 0;
};
struct PageResult {
    std::variant<MediaPage, std::string> result;
    std::uint64_t search_generation = 0;
};
}  // namespace media_worker_event
using MediaWorkerEvent = std::variant<media_worker_event::KeyResult, media_worker_event::PreviewResult, media_worker_event::PageResult>;

}  // namespace yurn
