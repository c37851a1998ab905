#pragma once
// AppState: everything the interface knows, changed only by app_update on the interface thread.
//
// Values that the settings file holds live only in `settings.settings` (the `Saved` record), so
// the working audio setups, local chats and per-account maps have one copy that save_settings
// writes: presets, selected (the selected preset), os_default, chats (the saved local chats),
// last_yurns, audio_profiles, audio_owner and legacy_audio_claimed. The file's path is
// `settings.settings_path`; its folder is the data folder.
// Two lines of the chat room are read where the API worker publishes them: the live chat status
// is `chat_room.status` and the voice room's live metadata is `chat_room.screen`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "application/media_types.hpp"
#include "application/notices.hpp"
#include "application/payloads.hpp"
#include "application/preview_keys.hpp"
#include "application/screen_types.hpp"
#include "application/voice_controller.hpp"
#include "application/voice_types.hpp"
#include "audio/audio_worker.hpp"
#include "audio/device_list.hpp"
#include "audio/device_status.hpp"
#include "audio/device_tests.hpp"
#include "records/account_records.hpp"
#include "records/media_records.hpp"
#include "records/picker_preferences.hpp"
#include "records/presence_records.hpp"
#include "records/update_records.hpp"
#include "records/yurn_records.hpp"
#include "service/api_messages.hpp"
#include "shell/settings_file.hpp"
#include "toolkit/geometry.hpp"
#include "toolkit/window.hpp"
#include "util/channel.hpp"

namespace yurn {

using Instant = std::chrono::steady_clock::time_point;

// Channel ends that belong to no worker: sends are refused as if the worker had ended, and
// nothing is ever received. A state built without workers (tests, views) starts with these.
template <class T>
Sender<T> detached_sender() {
    return make_channel<T>().sender;
}
template <class T>
Receiver<T> detached_receiver() {
    return make_channel<T>().receiver;
}

// A cached chat image with the handle the views draw it with, or the failure of its download
// (kept so that the image is not asked for again while it is cached).
struct CachedImage {
    LoadedImage image;  // its size; the PNG itself is held once, by the handle
    std::optional<ui::ImageHandle> handle = std::nullopt;  // made from the PNG when it arrived
    std::optional<std::string> failure = std::nullopt;
};

// The composer's attached image and the selected Yurn's chat images, bound to one account and
// one Yurn; replaced whole when either changes.
struct PastedImages {
    std::optional<AttachedImage> preview;
    std::optional<AttachedImage> attached;
    std::string owner;
    std::string yurn;
    std::string caption;
    std::vector<ImageKey> recent;   // least recently used first
    std::vector<ImageKey> visible;  // on screen now
    std::optional<ImageKey> pending_copy;
    std::optional<ImageKey> viewer;
    std::map<ImageKey, CachedImage> cache;
    std::set<ImageKey> in_flight;
    std::uint64_t image_generation = 0;
    bool preparing = false;
    bool sending = false;
};

// The context menu of a chat message.
struct MessageMenu {
    std::string text;  // without its image-reference lines
    std::optional<ImageKey> image;
};

// The context menu of the composer.
struct ComposerMenu {
    std::string composer;
    std::optional<std::string> clipboard_text;
    std::uint64_t session = 0;
    TextSelection selection;
};

using ContextMenu = std::variant<MessageMenu, ComposerMenu>;

// A text message handed to the API worker and not yet confirmed.
struct PendingSend {
    std::string client_message_id;
    std::string body;
};

// A move of the voice session to another Yurn, waiting for the old session to end.
struct VoiceMove {
    std::string target_yurn;
    Instant started_at{};
    bool muted = false;
    bool deafened = false;
};

struct ParticipantVolume {
    std::uint16_t volume = 100;  // percent, at most 200
    bool muted = false;
};

// The share last started for watching.
struct WatchedShare {
    std::string share_id;
    std::uint64_t connection_generation = 0;
};

// Text, or a decoded preview, per media URL.
using MediaPreviewEntry = std::variant<MediaPreview, std::string>;

inline constexpr std::string_view os_default_device_key = "os-default";

struct AppState {
    // Account and session
    std::optional<User> user;
    std::string account_status = "Restoring your session\u2026";
    bool checking_session = false;
    bool signing_in = false;
    std::shared_ptr<std::atomic<bool>> sign_out_flag = std::make_shared<std::atomic<bool>>(false);
    Instant activity_refreshed_at{};
    std::string service_origin;
    // The sentence of a refused service origin; the API worker ended at start and answers nothing.
    std::optional<std::string> origin_refusal;

