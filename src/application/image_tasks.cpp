#include "application/image_tasks.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "application/app_message.hpp"
#include "application/job_task.hpp"
#include "toolkit/image_renderer.hpp"
#include "util/uuid.hpp"

namespace yurn {
namespace {

template <class Outcome>
Outcome attached_or_failure(PreparedOutcome prepared) {
    if (auto* image = std::get_if<PreparedImage>(&prepared)) return attach_prepared(std::move(*image));
    return std::get<std::string>(std::move(prepared));
}

template <class M>
ui::Message message(M m) {
    return ui::Message::of(AppMessage{std::move(m)});
}

}  // namespace

AttachedImage attach_prepared(PreparedImage image) {
    AttachedImage attached;
    auto handle = ui::ImageHandle::from_bytes(std::vector<std::uint8_t>(image.png.begin(), image.png.end()));
    if (handle.ok()) attached.handle = std::move(handle).value();
    attached.image = std::move(image);
    attached.id = uuid_v4();
    return attached;
}

PreparedOutcome clipboard_worker(const std::vector<std::uint8_t>& picture) {
    return prepare_image(std::string_view(reinterpret_cast<const char*>(picture.data()), picture.size()),
                         ImageOrigin::Clipboard);
}

ui::Task clipboard_paste_task(std::string composer, std::uint64_t generation, std::uint64_t context_menu_session,
                              TextSelection selection, bool from_preview) {
    auto finished = [=](PasteOutcome outcome) {
        return message(msg::PasteFinished{std::move(outcome), composer, generation, context_menu_session, selection,
                                          from_preview});
    };
    return ui::Task::read_clipboard_picture([finished](std::optional<std::vector<std::uint8_t>> picture) {
        if (!picture) return ui::Task::done(finished(NoClipboardImage{}));
        return job_task<PasteOutcome>(
            [picture = std::move(*picture)]() -> std::optional<PasteOutcome> {
                return attached_or_failure<PasteOutcome>(clipboard_worker(picture));
            },
            finished, PasteOutcome{std::string(kClipboardWorkerStoppedText)});
    });
}

ui::Task clipboard_image_task(ui::ImageHandle image, std::uint64_t generation) {
    using Decoded = std::variant<ui::RgbaImage, std::string>;
    return job_task_then<Decoded>(
        [image = std::move(image)]() -> std::optional<Decoded> {
            auto pixels = ui::decode_rgba(image.bytes().data(), image.bytes().size());
            if (!pixels) return Decoded{std::string(kImageCopyUnreadableText)};
            return Decoded{std::move(*pixels)};
        },
        [generation](Decoded decoded) {
            if (auto* failure = std::get_if<std::string>(&decoded))
                return ui::Task::done(message(msg::ImageCopied{std::move(*failure), generation}));
            return ui::Task::batch({ui::Task::write_clipboard_image(std::get<ui::RgbaImage>(std::move(decoded))),
                                    ui::Task::done(message(msg::ImageCopied{std::nullopt, generation}))});
        },
        Decoded{std::string(kClipboardWorkerStoppedText)});
}

ui::Task image_import_task(std::filesystem::path path, std::uint64_t generation) {
    return job_task<ImportOutcome>(
        [path = std::move(path)]() -> std::optional<ImportOutcome> {
            return attached_or_failure<ImportOutcome>(import_image_file(path));
        },
        [generation](ImportOutcome outcome) { return message(msg::ImageImported{std::move(outcome), generation}); },
        ImportOutcome{std::string(kImportWorkerStoppedText)});
}

}  // namespace yurn
