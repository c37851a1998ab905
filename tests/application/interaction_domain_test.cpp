#include "application/interaction_domain.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <variant>

#include "application/router.hpp"
#include "platform/crash_reports.hpp"
#include "shell/crash_dumps.hpp"
#include "shell/crash_trace.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

template <class A>
const A* only_action(const ui::Task& task) {
    return task.actions().size() == 1 ? std::get_if<A>(&task.actions().front()) : nullptr;
}

template <class A>
const A* find_action(const ui::Task& task) {
    for (const auto& action : task.actions())
        if (const auto* found = std::get_if<A>(&action)) return found;
    return nullptr;
}

std::optional<std::string> clipboard_write(const ui::Task& task) {
    const auto* write = only_action<ui::Task::WriteClipboardText>(task);
    return write ? std::optional<std::string>(write->text) : std::nullopt;
}

constexpr std::string_view picture = "yurn-image:0f8fad5b-d9cb-469f-a165-70867728950e";

class InteractionTest : public ::testing::Test {
public:
    InteractionTest() {
        context.clock = &clock;
        state.user = User{"u-1", "Ann"};
        state.selected_yurn = "y-1";
        state.pointer_position = {300, 200};
        update(msg::CloseMenu{});  // settles the account's picker and image scope first
    }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }

    ui::Task key(ui::NamedKey named, std::string text = {}, bool control = false) {
        ui::KeyPressed event;
        event.key = named;
        event.text = std::move(text);
        event.modifiers.control = control;
        return update(msg::KeyPressed{event});
    }

    ManualClock clock;
    UpdateContext context;
    AppState state;
};

TEST_F(InteractionTest, CloseDialogsClosesEverythingAndMakesYurnAnswersStale) {
    state.open_dialog = "Members";
    state.settings_open = true;
    state.yurn_busy = true;
    state.pending_deletion = std::pair{std::string("y-1"), std::string("DEL")};
    state.yurn_dialog_generation = 4;
    state.server_test.shared->busy = true;
    update(msg::CloseDialogs{});
    EXPECT_FALSE(state.open_dialog);
    EXPECT_FALSE(state.settings_open);
    EXPECT_FALSE(state.yurn_busy);
    EXPECT_FALSE(state.pending_deletion);
    EXPECT_EQ(state.yurn_dialog_generation, 5u);
    EXPECT_EQ(state.server_test.shared->run_counter->load(), 1u) << "the server test was stopped";
    EXPECT_EQ(state.audio_check_commands.generation->load(), 1u);
}

TEST_F(InteractionTest, CloseDialogsWithTheShareScreenDialogClosesOnlyIt) {
    state.open_dialog = "Share screen";
    state.settings_open = true;
    state.yurn_busy = true;
    state.yurn_dialog_generation = 4;
    state.server_test.shared->busy = true;
    update(msg::CloseDialogs{});
    EXPECT_FALSE(state.open_dialog);
    EXPECT_TRUE(state.settings_open);
    EXPECT_TRUE(state.yurn_busy);
    EXPECT_EQ(state.yurn_dialog_generation, 4u);
    EXPECT_EQ(state.server_test.shared->run_counter->load(), 0u);
    EXPECT_EQ(state.audio_check_commands.generation->load(), 0u);
}

TEST_F(InteractionTest, EscapeClosesTheTopmostThingOnly) {
    state.open_dialog = "Members";
    state.media_picker_open = true;
    state.media_results = {MediaItem{}};
    state.context_menu = MessageMenu{"hi", std::nullopt};
    state.pasted_images.viewer = ImageKey{"y-1", "i", true};

    key(ui::NamedKey::Escape);
    EXPECT_FALSE(state.pasted_images.viewer);
    EXPECT_TRUE(state.context_menu);
    key(ui::NamedKey::Escape);
    EXPECT_FALSE(state.context_menu);
    EXPECT_TRUE(state.media_picker_open);
    key(ui::NamedKey::Escape);
    EXPECT_FALSE(state.media_picker_open);
    EXPECT_TRUE(state.media_results.empty());
    EXPECT_EQ(state.open_dialog, "Members");
    const std::uint64_t generation = state.yurn_dialog_generation;
    key(ui::NamedKey::Escape);
    EXPECT_FALSE(state.open_dialog);
    EXPECT_EQ(state.yurn_dialog_generation, generation + 1);
}

TEST_F(InteractionTest, OtherKeysChangeNothing) {
    state.open_dialog = "Members";
    EXPECT_TRUE(key(ui::NamedKey::Enter).is_none());
    EXPECT_TRUE(key(ui::NamedKey::None, ",").is_none());
    EXPECT_EQ(state.open_dialog, "Members");
}

// Control+"," opens the settings as the Settings button does, whatever page was shown and
// whatever else is held.
TEST_F(InteractionTest, ControlCommaOpensTheSettingsOnAFreshSetup) {
    state.settings_open = true;
    state.settings_page = 3;
    state.editing_setup = 0;
    state.setup_name = "Old";
    ui::KeyPressed event;
    event.text = ",";
    event.modifiers.control = true;
    event.modifiers.shift = true;
    update(msg::KeyPressed{event});
    EXPECT_TRUE(state.settings_open);
    EXPECT_EQ(state.settings_page, 1);
    EXPECT_FALSE(state.editing_setup);
    EXPECT_EQ(state.setup_name, "");
    EXPECT_EQ(state.setup_input_key, "os-default");
}