    // Workers
    Sender<ApiCommand> api_commands = detached_sender<ApiCommand>();
    Receiver<ApiEvent> api_events = detached_receiver<ApiEvent>();
    Sender<MediaWorkerRequest> media_requests = detached_sender<MediaWorkerRequest>();
    Receiver<MediaWorkerEvent> media_events = detached_receiver<MediaWorkerEvent>();
    // Media API requests of the voice session, screen sharing and the server audio test, waiting
    // to be forwarded to the API worker (their registries hold the sending ends).
    Receiver<MediaRequest> voice_media_queue = detached_receiver<MediaRequest>();
    Receiver<MediaRequest> screen_media_queue = detached_receiver<MediaRequest>();
    Receiver<MediaRequest> test_media_queue = detached_receiver<MediaRequest>();

    // Settings file, with the slot its save failures are reported through
    SettingsStore settings;

    // Windows
    ui::WindowId main_window;
    ui::Size main_window_size{1120, 780};
    std::optional<Instant> window_check_at;
    ui::Point pointer_position;
    bool window_focused = false;
    std::optional<ui::WindowId> detached_screen_window;
    // The main window's icon, which the detached screen window shows too.
    std::optional<ui::RgbaImage> window_icon;
    std::optional<Instant> close_started_at;
    // Set by the last update when it changed nothing any window shows (a poll tick that found
    // nothing new), so the views need no rebuild.
    bool view_unchanged = false;
    // Poll ticks in a row that found nothing new, with no other message between them.
    std::uint32_t settled_ticks = 0;

    // Dialogs and interaction
    std::optional<std::string> open_dialog;
    bool settings_open = false;
    std::uint8_t settings_page = 0;  // 0 voice playback, 1 audio setups, 2 tests, 3 account, 4 updates
    std::optional<ContextMenu> context_menu;
    ui::Point context_menu_anchor;
    std::uint64_t context_menu_session = 0;
    bool crash_dump_busy = false;
    VoiceControlHover voice_control_hover;

    // Notices and the texts handlers leave for them
    Notices notices;
    std::string pending_notice;
    std::string pending_screen_notice;

    // Yurns
    std::vector<Yurn> yurns;
    std::optional<std::string> selected_yurn;
    std::string join_code;
    std::string yurn_name_input;
    std::string yurn_status;
    bool yurn_busy = false;
    bool yurn_advanced_open = false;
    std::uint8_t yurn_settings_tab = 0;
    std::uint64_t yurn_dialog_generation = 0;
    std::optional<std::pair<YurnAction, std::string>> pending_yurn_action;
    std::optional<std::pair<std::string, std::string>> pending_deletion;  // Yurn id, typed text
    std::vector<Banned> bans;
    bool bans_loaded = false;
    std::vector<CodeMetadata> invitation_codes;
    bool invitation_codes_loaded = false;
    std::optional<Invitation> shown_invitation;
    std::optional<std::string> share_code_id;
    bool share_code_loaded = false;
    std::vector<YurnPresence> presence;

    // Chat
    ChatSnapshot chat_room;
    std::string local_room = "Friday people";
    std::string composer;
    std::optional<PendingSend> pending_send;
    bool follow_latest = true;
    PastedImages pasted_images;
    std::uint64_t link_preview_generation = 0;
    std::map<std::string, std::optional<LinkPreview>> link_previews;
    std::set<std::string> link_previews_in_flight;
    PreviewKeys preview_keys;  // which previews the open chat wants, kept across ticks

