#pragma once
// The tasks of the pasted-images domain: the clipboard's picture read and prepared, a chat image
// put on the clipboard, and a dropped file imported. The clipboard itself is read and written on
// the interface thread, as Qt requires; decoding, shrinking and encoding run on a job thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "application/payloads.hpp"
#include "media/image_preparation.hpp"
#include "service/api_messages.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

inline constexpr std::string_view kClipboardWorkerStoppedText = "Image clipboard worker stopped.";
inline constexpr std::string_view kImportWorkerStoppedText = "Image import worker stopped.";
inline constexpr std::string_view kImageCopyUnreadableText = "The image could not be copied.";

// A prepared picture with its preview handle and a fresh client message id.
AttachedImage attach_prepared(PreparedImage image);

// The body of the clipboard job: the clipboard's picture bytes made ready to attach.
PreparedOutcome clipboard_worker(const std::vector<std::uint8_t>& picture);

// Reads the clipboard's picture and prepares it; finishes with PasteFinished carrying the values
// given here and the image, no image, or a sentence.
ui::Task clipboard_paste_task(std::string composer, std::uint64_t generation, std::uint64_t context_menu_session,
                              TextSelection selection, bool from_preview);

// Decodes the picture on a job thread and puts it on the clipboard; finishes with ImageCopied.
ui::Task clipboard_image_task(ui::ImageHandle image, std::uint64_t generation);

// Reads and prepares the file; finishes with ImageImported.
ui::Task image_import_task(std::filesystem::path path, std::uint64_t generation);

}  // namespace yurn
