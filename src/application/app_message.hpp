#pragma once
// AppMessage: every control, timer, window event and worker answer the application handles.
//
// Each variant is a struct in yurn::msg with a fixed `number` (0 to 138, in declaration order);
// the number is the routing key. The variants are grouped in one std::variant per domain, and
// AppMessage holds one of those, so the domain is known without a look at the variant and no
// single variant of 139 alternatives has to be compiled in every file that names a message.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "application/media_types.hpp"
#include "application/payloads.hpp"
#include "application/screen_types.hpp"
#include "records/update_records.hpp"
#include "service/api_messages.hpp"
#include "toolkit/event.hpp"
#include "toolkit/geometry.hpp"
#include "toolkit/window.hpp"
#include "util/fatal.hpp"
#include "util/result.hpp"

namespace yurn {

// The handler that owns a variant. The order is that of AppMessage::Storage.
enum class AppDomain : std::uint8_t {
    Updates,
    PastedImages,
    AudioSettings,  // handled inside the router
    Yurns,
    Router,         // window and lifecycle variants the router handles itself
    Attachments,    // the GIF/meme picker, handled inside the router
    Spotify,
    Chat,
    YurnDeletion,
    Account,
    WorkerEvents,
    Communication,
    Interaction,
};

inline constexpr std::size_t app_domain_count = 13;
inline constexpr std::size_t app_message_count = 139;

namespace detail {

struct DomainRange {
    std::uint8_t first;
    std::uint8_t last;
    AppDomain domain;
};

// The dispatch table as ranges, one row per range or single number.
inline constexpr DomainRange app_domain_ranges[] = {
    {0, 7, AppDomain::Updates},
    {8, 19, AppDomain::PastedImages},
    {20, 20, AppDomain::AudioSettings}, {78, 78, AppDomain::AudioSettings}, {87, 87, AppDomain::AudioSettings},
    {101, 105, AppDomain::AudioSettings}, {122, 122, AppDomain::AudioSettings}, {128, 135, AppDomain::AudioSettings},
    {21, 21, AppDomain::Yurns}, {43, 50, AppDomain::Yurns}, {55, 56, AppDomain::Yurns}, {60, 63, AppDomain::Yurns},
    {68, 68, AppDomain::Yurns}, {106, 106, AppDomain::Yurns},
    {22, 24, AppDomain::Router}, {74, 74, AppDomain::Router}, {77, 77, AppDomain::Router},
    {109, 109, AppDomain::Router}, {124, 125, AppDomain::Router}, {136, 137, AppDomain::Router},
    {25, 25, AppDomain::Attachments}, {29, 42, AppDomain::Attachments},
    {26, 28, AppDomain::Spotify},
    {51, 54, AppDomain::Chat}, {57, 59, AppDomain::Chat}, {126, 127, AppDomain::Chat},
    {64, 67, AppDomain::YurnDeletion},
    {69, 72, AppDomain::Account},
    {73, 73, AppDomain::WorkerEvents},
    {75, 76, AppDomain::Communication}, {79, 86, AppDomain::Communication}, {88, 100, AppDomain::Communication},
    {107, 108, AppDomain::Interaction}, {110, 121, AppDomain::Interaction}, {123, 123, AppDomain::Interaction},
    {138, 138, AppDomain::Interaction},
};

constexpr std::array<AppDomain, app_message_count> make_app_domain_table() {
    std::array<AppDomain, app_message_count> table{};
    std::array<bool, app_message_count> seen{};
    for (const DomainRange& range : app_domain_ranges) {
        for (std::size_t number = range.first; number <= range.last; ++number) {
            // A number in two rows, or past the end, stops the compilation here.
            if (number >= app_message_count || seen[number]) throw "dispatch table rows overlap";
            seen[number] = true;
            table[number] = range.domain;
        }
    }
    for (bool covered : seen) {
        if (!covered) throw "dispatch table leaves a number out";
    }
    return table;
}

}  // namespace detail

// The domain of each variant number.
inline constexpr std::array<AppDomain, app_message_count> app_message_domains = detail::make_app_domain_table();

constexpr AppDomain app_message_domain(std::size_t number) { return app_message_domains[number]; }

namespace msg {

struct CheckForUpdates {
    static constexpr std::uint8_t number = 0;
};
struct UpdateRetryTick {
    static constexpr std::uint8_t number = 1;
};
struct UpdateChecked {
    static constexpr std::uint8_t number = 2;
    Result<std::optional<Release>> result;
};
struct UpdateRequested {
    static constexpr std::uint8_t number = 3;
};
struct DownloadUpdate {
    static constexpr std::uint8_t number = 4;
};
struct UpdateDownloaded {
    static constexpr std::uint8_t number = 5;
    Result<StagedUpdate> result;
};
struct InstallUpdate {
    static constexpr std::uint8_t number = 6;
};
struct UpdateInstallResult {
    static constexpr std::uint8_t number = 7;
    Status result;
};
struct PasteRequested {
    static constexpr std::uint8_t number = 8;
    TextSelection selection;
    bool primary = false;  // a middle click: the primary selection, not the clipboard
};
struct PasteFinished {
    static constexpr std::uint8_t number = 9;
    PasteOutcome outcome;
    std::string composer;
    std::uint64_t generation = 0;
    std::uint64_t context_menu_session = 0;
    TextSelection selection;
    bool from_preview = false;
};
struct PasteTextReady {
    static constexpr std::uint8_t number = 10;
    std::string composer;
    std::optional<std::string> clipboard_text;
    std::optional<std::string> failure;
    std::uint64_t generation = 0;
    TextSelection selection;
};
struct FileDropped {
    static constexpr std::uint8_t number = 11;
    std::filesystem::path path;
    ui::WindowId window;
};
struct ImageImported {
    static constexpr std::uint8_t number = 12;
    ImportOutcome outcome;
    std::uint64_t generation = 0;
};
struct CopyImage {
    static constexpr std::uint8_t number = 13;
    ImageKey key;
};
struct ImageCopied {
    static constexpr std::uint8_t number = 14;
    std::optional<std::string> failure;
    std::uint64_t generation = 0;
};
struct RemoveAttachedImage {
    static constexpr std::uint8_t number = 15;
};
struct ThumbnailShown {
    static constexpr std::uint8_t number = 16;
    ImageKey key;
    std::uint64_t generation = 0;
};
struct ImageHidden {
    static constexpr std::uint8_t number = 17;
    ImageKey key;
    std::uint64_t generation = 0;
};
struct OpenImage {
    static constexpr std::uint8_t number = 18;
    ImageKey key;
};
struct CloseImage {
    static constexpr std::uint8_t number = 19;
};
struct SettingsPageSelected {
    static constexpr std::uint8_t number = 20;
    std::uint8_t page = 0;
};
struct YurnSettingsTab {
    static constexpr std::uint8_t number = 21;
    std::uint8_t tab = 0;
};
struct VoiceControlHovered {
    static constexpr std::uint8_t number = 22;
    VoiceControlHover hover;
};
struct WindowResized {
    static constexpr std::uint8_t number = 23;
    ui::WindowId window;
    ui::Size size;
};
struct MainWindowChecked {
    static constexpr std::uint8_t number = 24;
    ui::Size size;
    bool minimized = false;
};
struct OpenMediaPicker {
    static constexpr std::uint8_t number = 25;
};
struct ShareSong {
    static constexpr std::uint8_t number = 26;
};
struct DisconnectSpotify {
    static constexpr std::uint8_t number = 27;
};
struct SpotifyFinished {
    static constexpr std::uint8_t number = 28;
    bool failed = false;
    std::string text;
    std::uint64_t generation = 0;
    bool disconnect = false;
};
struct CloseMediaPicker {
    static constexpr std::uint8_t number = 29;
};
struct MediaKindSelected {
    static constexpr std::uint8_t number = 30;
    MediaKind kind = MediaKind::Gifs;
};
struct MediaTabSelected {
    static constexpr std::uint8_t number = 31;
    std::uint8_t tab = 0;
};
struct MediaQueryChanged {
    static constexpr std::uint8_t number = 32;
    std::string text;
};
struct MediaSearchSubmitted {
    static constexpr std::uint8_t number = 33;
};
struct MediaLoadMore {
    static constexpr std::uint8_t number = 34;
};
struct MediaItemPicked {
    static constexpr std::uint8_t number = 35;
    std::uint64_t index = 0;
};
struct MediaSelectionCleared {
    static constexpr std::uint8_t number = 36;
};
struct MediaFavoriteToggled {
    static constexpr std::uint8_t number = 37;
};
struct MediaAnimationToggled {
    static constexpr std::uint8_t number = 38;
};
struct MediaPreviewWanted {
    static constexpr std::uint8_t number = 39;
    std::string key;
    std::string media_url;
    std::uint64_t search_generation = 0;
    std::uint8_t flag = 0;
};
struct MediaKeyInputChanged {
    static constexpr std::uint8_t number = 40;
    std::string text;
};
struct MediaKeySubmitted {
    static constexpr std::uint8_t number = 41;
};
struct WindowFocusChanged {
    static constexpr std::uint8_t number = 42;
    bool focused = false;
};
struct JoinCodeChanged {
    static constexpr std::uint8_t number = 43;
    std::string text;
};
struct JoinYurn {
    static constexpr std::uint8_t number = 44;
};
struct RunYurnAction {
    static constexpr std::uint8_t number = 45;
    YurnAction action;
};
struct AskYurnAction {
    static constexpr std::uint8_t number = 46;
    YurnAction action;
    std::string question;
};
struct ConfirmYurnAction {
    static constexpr std::uint8_t number = 47;
};
struct CancelYurnAction {
    static constexpr std::uint8_t number = 48;
};
struct CopyInvite {
    static constexpr std::uint8_t number = 49;
};
struct ToggleYurnAdvanced {
    static constexpr std::uint8_t number = 50;
};
struct OpenLink {
    static constexpr std::uint8_t number = 51;
    std::string url;
};
struct LinkPreviewLoaded {
    static constexpr std::uint8_t number = 52;
    std::optional<LinkPreview> preview;
    std::string key;
    std::uint64_t generation = 0;
};
struct ChatScrolled {
    static constexpr std::uint8_t number = 53;
    bool near_latest = false;
};
struct JumpToLatest {
    static constexpr std::uint8_t number = 54;
};
struct SelectYurn {
    static constexpr std::uint8_t number = 55;
    std::string yurn_id;
};
struct OpenYurnSettings {
    static constexpr std::uint8_t number = 56;
    std::string yurn_id;
};
struct ReconnectChat {
    static constexpr std::uint8_t number = 57;
};
struct RemoveFromOutbox {
    static constexpr std::uint8_t number = 58;
    std::string client_message_id;
};
struct LoadOlderMessages {
    static constexpr std::uint8_t number = 59;
};
struct OpenCreateYurn {
    static constexpr std::uint8_t number = 60;
};
struct OpenJoinYurn {
    static constexpr std::uint8_t number = 61;
};
struct YurnNameChanged {
    static constexpr std::uint8_t number = 62;
    std::string text;
};
struct SaveYurnName {
    static constexpr std::uint8_t number = 63;
};
struct BeginYurnDeletion {
    static constexpr std::uint8_t number = 64;
};
struct DeletionTextChanged {
    static constexpr std::uint8_t number = 65;
    std::string text;
};
struct ConfirmYurnDeletion {
    static constexpr std::uint8_t number = 66;
};
struct CancelYurnDeletion {
    static constexpr std::uint8_t number = 67;
};
struct CreateYurn {
    static constexpr std::uint8_t number = 68;
};
struct SignIn {
    static constexpr std::uint8_t number = 69;
};
struct CancelSignIn {
    static constexpr std::uint8_t number = 70;
};
struct CheckSession {
    static constexpr std::uint8_t number = 71;
};
struct SignOut {
    static constexpr std::uint8_t number = 72;
};
struct PollTick {
    static constexpr std::uint8_t number = 73;
};
struct ScreenUpdated {
    static constexpr std::uint8_t number = 74;
};
struct ShareStyleChosen {
    static constexpr std::uint8_t number = 75;
    ScreenContentHint hint = ScreenContentHint::GamesAndVideo;
};
struct ShareEncoderChosen {
    static constexpr std::uint8_t number = 76;
    ScreenCodec codec = ScreenCodec::Vp8;
};
struct UserActivity {
    static constexpr std::uint8_t number = 77;
};
struct RefreshAudioDevices {
    static constexpr std::uint8_t number = 78;
};
struct JoinVoice {
    static constexpr std::uint8_t number = 79;
};
struct LeaveVoice {
    static constexpr std::uint8_t number = 80;
};
struct ParticipantVolumeChanged {
    static constexpr std::uint8_t number = 81;
    std::string user_id;
    std::uint16_t volume = 0;
};
struct VoiceVolumeChanged {
    static constexpr std::uint8_t number = 82;
    std::uint16_t volume = 0;
};
struct ToggleAutoLevel {
    static constexpr std::uint8_t number = 83;
};
struct ToggleParticipantMute {
    static constexpr std::uint8_t number = 84;
    std::string user_id;
};
struct ToggleMicrophone {
    static constexpr std::uint8_t number = 85;
};
struct ToggleDeafen {
    static constexpr std::uint8_t number = 86;
};
struct StartServerAudioTest {
    static constexpr std::uint8_t number = 87;
};
struct OpenShareScreen {
    static constexpr std::uint8_t number = 88;
};
struct ShareSourceChosen {
    static constexpr std::uint8_t number = 89;
    CaptureSource source;
};
struct ShareAudioChosen {
    static constexpr std::uint8_t number = 90;
    std::optional<AudioApplication> application;
};
struct SharedAudioVolumeChanged {
    static constexpr std::uint8_t number = 91;
    std::uint16_t volume = 0;
};
struct ToggleSharedAudio {
    static constexpr std::uint8_t number = 92;
};
struct StartShare {
    static constexpr std::uint8_t number = 93;
};
struct ShowScreen {
    static constexpr std::uint8_t number = 94;
};
struct HideScreen {
    static constexpr std::uint8_t number = 95;
};
struct StopSharing {
    static constexpr std::uint8_t number = 96;
};
struct ClearScreenNotice {
    static constexpr std::uint8_t number = 97;
};
struct DetachScreen {
    static constexpr std::uint8_t number = 98;
};
struct ScreenHoverChanged {
    static constexpr std::uint8_t number = 99;
    bool hovered = false;
};
struct ReattachScreen {
    static constexpr std::uint8_t number = 100;
};
struct StartMicrophoneTest {
    static constexpr std::uint8_t number = 101;
};
struct StartOutputTest {
    static constexpr std::uint8_t number = 102;
};
struct StopAudioTests {
    static constexpr std::uint8_t number = 103;
};
struct SetupInputChosen {
    static constexpr std::uint8_t number = 104;
    std::string key;
    std::string label;
};
struct SetupOutputChosen {
    static constexpr std::uint8_t number = 105;
    std::string key;
    std::string label;
};
struct OpenYurnMembers {
    static constexpr std::uint8_t number = 106;
};
struct CloseDialogs {
    static constexpr std::uint8_t number = 107;
};
struct CopyNotice {
    static constexpr std::uint8_t number = 108;
    std::uint64_t notice_id = 0;
};
struct PointerMoved {
    static constexpr std::uint8_t number = 109;
    ui::WindowId window;
    ui::Point position;
};
struct OpenMessageMenu {
    static constexpr std::uint8_t number = 110;
    std::string text;
};
struct OpenComposerMenu {
    static constexpr std::uint8_t number = 111;
    TextSelection selection;
};
struct ClipboardTextRead {
    static constexpr std::uint8_t number = 112;
    std::optional<std::string> text;
    std::uint64_t session = 0;
};
struct CopyFromMenu {
    static constexpr std::uint8_t number = 113;
};
struct CopyMenuText {
    static constexpr std::uint8_t number = 114;
};
struct PasteFromMenu {
    static constexpr std::uint8_t number = 115;
};
struct CloseMenu {
    static constexpr std::uint8_t number = 116;
};
struct CopyVoiceDiagnostics {
    static constexpr std::uint8_t number = 117;
};
struct SetCrashDumps {
    static constexpr std::uint8_t number = 118;
    bool enable = false;
};
struct CrashDumpsConfigured {
    static constexpr std::uint8_t number = 119;
    std::string text;
};
struct OpenDumpFolder {
    static constexpr std::uint8_t number = 120;
};
struct DismissNotice {
    static constexpr std::uint8_t number = 121;
    std::uint64_t notice_id = 0;
};
struct OsDefaultSelected {
    static constexpr std::uint8_t number = 122;
};
struct KeyPressed {
    static constexpr std::uint8_t number = 123;
    ui::KeyPressed event;
};
struct ExitRequested {
    static constexpr std::uint8_t number = 124;
};
struct Started {
    static constexpr std::uint8_t number = 125;
};
struct ComposerChanged {
    static constexpr std::uint8_t number = 126;
    std::string text;
};
struct SendComposer {
    static constexpr std::uint8_t number = 127;
};
struct SetupSelected {
    static constexpr std::uint8_t number = 128;
    std::uint64_t index = 0;
};
struct NewSetup {
    static constexpr std::uint8_t number = 129;
};
struct EditSetup {
    static constexpr std::uint8_t number = 130;
    std::uint64_t index = 0;
};
struct SetupNameChanged {
    static constexpr std::uint8_t number = 131;
    std::string text;
};
struct SetupIconChosen {
    static constexpr std::uint8_t number = 132;
    std::uint64_t icon = 0;
};
struct SaveSetup {
    static constexpr std::uint8_t number = 133;
};
struct DeleteEditedSetup {
    static constexpr std::uint8_t number = 134;
};
struct DeleteSetup {
    static constexpr std::uint8_t number = 135;
    std::uint64_t index = 0;
};
struct WindowClosed {
    static constexpr std::uint8_t number = 136;
    ui::WindowId window;
};
struct WindowCloseRequested {
    static constexpr std::uint8_t number = 137;
    ui::WindowId window;
};
struct LinkOpenResult {
    static constexpr std::uint8_t number = 138;
    std::string text;
};

}  // namespace msg

using UpdatesMessage = std::variant<msg::CheckForUpdates, msg::UpdateRetryTick, msg::UpdateChecked, msg::UpdateRequested, msg::DownloadUpdate, msg::UpdateDownloaded, msg::InstallUpdate, msg::UpdateInstallResult>;
using PastedImagesMessage = std::variant<msg::PasteRequested, msg::PasteFinished, msg::PasteTextReady, msg::FileDropped, msg::ImageImported, msg::CopyImage, msg::ImageCopied, msg::RemoveAttachedImage, msg::ThumbnailShown, msg::ImageHidden, msg::OpenImage, msg::CloseImage>;
using AudioSettingsMessage = std::variant<msg::SettingsPageSelected, msg::RefreshAudioDevices, msg::StartServerAudioTest, msg::StartMicrophoneTest, msg::StartOutputTest, msg::StopAudioTests, msg::SetupInputChosen, msg::SetupOutputChosen, msg::OsDefaultSelected, msg::SetupSelected, msg::NewSetup, msg::EditSetup, msg::SetupNameChanged, msg::SetupIconChosen, msg::SaveSetup, msg::DeleteEditedSetup, msg::DeleteSetup>;
using YurnsMessage = std::variant<msg::YurnSettingsTab, msg::JoinCodeChanged, msg::JoinYurn, msg::RunYurnAction, msg::AskYurnAction, msg::ConfirmYurnAction, msg::CancelYurnAction, msg::CopyInvite, msg::ToggleYurnAdvanced, msg::SelectYurn, msg::OpenYurnSettings, msg::OpenCreateYurn, msg::OpenJoinYurn, msg::YurnNameChanged, msg::SaveYurnName, msg::CreateYurn, msg::OpenYurnMembers>;
using RouterMessage = std::variant<msg::VoiceControlHovered, msg::WindowResized, msg::MainWindowChecked, msg::ScreenUpdated, msg::UserActivity, msg::PointerMoved, msg::ExitRequested, msg::Started, msg::WindowClosed, msg::WindowCloseRequested>;
using AttachmentsMessage = std::variant<msg::OpenMediaPicker, msg::CloseMediaPicker, msg::MediaKindSelected, msg::MediaTabSelected, msg::MediaQueryChanged, msg::MediaSearchSubmitted, msg::MediaLoadMore, msg::MediaItemPicked, msg::MediaSelectionCleared, msg::MediaFavoriteToggled, msg::MediaAnimationToggled, msg::MediaPreviewWanted, msg::MediaKeyInputChanged, msg::MediaKeySubmitted, msg::WindowFocusChanged>;
using SpotifyMessage = std::variant<msg::ShareSong, msg::DisconnectSpotify, msg::SpotifyFinished>;
using ChatMessage = std::variant<msg::OpenLink, msg::LinkPreviewLoaded, msg::ChatScrolled, msg::JumpToLatest, msg::ReconnectChat, msg::RemoveFromOutbox, msg::LoadOlderMessages, msg::ComposerChanged, msg::SendComposer>;
using YurnDeletionMessage = std::variant<msg::BeginYurnDeletion, msg::DeletionTextChanged, msg::ConfirmYurnDeletion, msg::CancelYurnDeletion>;
using AccountMessage = std::variant<msg::SignIn, msg::CancelSignIn, msg::CheckSession, msg::SignOut>;
using WorkerEventsMessage = std::variant<msg::PollTick>;
using CommunicationMessage = std::variant<msg::ShareStyleChosen, msg::ShareEncoderChosen, msg::JoinVoice, msg::LeaveVoice, msg::ParticipantVolumeChanged, msg::VoiceVolumeChanged, msg::ToggleAutoLevel, msg::ToggleParticipantMute, msg::ToggleMicrophone, msg::ToggleDeafen, msg::OpenShareScreen, msg::ShareSourceChosen, msg::ShareAudioChosen, msg::SharedAudioVolumeChanged, msg::ToggleSharedAudio, msg::StartShare, msg::ShowScreen, msg::HideScreen, msg::StopSharing, msg::ClearScreenNotice, msg::DetachScreen, msg::ScreenHoverChanged, msg::ReattachScreen>;
using InteractionMessage = std::variant<msg::CloseDialogs, msg::CopyNotice, msg::OpenMessageMenu, msg::OpenComposerMenu, msg::ClipboardTextRead, msg::CopyFromMenu, msg::CopyMenuText, msg::PasteFromMenu, msg::CloseMenu, msg::CopyVoiceDiagnostics, msg::SetCrashDumps, msg::CrashDumpsConfigured, msg::OpenDumpFolder, msg::DismissNotice, msg::KeyPressed, msg::LinkOpenResult>;

template <class M>
concept AppMessageVariant = requires {
    { M::number } -> std::convertible_to<std::uint8_t>;
} && (M::number < app_message_count);

class AppMessage {
public:
    // Alternative i holds the variants of AppDomain i.
    using Storage = std::variant<UpdatesMessage, PastedImagesMessage, AudioSettingsMessage, YurnsMessage, RouterMessage,
                                 AttachmentsMessage, SpotifyMessage, ChatMessage, YurnDeletionMessage, AccountMessage,
                                 WorkerEventsMessage, CommunicationMessage, InteractionMessage>;