    // GIF and meme picker
    std::filesystem::path media_data_dir;
    std::filesystem::path media_preferences_path;
    std::string media_owner;
    std::string media_yurn;
    std::string customer_id;
    std::vector<Reference> media_favorites;
    std::vector<Reference> media_recent;
    bool media_animate = true;
    std::optional<std::uint64_t> gif_config_request;
    std::string gif_config_owner;
    std::uint64_t gif_config_requests = 0;
    std::string klipy_key;
    bool media_key_from_service = false;
    std::string media_key_input;
    bool media_key_missing = false;
    bool media_picker_open = false;
    MediaKind media_kind = MediaKind::Gifs;
    std::uint8_t media_tab = 0;  // 2 is the favourites tab
    std::string media_query;
    std::uint32_t media_page = 1;
    bool media_has_more = false;
    bool media_loading = false;
    bool media_request_in_flight = false;
    std::string media_message;
    std::vector<MediaItem> media_results;
    std::optional<MediaItem> media_selected;
    std::optional<Instant> media_search_due;
    std::uint64_t media_search_generation = 0;
    std::uint64_t media_preview_generation = 0;
    std::map<std::string, std::string> media_preview_urls;  // preview key -> media URL
    std::map<std::string, MediaPreviewEntry> media_previews;
    std::set<std::string> media_previews_in_flight;
    std::map<std::string, Instant> media_preview_touched_at;
    // The poll tick's instant: which frame an animated preview shows.
    Instant media_now{};

    // Voice
    VoiceController voice;
    VoiceStatus voice_status = voice_trial_notice();
    std::string voice_diagnostics;
    bool voice_joined = false;
    VoiceRoster voice_roster;
    std::uint16_t voice_volume = 100;
    bool auto_level = true;
    std::map<std::string, ParticipantVolume> participant_volumes;
    std::optional<VoiceMove> pending_voice_move;

    // Audio setups and device checks
    std::unique_ptr<AudioWorker> audio_worker;  // started at boot
    // Until boot starts "yurn-audio", the commands go to a channel nobody reads.
    AudioTestHandle audio_check_commands = new_audio_test_handle().first;
    Snapshot audio_checks;               // copied from the handle's snapshot on every poll tick
    AudioDeviceStatus audio_device;      // copied on every poll tick
    bool mic_test_running = false;
    std::string audio_settings_status;
    std::optional<std::uint64_t> editing_setup;
    std::uint64_t setup_icon = 0;
    std::string setup_name;
    std::string setup_input_key;
    std::string setup_input_label;
    std::string setup_output_key;
    std::string setup_output_label;

    // Screen sharing
    ScreenController screen;
    ScreenStatus screen_status;
    bool screen_active = false;
    bool screen_hidden = false;
    bool screen_hovered = false;
    ScreenCodec screen_codec = ScreenCodec::Vp8;
    ScreenContentHint screen_content_hint = ScreenContentHint::GamesAndVideo;
    std::optional<CaptureSource> share_source;
    std::optional<AudioApplication> share_audio_app;
    bool shared_audio_muted = true;
    std::uint16_t shared_audio_volume = 100;
    std::optional<WatchedShare> watched_share;

    // Server audio test
    ServerAudioTest server_test;
    ServerAudioTestStatus server_test_status;
    bool server_test_active = false;

    // Spotify
    bool spotify_busy = false;
    // Runs one Spotify request (client id, credential key, disconnect); the real one when empty.
    std::function<SpotifyAnswer(const std::string&, const std::string&, bool)> spotify_runner;

    // Updates
    std::string update_status;
    bool update_busy = false;
    Instant update_busy_since{};
    std::uint8_t update_check_failures = 0;
    std::optional<Instant> update_retry_at;
    std::optional<Release> offered_release;
    std::optional<std::string> announced_update_version;
    std::optional<StagedUpdate> staged_update;
    bool install_after_download = false;
    // The updater's jobs; the real updater when null.
    std::shared_ptr<const UpdateJobs> update_jobs;
};

}  // namespace yurn
