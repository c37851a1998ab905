#include "application/pasted_images.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "application/domains.hpp"
#include "application/image_tasks.hpp"
#include "application/interaction_domain.hpp"
#include "application/notices.hpp"
#include "application/ownership.hpp"
#include "application/router.hpp"
#include "media/composer_text.hpp"
#include "shell/trace.hpp"

namespace yurn {
namespace {

std::size_t thumbnails_in(const std::set<ImageKey>& keys) {
    return static_cast<std::size_t>(std::count_if(keys.begin(), keys.end(), [](const ImageKey& k) { return !k.full_size; }));
}

std::size_t thumbnails_in(const std::map<ImageKey, CachedImage>& cache) {
    return static_cast<std::size_t>(
        std::count_if(cache.begin(), cache.end(), [](const auto& entry) { return !entry.first.full_size; }));
}

bool contains(const std::vector<ImageKey>& keys, const ImageKey& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void forget_failure(PastedImages& images, const ImageKey& key) {
    auto found = images.cache.find(key);
    if (found != images.cache.end() && found->second.failure) images.cache.erase(found);
}

bool signed_in_with_yurn(const AppState& state) { return state.user && state.selected_yurn; }

ui::Task settle(AppState& state, const UpdateContext& context) {
    request_missing_images(state);
    compose_notice(state, context.now());
    return ui::Task::none();
}

ui::Task text_fallback_task(std::string composer, std::optional<std::string> failure, std::uint64_t generation,
                            TextSelection selection, ui::ClipboardKind kind = ui::ClipboardKind::Standard) {
    return ui::Task::read_clipboard(
        [composer = std::move(composer), failure = std::move(failure), generation,
         selection](std::optional<std::string> text) {
            return ui::Message::of(AppMessage{msg::PasteTextReady{composer, std::move(text), failure, generation, selection}});
        },
        kind);
}

void attach(AppState& state, AttachedImage image) {
    state.pasted_images.attached = std::move(image);
    // An attached image replaces a picked GIF or meme.
    state.media_selected.reset();
}

ui::Task on_paste_finished(AppState& state, msg::PasteFinished& m, const UpdateContext& context) {
    PastedImages& images = state.pasted_images;
    if (m.generation == images.image_generation) images.preparing = false;
    if (m.generation != images.image_generation || !signed_in_with_yurn(state)) return ui::Task::none();

    if (m.from_preview) {
        const bool menu_current = state.context_menu && state.context_menu_session == m.context_menu_session;
        if (menu_current) {
            auto* image = std::get_if<AttachedImage>(&m.outcome);
            images.preview = image ? std::optional<AttachedImage>(std::move(*image)) : std::nullopt;
        }
        return settle(state, context);
    }
    // A paste into a text that changed meanwhile does nothing.
    if (state.composer != m.composer || images.sending) return settle(state, context);
    if (auto* image = std::get_if<AttachedImage>(&m.outcome)) {
        trace_event("clipboard.ui.preview.accepted");
        attach(state, std::move(*image));
        return settle(state, context);
    }
    std::optional<std::string> failure;
    if (auto* text = std::get_if<std::string>(&m.outcome)) failure = std::move(*text);
    return text_fallback_task(std::move(m.composer), std::move(failure), m.generation, m.selection);
}

ui::Task on_paste_text(AppState& state, msg::PasteTextReady& m, const UpdateContext& context) {
    if (m.generation == state.pasted_images.image_generation && m.composer == state.composer) {
        if (m.clipboard_text) {
            InsertedText inserted = insert_at_selection(state.composer, m.selection.start, m.selection.end, *m.clipboard_text);
            ui::Task changed = app_update(state, msg::ComposerChanged{std::move(inserted.text)}, context);
            return ui::Task::batch({std::move(changed), ui::Task::focus(std::string(composer_input_id)),
                                    ui::Task::move_cursor(std::string(composer_input_id), inserted.cursor)});
        }
        if (m.failure) state.pending_notice = std::move(*m.failure);
    }
    return settle(state, context);
}

ui::Task on_file_dropped(AppState& state, msg::FileDropped& m, const UpdateContext& context) {
    PastedImages& images = state.pasted_images;
    if (m.window != state.main_window || !signed_in_with_yurn(state) || state.settings_open ||
        state.open_dialog || images.sending)
        return ui::Task::none();
    if (images.preparing) {
        state.pending_notice = std::string(kImageAlreadyPreparingText);
        return settle(state, context);
    }
    images.preparing = true;
    return image_import_task(std::move(m.path), images.image_generation);
}

ui::Task on_image_imported(AppState& state, msg::ImageImported& m, const UpdateContext& context) {
    PastedImages& images = state.pasted_images;
    if (m.generation != images.image_generation) return ui::Task::none();
    images.preparing = false;
    if (!signed_in_with_yurn(state) || images.sending) return ui::Task::none();
    if (auto* failure = std::get_if<std::string>(&m.outcome)) {
        state.pending_notice = std::move(*failure);
        return settle(state, context);
    }
    attach(state, std::get<AttachedImage>(std::move(m.outcome)));
    return ui::Task::focus(std::string(composer_input_id));
}

ui::Task on_copy_image(AppState& state, ImageKey key, const UpdateContext& context) {
    PastedImages& images = state.pasted_images;
    if (!state.selected_yurn || *state.selected_yurn != key.yurn_id || !state.user || images.pending_copy)
        return ui::Task::none();
    key.full_size = true;
    if (auto found = images.cache.find(key); found != images.cache.end() && !found->second.failure)
        if (found->second.handle) return clipboard_image_task(*found->second.handle, images.image_generation);
    set_pending_copy(images, std::move(key));
    return settle(state, context);
}

}  // namespace

std::optional<ui::Task> start_clipboard_paste(AppState& state, TextSelection selection, bool from_preview) {
    PastedImages& images = state.pasted_images;
    if (images.preparing || images.sending || !signed_in_with_yurn(state)) return std::nullopt;
    images.preparing = true;
    return clipboard_paste_task(state.composer, images.image_generation, state.context_menu_session, selection,
                                from_preview);
}

CachedImage cached_image(LoadedImage image) {
    CachedImage cached;
    auto handle = ui::ImageHandle::from_bytes(std::vector<std::uint8_t>(image.png.begin(), image.png.end()));
    if (handle.ok()) {
        cached.handle = std::move(handle).value();
    } else {
        cached.failure = "The image could not be shown.";
    }
    // A cache at its limits holds 129 pictures: their bytes are kept once, by the handle.
    cached.image = LoadedImage{std::string(), image.width, image.height};
    return cached;
}

void evict_thumbnails(PastedImages& images) {
    while (thumbnails_in(images.cache) > kThumbnailsKept) {
        auto victim = std::find_if(images.recent.begin(), images.recent.end(),
                                   [&](const ImageKey& key) { return !contains(images.visible, key); });
        if (victim == images.recent.end()) return;
        images.cache.erase(*victim);
        images.recent.erase(victim);
    }
}

void store_image_result(PastedImages& images, std::uint64_t generation, const ImageKey& key, CachedImage image) {
    if (generation != images.image_generation) return;
    images.in_flight.erase(key);
    if (key.full_size) {
        // Only the viewer's full-size image is kept.
        const bool viewer_wants = images.viewer && images.viewer->full_size && images.viewer->yurn_id == key.yurn_id &&
                                  images.viewer->image_id == key.image_id;
        if (!viewer_wants) return;
        std::erase_if(images.cache, [](const auto& entry) { return entry.first.full_size; });
    } else {
        std::erase(images.recent, key);
        images.recent.push_back(key);
    }
    images.cache.insert_or_assign(key, std::move(image));
    evict_thumbnails(images);
}

void request_missing_images(AppState& state) {
    if (!signed_in_with_yurn(state)) return;
    PastedImages& images = state.pasted_images;
    std::vector<ImageKey> wanted;
    if (images.pending_copy) wanted.push_back(*images.pending_copy);
    if (images.viewer) wanted.push_back(*images.viewer);
    wanted.insert(wanted.end(), images.visible.begin(), images.visible.end());

    std::vector<ImageKey> asked;
    for (const ImageKey& key : wanted) {
        if (images.in_flight.size() >= kImagesInFlightLimit) break;
        if (images.cache.contains(key) || images.in_flight.contains(key)) continue;
        if (!key.full_size && thumbnails_in(images.cache) + thumbnails_in(images.in_flight) >= kThumbnailsWantedLimit)
            continue;
        images.in_flight.insert(key);
        asked.push_back(key);
    }
    // A failed send (the worker has ended) leaves the key in flight: nothing will answer it.
    for (ImageKey& key : asked)
        (void)state.api_commands.try_send(ImageJob{ImageLoad{std::move(key), images.image_generation}});
}

void set_thumbnail_visible(PastedImages& images, std::uint64_t generation, const ImageKey& key, bool visible) {
    if (generation != images.image_generation) return;
    std::erase(images.visible, key);
    if (visible) {
        images.visible.push_back(key);
        if (images.cache.contains(key)) {
            std::erase(images.recent, key);
            images.recent.push_back(key);
        }
    } else {
        evict_thumbnails(images);
    }
}

void open_image_viewer(PastedImages& images, ImageKey key) {
    key.full_size = true;
    forget_failure(images, key);
    images.viewer = std::move(key);
}

void set_pending_copy(PastedImages& images, ImageKey key) {
    forget_failure(images, key);
    images.pending_copy = std::move(key);
}

bool close_image_viewer(PastedImages& images) { return std::exchange(images.viewer, std::nullopt).has_value(); }

ui::Task update_pasted_images(AppState& state, AppMessage message, const UpdateContext& context) {
    auto own = take_domain_message<AppDomain::PastedImages>(std::move(message));
    return std::visit(
        [&](auto& m) -> ui::Task {
            using M = std::decay_t<decltype(m)>;
            PastedImages& images = state.pasted_images;
            if constexpr (std::is_same_v<M, msg::PasteRequested>) {
                trace_event("clipboard.ui.paste");
                if (!m.primary) return start_clipboard_paste(state, m.selection, false).value_or(ui::Task::none());
                // A middle click pastes the primary selection's text; it holds no pictures.
                if (images.preparing || images.sending || !signed_in_with_yurn(state)) return ui::Task::none();
                return text_fallback_task(state.composer, std::nullopt, images.image_generation, m.selection,
                                          ui::ClipboardKind::Selection);
            } else if constexpr (std::is_same_v<M, msg::PasteFinished>) {
                return on_paste_finished(state, m, context);
            } else if constexpr (std::is_same_v<M, msg::PasteTextReady>) {
                return on_paste_text(state, m, context);
            } else if constexpr (std::is_same_v<M, msg::FileDropped>) {
                return on_file_dropped(state, m, context);
            } else if constexpr (std::is_same_v<M, msg::ImageImported>) {
                return on_image_imported(state, m, context);
            } else if constexpr (std::is_same_v<M, msg::CopyImage>) {
                return on_copy_image(state, std::move(m.key), context);
            } else if constexpr (std::is_same_v<M, msg::ImageCopied>) {
                if (m.generation == images.image_generation && m.failure) state.pending_notice = std::move(*m.failure);
                return settle(state, context);
            } else if constexpr (std::is_same_v<M, msg::RemoveAttachedImage>) {
                if (!images.sending) images.attached.reset();
                return settle(state, context);
            } else if constexpr (std::is_same_v<M, msg::ThumbnailShown>) {
                if (m.generation != images.image_generation) return ui::Task::none();
                if (state.selected_yurn && *state.selected_yurn == m.key.yurn_id && !m.key.full_size)
                    set_thumbnail_visible(images, m.generation, m.key, true);
                return settle(state, context);
            } else if constexpr (std::is_same_v<M, msg::ImageHidden>) {
                if (m.generation != images.image_generation) return ui::Task::none();
                set_thumbnail_visible(images, m.generation, m.key, false);
                return settle(state, context);
            } else if constexpr (std::is_same_v<M, msg::OpenImage>) {
                if (state.selected_yurn && *state.selected_yurn == m.key.yurn_id) open_image_viewer(images, std::move(m.key));
                return settle(state, context);
            } else {
                static_assert(std::is_same_v<M, msg::CloseImage>);
                images.viewer.reset();
                return settle(state, context);
            }
        },
        own);
}

}  // namespace yurn
