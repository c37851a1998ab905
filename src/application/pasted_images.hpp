#pragma once
// The pasted-images domain: one image attached to the composer at a time (pasted, picked from the
// composer's menu, or dropped as a file), and the selected Yurn's chat images kept in memory
// within their limits. Every task started here and every answer carries the record's image
// generation; answers of another generation are dropped.

#include <cstddef>
#include <optional>
#include <string_view>

#include "application/app_state.hpp"
#include "application/payloads.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

inline constexpr std::size_t kImagesInFlightLimit = 8;
inline constexpr std::size_t kThumbnailsWantedLimit = 128;
inline constexpr std::size_t kThumbnailsKept = 48;

inline constexpr std::string_view kImageAlreadyPreparingText = "An image is already being prepared. Attach one at a time.";

// Starts the clipboard paste unless one runs, an image is being sent, or no one is signed in with a
// Yurn selected. The selection is in the composer's own positions.
std::optional<ui::Task> start_clipboard_paste(AppState& state, TextSelection selection, bool from_preview);

// Asks the API worker for the wanted images (pending copy, viewer, visible thumbnails) that are
// neither cached nor in flight, within the limits.
void request_missing_images(AppState& state);
// A download's answer; answers of another generation are dropped.
void store_image_result(PastedImages& images, std::uint64_t generation, const ImageKey& key, CachedImage image);
void set_thumbnail_visible(PastedImages& images, std::uint64_t generation, const ImageKey& key, bool visible);
void evict_thumbnails(PastedImages& images);
void open_image_viewer(PastedImages& images, ImageKey key);
void set_pending_copy(PastedImages& images, ImageKey key);
// Whether a viewer image was open.
bool close_image_viewer(PastedImages& images);

// A downloaded PNG as the cache keeps it, with the handle the views draw.
CachedImage cached_image(LoadedImage image);

}  // namespace yurn
