#pragma once
// Small records that messages carry and the state keeps, owned by the application's domains.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "records/update_records.hpp"
#include "service/api_messages.hpp"
#include "toolkit/image.hpp"
#include "util/result.hpp"

namespace yurn {

// A range of the composer text in the composer's own positions.
struct TextSelection {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(const TextSelection&) const = default;
};

// The voice-panel control under the pointer.
struct VoiceControlHover {
    std::uint8_t present = 0;
    std::uint8_t control = 0;  // 0 microphone, 1 deafen

    bool operator==(const VoiceControlHover&) const = default;
};

// An image ready to go with the next message, with the handle the views draw it with.
struct AttachedImage {
    PreparedImage image;
    std::optional<ui::ImageHandle> handle = std::nullopt;  // the preview the views draw
    std::string id = std::string();  // the client message id of its send, so its answer can be matched

    bool operator==(const AttachedImage&) const = default;
};

// The clipboard held no image.
struct NoClipboardImage {
    bool operator==(const NoClipboardImage&) const = default;
};

// What a clipboard paste reports: an image, no image, or a failure sentence.
using PasteOutcome = std::variant<AttachedImage, NoClipboardImage, std::string>;

// What an image import reports: an image or a failure sentence.
using ImportOutcome = std::variant<AttachedImage, std::string>;

// A verified download waiting to be installed.
struct StagedUpdate {
    std::filesystem::path ticket_path;
    std::uint8_t flag = 0;  // carried back unchanged by the install request

    bool operator==(const StagedUpdate&) const = default;
};

// The updater's three jobs, each blocking the thread it runs on; the updates domain runs each on a
// thread of its own. Tests give their own.
struct UpdateJobs {
    std::function<Result<std::optional<Release>>()> check;
    std::function<Result<StagedUpdate>(const Release& release, const std::string& data_folder)> download;
    std::function<Status(const std::filesystem::path& ticket_path, std::uint8_t flag)> install;
};

// One management action on a Yurn, as ManageYurn carries it to the API worker.
struct YurnAction {
    YurnOperation operation = YurnOperation::Delete;
    std::optional<std::string> argument;

    bool operator==(const YurnAction&) const = default;
};

}  // namespace yurn