TEST_F(InteractionTest, CopyNoticeWritesItsTextAndDetail) {
    push_notice(state.notices, notice_source::chat, "Chat is offline.", "", true, clock.now());
    push_notice(state.notices, notice_source::voice, "Voice failed.", "line 1\nline 2", true, clock.now());
    EXPECT_EQ(clipboard_write(update(msg::CopyNotice{1})), "Yurn 0.1.52 \u00b7 linux \u00b7 Chat\nChat is offline.");
    EXPECT_EQ(clipboard_write(update(msg::CopyNotice{2})),
              "Yurn 0.1.52 \u00b7 linux \u00b7 Voice\nVoice failed.\nline 1\nline 2");
    EXPECT_TRUE(update(msg::CopyNotice{9}).is_none());
}

TEST_F(InteractionTest, DismissNoticeLeavesPinnedOnes) {
    push_notice(state.notices, notice_source::update, "Updating\u2026", "", false, clock.now());
    state.notices.list.back().pinned = true;
    push_notice(state.notices, notice_source::yurn, "Saved.", "", false, clock.now());
    update(msg::DismissNotice{1});
    update(msg::DismissNotice{2});
    ASSERT_EQ(state.notices.list.size(), 1u);
    EXPECT_EQ(state.notices.list[0].id, 1u);
}

struct MenuCase {
    const char* name;
    std::string text;
    bool yurn_selected;
    std::string menu_text;
    bool image;
};

class MessageMenuTest : public InteractionTest, public testing::WithParamInterface<MenuCase> {};

