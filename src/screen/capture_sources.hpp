#pragma once
// The capture source picker: every screen and every window that can be shared, with the names the
// start dialog shows, listed on a short-lived thread and published in the shared screen status.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/screen_types.hpp"
#include "screen/desktop_capture.hpp"

namespace yurn::screen {

inline constexpr std::size_t kMaxSourcesPerKind = 100;
inline constexpr std::size_t kMaxSourceNameChars = 180;

inline constexpr std::string_view kFindingSourcesText = "Finding screens and windows…";
inline constexpr std::string_view kChooseSourceText = "Choose what to share.";
inline constexpr std::string_view kNoSourcesText = "No screens or windows are available.";

// "Screen · title" or "Window · title", the title cut to 180 characters; an empty or blank title
// gives the entry's number (from 1) in its place.
std::string capture_source_label(std::string_view kind, std::string_view title, std::size_t number);

// The screens, then the windows, each in the system's order and at most 100 of each. A kind whose
// capturer cannot be made or cannot list contributes nothing.
std::vector<CaptureSource> list_desktop_sources(DesktopCapture& capture);

// The applications playing sound; none when they cannot be listed.
using AudioApplicationLister = std::function<std::optional<std::vector<AudioApplication>>()>;
// The audio server's applications (list_audio_applications).
AudioApplicationLister system_audio_applications();

struct SourceListing {
    std::shared_ptr<DesktopCapture> capture;
    AudioApplicationLister audio_applications;
    std::shared_ptr<ScreenController::Shared> shared;
    // The share generation when the listing was asked for: a listing that finishes after a share
    // started or stopped is dropped.
    std::uint64_t generation = 0;
};

// The listing thread's body: lists, then writes the lists and the status text once, unless the
// generation has moved meanwhile.
void enumerate_capture_sources(SourceListing listing);

// Marks the status as finding sources (empty lists, "Finding screens and windows…") and starts
// enumerate_capture_sources on a thread of its own with the generation's current value.
void list_capture_sources(std::shared_ptr<DesktopCapture> capture, AudioApplicationLister audio_applications,
                          std::shared_ptr<ScreenController::Shared> shared);

}  // namespace yurn::screen
