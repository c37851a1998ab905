#include "screen/capture_sources.hpp"

#include <utility>

#include "audio/audio_applications.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace yurn::screen {

std::string capture_source_label(std::string_view kind, std::string_view title, std::size_t number) {
    std::string label = kind == "screen" ? "Screen" : "Window";
    label += " \u00B7 ";
    if (trim_unicode_whitespace(title).empty()) {
        label += std::to_string(number);
    } else {
        label += truncate_chars(title, kMaxSourceNameChars);
    }
    return label;
}

std::vector<CaptureSource> list_desktop_sources(DesktopCapture& capture) {
    std::vector<CaptureSource> sources;
    for (const auto& [kind, type] : {std::pair{"screen", DesktopSourceType::Screen},
                                     std::pair{"window", DesktopSourceType::Window}}) {
        std::optional<std::vector<DesktopSource>> listed;
        {
            // Released before the next kind is listed.
            auto capturer = capture.create(capture_options_for(type));
            if (!capturer) continue;
            listed = capturer->source_list();
        }
        if (!listed) continue;
        std::size_t number = 0;
        for (const DesktopSource& entry : *listed) {
            if (number == kMaxSourcesPerKind) break;
            ++number;
            sources.push_back(CaptureSource{kind, entry.id, capture_source_label(kind, entry.title, number)});
        }
    }
    return sources;
}

AudioApplicationLister system_audio_applications() {
    return []() -> std::optional<std::vector<AudioApplication>> {
        auto listed = list_audio_applications();
        if (!listed) return std::nullopt;
        return std::move(*listed);
    };
}

void enumerate_capture_sources(SourceListing listing) {
    std::vector<CaptureSource> sources;
    if (listing.capture) sources = list_desktop_sources(*listing.capture);
    std::vector<AudioApplication> applications;
    if (listing.audio_applications) {
        if (auto listed = listing.audio_applications()) applications = std::move(*listed);
    }
    if (listing.shared->generation.load() != listing.generation) return;
    write_screen_status(*listing.shared, [&](ScreenStatus& status) {
        status.finding_sources = false;
        status.status = std::string(sources.empty() ? kNoSourcesText : kChooseSourceText);
        status.sources = std::move(sources);
        status.audio_applications = std::move(applications);
    });
}

void list_capture_sources(std::shared_ptr<DesktopCapture> capture, AudioApplicationLister audio_applications,
                          std::shared_ptr<ScreenController::Shared> shared) {
    write_screen_status(*shared, [](ScreenStatus& status) {
        status.finding_sources = true;
        status.sources.clear();
        status.audio_applications.clear();
        status.status = std::string(kFindingSourcesText);
    });
    SourceListing listing{std::move(capture), std::move(audio_applications), shared, shared->generation.load()};
    const Status started = start_detached_thread(2 * 1024 * 1024, [listing = std::move(listing)]() mutable {
        enumerate_capture_sources(std::move(listing));
    });
    if (!started) {
        // Without the thread nothing would ever end the listing.
        write_screen_status(*shared, [](ScreenStatus& status) {
            status.finding_sources = false;
            status.status = std::string(kNoSourcesText);
        });
    }
}

}  // namespace yurn::screen