TEST_P(MessageMenuTest, SeparatesTextFromPictureReferences) {
    const MenuCase& c = GetParam();
    if (!c.yurn_selected) state.selected_yurn.reset();
    update(msg::OpenMessageMenu{c.text});
    ASSERT_TRUE(state.context_menu);
    const auto& menu = std::get<MessageMenu>(*state.context_menu);
    EXPECT_EQ(menu.text, c.menu_text);
    EXPECT_EQ(menu.image.has_value(), c.image);
    if (menu.image) {
        EXPECT_EQ(*menu.image, (ImageKey{"y-1", "0f8fad5b-d9cb-469f-a165-70867728950e", true}));
    }
    EXPECT_EQ(state.context_menu_anchor, (ui::Point{300, 200}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageMenuTest,
    testing::Values(MenuCase{"only_picture", std::string(picture), true, "", true},
                    MenuCase{"no_yurn_no_picture", std::string(picture), false, "", false},
                    MenuCase{"caption_and_picture", "look\r\n" + std::string(picture) + "\r\nnice", true, "look\nnice",
                             true},
                    MenuCase{"crlf_joined_with_lf", "a\r\nb\r\nc", true, "a\nb\nc", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InteractionTest, CopyFromMenuCopiesTheTextOrHandsThePictureOn) {
    update(msg::OpenMessageMenu{"hello\nworld"});
    EXPECT_EQ(clipboard_write(update(msg::CopyFromMenu{})), "hello\nworld");
    EXPECT_FALSE(state.context_menu);
    EXPECT_TRUE(update(msg::CopyFromMenu{}).is_none());

    update(msg::OpenMessageMenu{"caption\n" + std::string(picture)});
    EXPECT_EQ(clipboard_write(update(msg::CopyMenuText{})), "caption");
    EXPECT_FALSE(state.context_menu);
}

TEST_F(InteractionTest, ComposerMenuReadsTheClipboardAndIgnoresOlderAnswers) {
    state.composer = "hello world";
    const ui::Task first = update(msg::OpenComposerMenu{TextSelection{6, 11}});
    // Beside the text, the clipboard's picture is looked for.
    EXPECT_NE(find_action<ui::Task::ReadClipboardPicture>(first), nullptr);
    const auto* read = find_action<ui::Task::ReadClipboardText>(first);
    ASSERT_NE(read, nullptr);
    const ui::Message early = read->answer(std::string("stale"));
    update(msg::OpenComposerMenu{TextSelection{6, 11}});
    update(*early.get<AppMessage>());
    EXPECT_EQ(std::get<ComposerMenu>(*state.context_menu).clipboard_text, std::nullopt);
    update(msg::ClipboardTextRead{std::string("there\r\nfriend"), state.context_menu_session});

    const ui::Task paste = update(msg::PasteFromMenu{});
    EXPECT_EQ(state.composer, "hello therefriend");
    EXPECT_FALSE(state.context_menu);
    bool focused = false;
    bool cursor = false;
    for (const auto& action : paste.actions()) {
        if (const auto* op = std::get_if<ui::Task::Operate>(&action)) {
            EXPECT_EQ(op->target, "composer");
            focused |= op->name == "focus";
            cursor |= op->name == "move_cursor";
        }
    }
    EXPECT_TRUE(focused);
    EXPECT_TRUE(cursor);
}

TEST_F(InteractionTest, PasteAfterTheDraftChangedDoesNothing) {
    state.composer = "draft";
    update(msg::OpenComposerMenu{TextSelection{5, 5}});
    update(msg::ClipboardTextRead{std::string(" more"), state.context_menu_session});
    state.composer = "draft edited";
    EXPECT_TRUE(update(msg::PasteFromMenu{}).is_none());
    EXPECT_EQ(state.composer, "draft edited");
    EXPECT_FALSE(state.context_menu);
}

TEST_F(InteractionTest, AnOfferedPictureAttachesOnlyToTheUnchangedDraft) {
    state.composer = "draft";
    state.media_selected = MediaItem{};
    update(msg::OpenComposerMenu{TextSelection{0, 0}});
    state.pasted_images.preview = AttachedImage{PreparedImage{}, std::nullopt, "img"};
    update(msg::PasteFromMenu{});
    EXPECT_TRUE(state.pasted_images.attached);
    EXPECT_FALSE(state.media_selected);
    EXPECT_FALSE(state.pasted_images.preview);

    state.pasted_images.attached.reset();
    update(msg::OpenComposerMenu{TextSelection{0, 0}});
    state.pasted_images.preview = AttachedImage{PreparedImage{}, std::nullopt, "img"};
    state.pasted_images.sending = true;
    update(msg::PasteFromMenu{});
    EXPECT_FALSE(state.pasted_images.attached);
    EXPECT_FALSE(state.pasted_images.preview);
}

TEST_F(InteractionTest, LinkOpenFailuresBecomeANotice) {
    update(msg::LinkOpenResult{""});
    EXPECT_TRUE(state.notices.list.empty());
    update(msg::LinkOpenResult{"Could not open your system browser."});
    ASSERT_EQ(state.notices.list.size(), 1u);
    EXPECT_EQ(state.notices.list[0].text, "Could not open your system browser.");
    EXPECT_EQ(state.notices.list[0].source, notice_source::yurn);
}

TEST_F(InteractionTest, VoiceDiagnosticsListTheVoiceDevicesAndScreen) {
    state.audio_checks.input_name = "Mic";
    state.audio_checks.output_name = "Speakers";
    state.voice_diagnostics = "second";
    state.screen_status.diagnostics = "screen line";
    {
        std::lock_guard lock(state.voice.shared->status_mutex);
        VoiceStatus& voice = state.voice.shared->status;
        voice.status = "Voice connected.";
        voice.diagnostics = "room r-1";
        voice.connected = true;
        voice.microphone_muted = false;
        voice.capture = true;
        voice.input_peak = 0.25f;
    }
    const std::optional<std::string> text = clipboard_write(update(msg::CopyVoiceDiagnostics{}));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "Yurn 0.1.52 \u00b7 linux \u00b7 Voice diagnostics\nVoice connected.\n"
              "Connected: true \u00b7 muted: false \u00b7 deafened: false \u00b7 capture: true \u00b7 playback: "
              "false \u00b7 input peak: 0.250\nInput: Mic\nOutput: Speakers\nroom r-1\nsecond\nScreen share\nscreen line");
}

}  // namespace
}  // namespace yurn

namespace yurn {
namespace {

// The crash-dump switch runs one job at a time and says what it did; the folder comes from the
// data folder's environment.
TEST_F(InteractionTest, CrashDumpSwitchRunsOneJobAndPostsItsSentence) {
    test::TempDir local;
    test::ScopedEnv env("LOCALAPPDATA", local.path().string());
    ui::Task first = update(msg::SetCrashDumps{true});
    EXPECT_TRUE(state.crash_dump_busy);
    EXPECT_TRUE(update(msg::SetCrashDumps{false}).is_none()) << "a second request while the first runs";

    const auto* job = only_action<ui::Task::Perform>(first);
    ASSERT_NE(job, nullptr);
    const ui::Message answer = job->job();
    ASSERT_NE(answer.get<AppMessage>(), nullptr);
    update(*answer.get<AppMessage>());
    EXPECT_FALSE(state.crash_dump_busy);
    ASSERT_FALSE(state.notices.list.empty());
    EXPECT_EQ(state.notices.list.back().text, kCrashDumpsEnabledText);
    EXPECT_TRUE(crash_reports_enabled(local.path() / "Yurn" / "diagnostics" / "dumps"));
    set_crash_report_folder({});  // the switch also turned this process's reports on
}

TEST_F(InteractionTest, OpenDumpFolderSaysWhyItCannot) {
    test::ScopedEnv local("LOCALAPPDATA", std::nullopt);
    test::ScopedEnv xdg("XDG_DATA_HOME", "relative");
    update(msg::OpenDumpFolder{});
    ASSERT_FALSE(state.notices.list.empty());
    EXPECT_EQ(state.notices.list.back().text, "Local data folder is unavailable.");
}

}  // namespace
}  // namespace yurn
