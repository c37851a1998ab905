#include "application/interaction_domain.hpp"

#include "application/pasted_images.hpp"

#include <cstdio>
#include <utility>
#include <variant>

#include "application/domains.hpp"
#include "application/router.hpp"
#include "application/voice_controller.hpp"
#include "application/yurns_domain.hpp"
#include "media/composer_text.hpp"
#include "media/links.hpp"
#include "platform/folder_opener.hpp"
#include "shell/crash_dumps.hpp"
#include "shell/data_folder.hpp"
#include "util/version.hpp"

namespace yurn {
namespace {

// The dump folder, created when missing, in the file manager; the sentence of what went wrong,
// empty when it opened.
std::string open_dump_folder() {
    auto folder = crash_dump_dir();
    if (!folder) return folder.error();
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec || !std::filesystem::is_directory(*folder, ec)) return std::string(kCrashDumpFolderFailedText);
    if (!open_folder(*folder)) return "Could not open the crash dump folder.";
    return {};
}

std::string product_prefix() {
    std::string text = "Yurn ";
    text += kVersion;
    text += " \u00b7 ";
    text += platform_name;
    return text;
}

const char* flag(bool value) { return value ? "true" : "false"; }

// The message menu of a text: its lines without picture references, and the first picture.
MessageMenu message_menu(const AppState& state, std::string_view text) {
    MessageMenu menu;
    std::string kept;
    bool first_kept = true;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        if (auto id = parse_yurn_image_reference(line)) {
            if (!menu.image && state.selected_yurn) menu.image = ImageKey{*state.selected_yurn, *id, true};
        } else {
            if (!first_kept) kept += '\n';
            kept += line;
            first_kept = false;
        }
        begin = end + 1;
    }
    menu.text = std::move(kept);
    return menu;
}

std::optional<ContextMenu> take_menu(AppState& state) { return std::exchange(state.context_menu, std::nullopt); }

ui::Task on_escape(AppState& state, const UpdateContext& context) {
    if (close_image_viewer(state.pasted_images)) return ui::Task::none();
    if (take_menu(state)) return ui::Task::none();
    if (state.media_picker_open) {
        close_media_picker(state);
        return ui::Task::none();
    }
    state.settings_open = false;
    state.open_dialog.reset();
    ++state.yurn_dialog_generation;
    reset_yurn_management(state);
    state.yurn_busy = false;
    stop_audio_checks(state);
    apply_audio_setup(state);
    compose_notice(state, context.now());
    return ui::Task::none();
}

ui::Task paste_from_menu(AppState& state, const UpdateContext& context) {
    std::optional<AttachedImage> preview = std::exchange(state.pasted_images.preview, std::nullopt);
    std::optional<ContextMenu> menu = take_menu(state);
    const ComposerMenu* composer = menu ? std::get_if<ComposerMenu>(&*menu) : nullptr;
    const bool draft_unchanged = composer && composer->composer == state.composer;
    if (preview) {
        if (draft_unchanged && !state.pasted_images.sending) {
            state.pasted_images.attached = std::move(preview);
            state.media_selected.reset();
        }
        return ui::Task::none();
    }
    if (!draft_unchanged || !composer->clipboard_text) {
        compose_notice(state, context.now());
        return ui::Task::none();
    }
    InsertedText inserted = insert_at_selection(state.composer, composer->selection.start, composer->selection.end,
                                                *composer->clipboard_text);
    ui::Task changed = app_update(state, msg::ComposerChanged{std::move(inserted.text)}, context);
    return ui::Task::batch({std::move(changed), ui::Task::focus(std::string(composer_input_id)),
                            ui::Task::move_cursor(std::string(composer_input_id), inserted.cursor)});
}

}  // namespace

std::string notice_clipboard_text(const Notice& notice) {
    std::string text = product_prefix() + " \u00b7 " + std::string(notice.source) + "\n" + notice.text;
    if (!notice.detail.empty()) text += "\n" + notice.detail;
    return text;
}

std::string voice_diagnostics_text(const AppState& state) {
    const VoiceStatus voice = voice_status_snapshot(state.voice);
    char peak[32];
    std::snprintf(peak, sizeof peak, "%.3f", static_cast<double>(voice.input_peak));
    const std::string dot = " \u00b7 ";
    std::string text = product_prefix() + dot + "Voice diagnostics\n";
    text += voice.status + "\n";
    text += std::string("Connected: ") + flag(voice.connected) + dot + "muted: " + flag(voice.microphone_muted) + dot +
            "deafened: " + flag(voice.deafened) + dot + "capture: " + flag(voice.capture) + dot +
            "playback: " + flag(voice.playback) + dot + "input peak: " + peak + "\n";
    text += "Input: " + state.audio_checks.input_name + "\n";
    text += "Output: " + state.audio_checks.output_name + "\n";
    text += voice.diagnostics + "\n" + state.voice_diagnostics + "\nScreen share\n" + state.screen_status.diagnostics;
    return text;
}

void close_dialogs(AppState& state) {
    if (state.open_dialog == "Share screen") {
        state.open_dialog.reset();
        return;
    }
    stop_server_audio_test(state);
    ++state.yurn_dialog_generation;
    reset_yurn_management(state);
    state.yurn_busy = false;
    state.open_dialog.reset();
    state.settings_open = false;
    stop_audio_checks(state);
}

