#include "application/app_message.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string_view>
#include <type_traits>

namespace yurn {
namespace {

using D = AppDomain;

struct Row {
    int number;
    std::string_view name;
    AppDomain domain;
};

// One row per variant, as the variant list names its handler.
constexpr Row variant_list[] = {
    {0, "CheckForUpdates", D::Updates},
    {1, "UpdateRetryTick", D::Updates},
    {2, "UpdateChecked", D::Updates},
    {3, "UpdateRequested", D::Updates},
    {4, "DownloadUpdate", D::Updates},
    {5, "UpdateDownloaded", D::Updates},
    {6, "InstallUpdate", D::Updates},
    {7, "UpdateInstallResult", D::Updates},
    {8, "PasteRequested", D::PastedImages},
    {9, "PasteFinished", D::PastedImages},
    {10, "PasteTextReady", D::PastedImages},
    {11, "FileDropped", D::PastedImages},
    {12, "ImageImported", D::PastedImages},
    {13, "CopyImage", D::PastedImages},
    {14, "ImageCopied", D::PastedImages},
    {15, "RemoveAttachedImage", D::PastedImages},
    {16, "ThumbnailShown", D::PastedImages},
    {17, "ImageHidden", D::PastedImages},
    {18, "OpenImage", D::PastedImages},
    {19, "CloseImage", D::PastedImages},
    {20, "SettingsPageSelected", D::AudioSettings},
    {21, "YurnSettingsTab", D::Yurns},
    {22, "VoiceControlHovered", D::Router},
    {23, "WindowResized", D::Router},
    {24, "MainWindowChecked", D::Router},
    {25, "OpenMediaPicker", D::Attachments},
    {26, "ShareSong", D::Spotify},
    {27, "DisconnectSpotify", D::Spotify},
    {28, "SpotifyFinished", D::Spotify},
    {29, "CloseMediaPicker", D::Attachments},
    {30, "MediaKindSelected", D::Attachments},
    {31, "MediaTabSelected", D::Attachments},
    {32, "MediaQueryChanged", D::Attachments},
    {33, "MediaSearchSubmitted", D::Attachments},
    {34, "MediaLoadMore", D::Attachments},
    {35, "MediaItemPicked", D::Attachments},
    {36, "MediaSelectionCleared", D::Attachments},
    {37, "MediaFavoriteToggled", D::Attachments},
    {38, "MediaAnimationToggled", D::Attachments},
    {39, "MediaPreviewWanted", D::Attachments},
    {40, "MediaKeyInputChanged", D::Attachments},
    {41, "MediaKeySubmitted", D::Attachments},
    {42, "WindowFocusChanged", D::Attachments},
    {43, "JoinCodeChanged", D::Yurns},
    {44, "JoinYurn", D::Yurns},
    {45, "RunYurnAction", D::Yurns},
    {46, "AskYurnAction", D::Yurns},
    {47, "ConfirmYurnAction", D::Yurns},
    {48, "CancelYurnAction", D::Yurns},
    {49, "CopyInvite", D::Yurns},
    {50, "ToggleYurnAdvanced", D::Yurns},
    {51, "OpenLink", D::Chat},
    {52, "LinkPreviewLoaded", D::Chat},
    {53, "ChatScrolled", D::Chat},
    {54, "JumpToLatest", D::Chat},
    {55, "SelectYurn", D::Yurns},
    {56, "OpenYurnSettings", D::Yurns},
    {57, "ReconnectChat", D::Chat},
    {58, "RemoveFromOutbox", D::Chat},
    {59, "LoadOlderMessages", D::Chat},
    {60, "OpenCreateYurn", D::Yurns},
    {61, "OpenJoinYurn", D::Yurns},
    {62, "YurnNameChanged", D::Yurns},
    {63, "SaveYurnName", D::Yurns},
    {64, "BeginYurnDeletion", D::YurnDeletion},
    {65, "DeletionTextChanged", D::YurnDeletion},
    {66, "ConfirmYurnDeletion", D::YurnDeletion},
    {67, "CancelYurnDeletion", D::YurnDeletion},
    {68, "CreateYurn", D::Yurns},
    {69, "SignIn", D::Account},
    {70, "CancelSignIn", D::Account},
    {71, "CheckSession", D::Account},
    {72, "SignOut", D::Account},
    {73, "PollTick", D::WorkerEvents},
    {74, "ScreenUpdated", D::Router},
    {75, "ShareStyleChosen", D::Communication},
    {76, "ShareEncoderChosen", D::Communication},
    {77, "UserActivity", D::Router},
    {78, "RefreshAudioDevices", D::AudioSettings},
    {79, "JoinVoice", D::Communication},
    {80, "LeaveVoice", D::Communication},
    {81, "ParticipantVolumeChanged", D::Communication},
    {82, "VoiceVolumeChanged", D::Communication},
    {83, "ToggleAutoLevel", D::Communication},
    {84, "ToggleParticipantMute", D::Communication},
    {85, "ToggleMicrophone", D::Communication},
    {86, "ToggleDeafen", D::Communication},
    {87, "StartServerAudioTest", D::AudioSettings},
    {88, "OpenShareScreen", D::Communication},
    {89, "ShareSourceChosen", D::Communication},
    {90, "ShareAudioChosen", D::Communication},
    {91, "SharedAudioVolumeChanged", D::Communication},
    {92, "ToggleSharedAudio", D::Communication},
    {93, "StartShare", D::Communication},
    {94, "ShowScreen", D::Communication},
    {95, "HideScreen", D::Communication},
    {96, "StopSharing", D::Communication},
    {97, "ClearScreenNotice", D::Communication},
    {98, "DetachScreen", D::Communication},
    {99, "ScreenHoverChanged", D::Communication},
    {100, "ReattachScreen", D::Communication},
    {101, "StartMicrophoneTest", D::AudioSettings},
    {102, "StartOutputTest", D::AudioSettings},
    {103, "StopAudioTests", D::AudioSettings},
    {104, "SetupInputChosen", D::AudioSettings},
    {105, "SetupOutputChosen", D::AudioSettings},
    {106, "OpenYurnMembers", D::Yurns},
    {107, "CloseDialogs", D::Interaction},
    {108, "CopyNotice", D::Interaction},
    {109, "PointerMoved", D::Router},
    {110, "OpenMessageMenu", D::Interaction},
    {111, "OpenComposerMenu", D::Interaction},
    {112, "ClipboardTextRead", D::Interaction},
    {113, "CopyFromMenu", D::Interaction},
    {114, "CopyMenuText", D::Interaction},
    {115, "PasteFromMenu", D::Interaction},
    {116, "CloseMenu", D::Interaction},
    {117, "CopyVoiceDiagnostics", D::Interaction},
    {118, "SetCrashDumps", D::Interaction},
    {119, "CrashDumpsConfigured", D::Interaction},
    {120, "OpenDumpFolder", D::Interaction},
    {121, "DismissNotice", D::Interaction},
    {122, "OsDefaultSelected", D::AudioSettings},
    {123, "KeyPressed", D::Interaction},
    {124, "ExitRequested", D::Router},
    {125, "Started", D::Router},
    {126, "ComposerChanged", D::Chat},
    {127, "SendComposer", D::Chat},
    {128, "SetupSelected", D::AudioSettings},
    {129, "NewSetup", D::AudioSettings},
    {130, "EditSetup", D::AudioSettings},
    {131, "SetupNameChanged", D::AudioSettings},
    {132, "SetupIconChosen", D::AudioSettings},
    {133, "SaveSetup", D::AudioSettings},
    {134, "DeleteEditedSetup", D::AudioSettings},
    {135, "DeleteSetup", D::AudioSettings},
    {136, "WindowClosed", D::Router},
    {137, "WindowCloseRequested", D::Router},
    {138, "LinkOpenResult", D::Interaction},
};

static_assert(std::size(variant_list) == app_message_count);

TEST(AppMessageDispatch, EveryNumberRoutesToTheDomainOfItsVariant) {
    for (const Row& row : variant_list) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(app_message_domain(static_cast<std::size_t>(row.number)), row.domain);
    }
}

// Builds every default-constructible variant of every domain group and checks that the message
// reports the variant's number and the domain the list gives that number.
template <class Group, std::size_t... I>
void check_group(std::set<int>& seen, std::index_sequence<I...>) {
    (
        [&] {
            using M = std::variant_alternative_t<I, Group>;
            if constexpr (std::is_default_constructible_v<M>) {
                const AppMessage message = M{};
                SCOPED_TRACE(variant_list[M::number].name);
                EXPECT_EQ(message.number(), M::number);
                EXPECT_EQ(message.domain(), variant_list[M::number].domain);
                EXPECT_TRUE(message.is<M>());
                seen.insert(M::number);
            }
        }(),
        ...);
}

template <std::size_t... G>
std::set<int> check_all_groups(std::index_sequence<G...>) {
    std::set<int> seen;
    (check_group<std::variant_alternative_t<G, AppMessage::Storage>>(
         seen, std::make_index_sequence<std::variant_size_v<std::variant_alternative_t<G, AppMessage::Storage>>>{}),
     ...);
    return seen;
}

TEST(AppMessageDispatch, EachVariantCarriesItsNumberAndDomain) {
    std::set<int> seen = check_all_groups(std::make_index_sequence<app_domain_count>{});

    // The two update results hold a Result, which has no empty state.
    const AppMessage checked = msg::UpdateChecked{fail("Update check failed.")};
    EXPECT_EQ(checked.number(), 2);
    EXPECT_EQ(checked.domain(), AppDomain::Updates);
    seen.insert(checked.number());
    const AppMessage downloaded = msg::UpdateDownloaded{StagedUpdate{"/tmp/ticket.json", 1}};
    EXPECT_EQ(downloaded.number(), 5);
    seen.insert(downloaded.number());

    EXPECT_EQ(seen.size(), app_message_count);
}

TEST(AppMessageDispatch, GroupsAreTheDomainsOfTheTable) {
    EXPECT_TRUE((std::is_same_v<DomainMessage<AppDomain::WorkerEvents>, std::variant<msg::PollTick>>));
    EXPECT_EQ(std::variant_size_v<DomainMessage<AppDomain::Router>>, 10u);
    EXPECT_EQ(std::variant_size_v<DomainMessage<AppDomain::Communication>>, 23u);
}

TEST(AppMessage, KeepsItsPayloadThroughCopiesAndMoves) {
    AppMessage original = msg::ParticipantVolumeChanged{"user-7", 150};
    AppMessage copy = original;
    AppMessage moved = std::move(original);
    for (const AppMessage* message : {&copy, &moved}) {
        const auto* volume = message->get_if<msg::ParticipantVolumeChanged>();
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->user_id, "user-7");
        EXPECT_EQ(volume->volume, 150);
        EXPECT_EQ(message->number(), 81);
    }
    copy = msg::WindowClosed{ui::WindowId(3)};
    EXPECT_EQ(copy.number(), 136);
    EXPECT_EQ(copy.get_if<msg::ParticipantVolumeChanged>(), nullptr);
    EXPECT_EQ(copy.get_if<msg::WindowClosed>()->window, ui::WindowId(3));
}

TEST(AppMessage, AnotherVariantOfTheSameDomainIsNotMistakenForIt) {
    const AppMessage message = msg::WindowCloseRequested{ui::WindowId(9)};
    EXPECT_EQ(message.get_if<msg::WindowClosed>(), nullptr);
    EXPECT_EQ(message.get_if<msg::PollTick>(), nullptr);
    EXPECT_FALSE(message.is<msg::Started>());
}

TEST(TakeDomainMessage, GivesTheHandlerItsOwnVariants) {
    ChatMessage chat = take_domain_message<AppDomain::Chat>(AppMessage(msg::ComposerChanged{"hi"}));
    ASSERT_TRUE(std::holds_alternative<msg::ComposerChanged>(chat));
    EXPECT_EQ(std::get<msg::ComposerChanged>(chat).text, "hi");
}

TEST(TakeDomainMessageDeathTest, AMessageOfAnotherDomainStopsTheProgram) {
    EXPECT_DEATH((void)take_domain_message<AppDomain::Chat>(AppMessage(msg::PollTick{})),
                 "message routed to the wrong application domain");
}

}  // namespace
}  // namespace yurn