    template <class M>
        requires AppMessageVariant<std::remove_cvref_t<M>>
    AppMessage(M&& message)  // implicit: views and tasks hand over plain variant structs
        : storage_(std::in_place_index<domain_index<std::remove_cvref_t<M>>>, std::forward<M>(message)) {}

    // Out of line, so that only one file instantiates copying and destroying the whole set.
    AppMessage(const AppMessage& other);
    AppMessage(AppMessage&& other) noexcept;
    AppMessage& operator=(const AppMessage& other);
    AppMessage& operator=(AppMessage&& other) noexcept;
    ~AppMessage();

    AppDomain domain() const { return static_cast<AppDomain>(storage_.index()); }
    std::uint8_t number() const;

    template <class M>
        requires AppMessageVariant<M>
    const M* get_if() const {
        const auto* group = std::get_if<domain_index<M>>(&storage_);
        return group ? std::get_if<M>(group) : nullptr;
    }
    template <class M>
        requires AppMessageVariant<M>
    M* get_if() {
        auto* group = std::get_if<domain_index<M>>(&storage_);
        return group ? std::get_if<M>(group) : nullptr;
    }
    template <class M>
        requires AppMessageVariant<M>
    bool is() const {
        return get_if<M>() != nullptr;
    }

    const Storage& storage() const& { return storage_; }
    Storage& storage() & { return storage_; }
    Storage&& storage() && { return std::move(storage_); }

private:
    template <class M>
    static constexpr std::size_t domain_index = static_cast<std::size_t>(app_message_domains[M::number]);

    Storage storage_;
};

// The variants of one domain.
template <AppDomain D>
using DomainMessage = std::variant_alternative_t<static_cast<std::size_t>(D), AppMessage::Storage>;

inline constexpr std::string_view wrong_domain_text =
    "internal error: entered unreachable code: message routed to the wrong application domain";

// A domain handler's way in: the message's variants of domain D. A message of another domain is
// a routing fault and stops the program.
template <AppDomain D>
DomainMessage<D> take_domain_message(AppMessage&& message, SourceLocation where = SourceLocation::current()) {
    auto* group = std::get_if<static_cast<std::size_t>(D)>(&message.storage());
    if (group == nullptr) fatal(wrong_domain_text, where);
    return std::move(*group);
}

}  // namespace yurn