void close_media_picker(AppState& state) {
    state.media_picker_open = false;
    state.media_key_missing = false;
    state.media_key_input.clear();
    state.media_results.clear();
    state.media_preview_urls.clear();
    state.media_previews.clear();
    state.media_previews_in_flight.clear();
    state.media_preview_touched_at.clear();
    state.media_search_due.reset();
    state.media_loading = false;
    ++state.media_search_generation;
    ++state.media_preview_generation;
}

void stop_server_audio_test(AppState& state) {
    stop_server_audio_test(state.server_test);
    state.server_test_status = server_audio_test_status(state.server_test);
}

void stop_audio_checks(AppState& state) { state.audio_check_commands.stop_audio_tests(); }

ui::Task update_interaction(AppState& state, AppMessage message, const UpdateContext& context) {
    auto own = take_domain_message<AppDomain::Interaction>(std::move(message));
    const auto recompose = [&] {
        compose_notice(state, context.now());
        return ui::Task::none();
    };
    return std::visit(
        [&]<class M>(M& m) -> ui::Task {
            if constexpr (std::is_same_v<M, msg::CloseDialogs>) {
                const bool share_dialog = state.open_dialog == "Share screen";
                close_dialogs(state);
                if (share_dialog) return ui::Task::none();
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::CopyNotice>) {
                for (const Notice& notice : state.notices.list) {
                    if (notice.id == m.notice_id) return ui::Task::write_clipboard(notice_clipboard_text(notice));
                }
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::DismissNotice>) {
                dismiss_notice(state.notices, m.notice_id);
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::OpenMessageMenu>) {
                state.context_menu_anchor = state.pointer_position;
                state.context_menu = message_menu(state, m.text);
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::OpenComposerMenu>) {
                state.pasted_images.preview.reset();
                const std::uint64_t session = ++state.context_menu_session;
                state.context_menu_anchor = state.pointer_position;
                state.context_menu = ComposerMenu{state.composer, std::nullopt, session, m.selection};
                ui::Task text = ui::Task::read_clipboard([session](std::optional<std::string> text) -> ui::Message {
                    return ui::Message::of(AppMessage{msg::ClipboardTextRead{std::move(text), session}});
                });
                // The clipboard's picture, when it holds one, becomes the menu's "Paste image".
                std::optional<ui::Task> picture = start_clipboard_paste(state, m.selection, true);
                if (!picture) return text;
                return ui::Task::batch({std::move(text), std::move(*picture)});
            } else if constexpr (std::is_same_v<M, msg::ClipboardTextRead>) {
                if (state.context_menu) {
                    if (auto* menu = std::get_if<ComposerMenu>(&*state.context_menu); menu && menu->session == m.session) {
                        menu->clipboard_text = m.text && !m.text->empty() ? std::move(m.text) : std::nullopt;
                    }
                }
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::CopyFromMenu>) {
                std::optional<ContextMenu> menu = take_menu(state);
                if (auto* message_menu = menu ? std::get_if<MessageMenu>(&*menu) : nullptr) {
                    if (message_menu->image) return app_update(state, msg::CopyImage{*message_menu->image}, context);
                    return ui::Task::write_clipboard(std::move(message_menu->text));
                }
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::CopyMenuText>) {
                std::optional<ContextMenu> menu = take_menu(state);
                if (auto* message_menu = menu ? std::get_if<MessageMenu>(&*menu) : nullptr)
                    return ui::Task::write_clipboard(std::move(message_menu->text));
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::PasteFromMenu>) {
                return paste_from_menu(state, context);
            } else if constexpr (std::is_same_v<M, msg::CloseMenu>) {
                state.context_menu.reset();
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::CopyVoiceDiagnostics>) {
                return ui::Task::write_clipboard(voice_diagnostics_text(state));
            } else if constexpr (std::is_same_v<M, msg::SetCrashDumps>) {
                if (state.crash_dump_busy) return ui::Task::none();
                state.crash_dump_busy = true;
                return ui::Task::perform([enable = m.enable] {
                    CrashDumpResult result = crash_dump_worker([enable] { return configure_crash_dumps(enable); });
                    return ui::Message::of(AppMessage{msg::CrashDumpsConfigured{std::move(result.text)}});
                });
            } else if constexpr (std::is_same_v<M, msg::CrashDumpsConfigured>) {
                state.crash_dump_busy = false;
                state.pending_notice = m.text;
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::OpenDumpFolder>) {
                state.pending_notice = open_dump_folder();
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::KeyPressed>) {
                const ui::KeyPressed& key = m.event;
                if (key.key == ui::NamedKey::Escape) return on_escape(state, context);
                if (key.modifiers.control && key.text == ",") return app_update(state, msg::NewSetup{}, context);
                return recompose();
            } else if constexpr (std::is_same_v<M, msg::LinkOpenResult>) {
                state.pending_notice = m.text;
                return recompose();
            } else {
                static_assert(!sizeof(M), "interaction variant without a handler");
            }
        },
        own);
}

}  // namespace yurn
