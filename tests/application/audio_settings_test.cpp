#include "application/audio_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "application/router.hpp"
#include "audio/device_status.hpp"
#include "shell/settings_file.hpp"
#include "support/temp_dir.hpp"
#include "util/unicode.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;
using Kind = AudioTestCommand::Kind;

Preset setup(std::string name, std::optional<std::string> input, std::optional<std::string> output) {
    Preset p;
    p.name = std::move(name);
    p.mic = "Mic of " + p.name;
    p.output = "Out of " + p.name;
    p.input_id = std::move(input);
    p.output_id = std::move(output);
    p.icon = 3;
    return p;
}

Preset sample_desk() {
    Preset p;
    p.name = "Desk";
    p.mic = "Table microphone";
    p.output = "Headphones";
    return p;
}

struct Check {
    Kind kind;
    std::string input;
    std::string output;
    std::uint64_t generation;

    bool operator==(const Check&) const = default;
};

class AudioSettingsTest : public ::testing::Test {
public:
    AudioSettingsTest() {
        folder = temp.path();
        context.clock = &clock;
        state.settings.settings_path = settings_file_path(folder);
        state.settings.settings_writable = true;
        state.settings.settings.os_default = true;
        auto [handle, receiver] = new_audio_test_handle();
        state.audio_check_commands = std::move(handle);
        checks.emplace(std::move(receiver));
        voice.emplace(connect_voice_session(state.voice));
        state.user = User{"u-1", "Ann"};
    }
    ~AudioSettingsTest() override { set_audio_device_status(false, ""); }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }

    std::vector<Check> sent_checks() {
        std::vector<Check> out;
        while (auto c = checks->try_recv().value) out.push_back({c->kind, c->input_key, c->output_key, c->generation});
        return out;
    }
    std::vector<voice_command::SelectAudioSetup> sent_setups() {
        std::vector<voice_command::SelectAudioSetup> out;
        while (auto c = voice->try_recv().value) {
            if (auto* s = std::get_if<voice_command::SelectAudioSetup>(&*c)) out.push_back(*s);
        }
        return out;
    }
    void set_voice_status(bool in_voice, bool recovery) {
        std::lock_guard lock(state.voice.shared->status_mutex);
        state.voice.shared->status.in_voice = in_voice;
        state.voice.shared->status.audio_recovery_needed = recovery;
    }
    Saved saved_file() { return load_settings(folder, "").settings; }
    std::vector<Preset>& presets() { return state.settings.settings.presets; }
    std::vector<std::string> notice_texts() const {
        std::vector<std::string> out;
        for (const Notice& n : state.notices.list) out.push_back(n.text);
        return out;
    }

    test::TempDir temp;
    fs::path folder;
    ManualClock clock;
    UpdateContext context;
    AppState state;
    std::optional<Receiver<AudioTestCommand>> checks;
    std::optional<Receiver<VoiceCommand>> voice;
};

TEST_F(AudioSettingsTest, ActiveDeviceKeysFollowTheChoice) {
    struct Case {
        bool os_default;
        std::uint64_t selected;
        std::pair<std::string, std::string> keys;
    };
    presets() = {setup("Desk mic", "pulseaudio:mic", "pulseaudio:speakers"), setup("Lost", std::nullopt, std::nullopt)};
    const std::vector<Case> cases = {
        {true, 0, {"os-default", "os-default"}},
        {false, 0, {"pulseaudio:mic", "pulseaudio:speakers"}},
        {false, 1, {"unresolved-input", "unresolved-output"}},
        {false, 2, {"os-default", "os-default"}},
    };
    for (const Case& c : cases) {
        state.settings.settings.os_default = c.os_default;
        state.settings.settings.selected = c.selected;
        EXPECT_EQ(active_device_keys(state), c.keys) << c.os_default << " " << c.selected;
    }
}

TEST_F(AudioSettingsTest, SelectingASetupAppliesItEverywhereAndSavesTheChoice) {
    presets() = {setup("Desk", "pulseaudio:mic", "pulseaudio:speakers"), setup("Half", std::nullopt, "pulseaudio:hdmi")};
    update(msg::SetupSelected{1});
    const std::vector<voice_command::SelectAudioSetup> voice_sent = sent_setups();
    ASSERT_EQ(voice_sent.size(), 1u);
    EXPECT_EQ(voice_sent[0].input_key, "unresolved-input");
    EXPECT_EQ(voice_sent[0].output_key, "pulseaudio:hdmi");
    EXPECT_FALSE(state.voice.shared->mic_gate);
    // The checks get the pair at once, then the preview of it for a user outside voice.
    const std::vector<Check> expected = {{Kind::SelectPair, "unresolved-input", "pulseaudio:hdmi", 1},
                                         {Kind::PreparePair, "unresolved-input", "pulseaudio:hdmi", 2}};
    EXPECT_EQ(sent_checks(), expected);
    EXPECT_EQ(notice_texts(), std::vector<std::string>{std::string(setup_selected_text)});
    const Saved file = saved_file();
    EXPECT_FALSE(file.os_default);
    EXPECT_EQ(file.selected, 1u);

    update(msg::OsDefaultSelected{});
    const auto back = sent_setups();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].input_key, "os-default");
    EXPECT_TRUE(saved_file().os_default);
}

TEST_F(AudioSettingsTest, TheSamePairIsSentToVoiceOnceUnlessItNeedsRecovery) {
    presets() = {setup("Desk", "pulseaudio:mic", "pulseaudio:speakers")};
    update(msg::SetupSelected{0});
    update(msg::SetupSelected{0});
    EXPECT_EQ(sent_setups().size(), 1u);
    set_voice_status(true, true);
    update(msg::SetupSelected{0});
    const auto again = sent_setups();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].command_sequence, 2u);
    // In voice, the preview selects the pair instead of preparing it.
    const std::vector<Check> sent = sent_checks();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().kind, Kind::SelectPair);
}

TEST_F(AudioSettingsTest, StartedAppliesTheSavedChoice) {
    presets() = {setup("Desk", "pulseaudio:mic", "pulseaudio:speakers")};
    state.settings.settings.os_default = false;
    update(msg::Started{});
    const auto sent = sent_setups();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].input_key, "pulseaudio:mic");
}

TEST_F(AudioSettingsTest, NewSetupResetsTheEditorAndFocusesTheName) {
    state.open_dialog = "Members";
    state.setup_name = "old";
    state.editing_setup = 0;
    state.setup_icon = 4;
    state.audio_settings_status = "old status";
    const ui::Task task = update(msg::NewSetup{});
    EXPECT_TRUE(state.settings_open);
    EXPECT_EQ(state.settings_page, 1);
    EXPECT_FALSE(state.open_dialog);
    EXPECT_FALSE(state.editing_setup);
    EXPECT_EQ(state.setup_name, "");
    EXPECT_EQ(state.setup_icon, 0u);
    EXPECT_EQ(state.audio_settings_status, "");
    EXPECT_EQ(state.setup_input_key, "os-default");
    EXPECT_EQ(state.setup_output_label, "OS Default");
    const std::vector<Check> sent = sent_checks();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, Kind::StopTests);
    EXPECT_EQ(sent[1].kind, Kind::Rescan);
    ASSERT_EQ(task.actions().size(), 1u);
    const auto* focus = std::get_if<ui::Task::Operate>(&task.actions().front());
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->name, "focus");
    EXPECT_EQ(focus->target, "setup-name");
}

TEST_F(AudioSettingsTest, EditSetupLoadsTheSetupAndAnInvalidIndexLeavesTheEditorAlone) {
    presets() = {setup("Desk", std::nullopt, "pulseaudio:speakers")};
    update(msg::EditSetup{0});
    EXPECT_EQ(state.editing_setup, 0u);
    EXPECT_EQ(state.setup_name, "Desk");
    EXPECT_EQ(state.setup_input_label, "Mic of Desk");
    EXPECT_EQ(state.setup_input_key, "unresolved-input");
    EXPECT_EQ(state.setup_output_key, "pulseaudio:speakers");
    EXPECT_EQ(state.setup_icon, 3u);
    EXPECT_TRUE(state.settings_open);
    EXPECT_EQ(sent_checks().back(), (Check{Kind::PreparePair, "unresolved-input", "pulseaudio:speakers", 2}));

    state.setup_name = "typed";
    state.settings_page = 2;
    const ui::Task task = update(msg::EditSetup{7});
    EXPECT_TRUE(task.actions().empty());
    EXPECT_EQ(state.editing_setup, 0u);
    EXPECT_EQ(state.setup_name, "typed");
    EXPECT_EQ(state.settings_page, 2);
    EXPECT_TRUE(sent_checks().empty());
}

TEST_F(AudioSettingsTest, SaveValidatesTheEditor) {
    struct Case {
        const char* what;
        std::string name, input_label, output_label, input_key, output_key;
        bool valid;
    };
    const std::string long_label(300, 'm');
    const std::vector<Case> cases = {
        {"spaces only", "   ", "Mic", "Out", "pulseaudio:mic", "os-default", false},
        {"empty label", "Desk", " ", "Out", "pulseaudio:mic", "os-default", false},
        {"input gone", "Desk", "Mic", "Out", "unresolved-input", "os-default", false},
        {"output gone", "Desk", "Mic", "Out", "os-default", "unresolved-output", false},
        {"trimmed", "  Desk \t", " Mic ", "Out", "pulseaudio:mic", "os-default", true},
        {"long label", "Long", long_label, "Out", "pulseaudio:mic", "os-default", true},
    };
    for (const Case& c : cases) {
        presets().clear();
        state.notices.list.clear();
        state.editing_setup.reset();
        state.settings_open = true;
        state.audio_settings_status.clear();
        state.setup_name = c.name;
        state.setup_input_label = c.input_label;
        state.setup_output_label = c.output_label;
        state.setup_input_key = c.input_key;
        state.setup_output_key = c.output_key;
        state.setup_icon = 2;
        update(msg::SaveSetup{});
        if (!c.valid) {
            EXPECT_TRUE(presets().empty()) << c.what;
            EXPECT_TRUE(state.settings_open) << c.what;
            EXPECT_EQ(state.audio_settings_status, setup_invalid_text) << c.what;
            EXPECT_EQ(notice_texts(), std::vector<std::string>{std::string(setup_invalid_text)}) << c.what;
            continue;
        }
        ASSERT_EQ(presets().size(), 1u) << c.what;
        const Preset& saved = presets()[0];
        EXPECT_EQ(saved.name, trim_unicode_whitespace(c.name)) << c.what;
        EXPECT_EQ(saved.mic, trim_unicode_whitespace(c.input_label)) << c.what;
        EXPECT_EQ(saved.input_id, c.input_key) << c.what;
        EXPECT_EQ(saved.icon, 2u) << c.what;
        EXPECT_FALSE(state.settings_open) << c.what;
        EXPECT_EQ(notice_texts(), std::vector<std::string>{std::string(setup_saved_text)}) << c.what;
        EXPECT_EQ(saved_file().presets, presets()) << c.what;
        // Saving never activates the setup.
        EXPECT_TRUE(state.settings.settings.os_default) << c.what;
        EXPECT_TRUE(sent_setups().empty()) << c.what;
    }
}

TEST_F(AudioSettingsTest, FourUserSetupsAreTheMostAndEditingOneStillSaves) {
    presets() = {sample_desk()};
    for (int i = 0; i < 4; ++i) presets().push_back(setup("S" + std::to_string(i), "pulseaudio:mic", "os-default"));
    update(msg::NewSetup{});
    update(msg::SetupNameChanged{"Fifth"});
    update(msg::SaveSetup{});
    EXPECT_EQ(state.audio_settings_status, setup_limit_text);
    EXPECT_EQ(presets().size(), 5u);
    EXPECT_TRUE(state.notices.list.empty());

    update(msg::EditSetup{2});
    update(msg::SetupNameChanged{"Renamed"});
    update(msg::SaveSetup{});
    EXPECT_EQ(presets()[2].name, "Renamed");
    EXPECT_FALSE(state.settings_open);
}

TEST_F(AudioSettingsTest, FiveSetupsFromTheFileAreKeptAndAnotherIsRefused) {
    for (int i = 0; i < 5; ++i) presets().push_back(setup("S" + std::to_string(i), "pulseaudio:mic", "os-default"));
    save_settings(state.settings);
    state.settings.settings = load_settings(folder, "").settings;
    ASSERT_EQ(presets().size(), 5u);
    update(msg::NewSetup{});
    update(msg::SetupNameChanged{"Sixth"});
    update(msg::SaveSetup{});
    EXPECT_EQ(state.audio_settings_status, setup_limit_text);
    EXPECT_EQ(saved_file().presets.size(), 5u);
}

TEST_F(AudioSettingsTest, SaveWithAStaleIndexSavesNothingAndForgetsIt) {
    presets() = {setup("Desk", "pulseaudio:mic", "os-default")};
    state.editing_setup = 3;
    state.setup_name = "Valid";
    state.setup_input_label = state.setup_output_label = "x";
    state.setup_input_key = state.setup_output_key = "os-default";
    state.settings_open = true;
    update(msg::SaveSetup{});
    EXPECT_EQ(presets().size(), 1u);
    EXPECT_EQ(presets()[0].name, "Desk");
    EXPECT_FALSE(state.editing_setup);
    EXPECT_FALSE(fs::exists(state.settings.settings_path));
}

TEST_F(AudioSettingsTest, DeletionKeepsTheChoiceOnTheSameSetup) {
    struct Case {
        const char* what;
        bool os_default;
        std::uint64_t selected;
        std::uint64_t deleted;
        bool after_os_default;
        std::uint64_t after_selected;
        bool applied;  // the voice session got the default devices
    };
    const std::vector<Case> cases = {
        {"active removed", false, 1, 1, true, 0, true},
        {"before the active", false, 2, 0, false, 1, false},
        {"after the active", false, 0, 2, false, 0, false},
        {"default chosen", true, 2, 1, true, 1, false},
        // A selection that named no setup meant the defaults; it must not become the last setup.
        {"selection out of range", false, 9, 0, true, 1, false},
    };
    for (const Case& c : cases) {
        presets() = {setup("A", "pulseaudio:a", "os-default"), setup("B", "pulseaudio:b", "os-default"),
                     setup("C", "pulseaudio:c", "os-default")};
        state.settings.settings.os_default = c.os_default;
        state.settings.settings.selected = c.selected;
        state.notices.list.clear();
        state.setup_name = "B";
        (void)sent_setups();
        update(msg::DeleteSetup{c.deleted});
        EXPECT_EQ(presets().size(), 2u) << c.what;
        EXPECT_EQ(state.settings.settings.os_default, c.after_os_default) << c.what;
        EXPECT_EQ(state.settings.settings.selected, c.after_selected) << c.what;
        EXPECT_EQ(active_device_keys(state).first,
                  c.after_os_default ? "os-default" : presets()[c.after_selected].input_id.value())
            << c.what;
        EXPECT_EQ(sent_setups().size(), c.applied ? 1u : 0u) << c.what;
        EXPECT_FALSE(state.editing_setup) << c.what;
        EXPECT_EQ(state.setup_name, "") << c.what;
        EXPECT_EQ(notice_texts(), std::vector<std::string>{std::string(setup_deleted_text)}) << c.what;
        const Saved file = saved_file();
        EXPECT_EQ(file.presets, presets()) << c.what;
        EXPECT_EQ(file.os_default, c.after_os_default) << c.what;
    }
}

TEST_F(AudioSettingsTest, SampleSetupsAndBadIndicesAreNotDeleted) {
    presets() = {sample_desk(), setup("Mine", "pulseaudio:m", "os-default")};
    update(msg::DeleteSetup{0});
    update(msg::DeleteSetup{5});
    state.editing_setup = 0;
    update(msg::DeleteEditedSetup{});
    EXPECT_EQ(state.editing_setup, 0u);
    state.editing_setup = 8;
    update(msg::DeleteEditedSetup{});
    EXPECT_FALSE(state.editing_setup);
    EXPECT_EQ(presets().size(), 2u);
    EXPECT_FALSE(fs::exists(state.settings.settings_path));
}

TEST_F(AudioSettingsTest, ChoosingADeviceStopsTheChecksAndPreviewsThePair) {
    update(msg::NewSetup{});
    (void)sent_checks();
    update(msg::SetupInputChosen{"pulseaudio:usb", "USB mic"});
    EXPECT_EQ(state.setup_input_label, "USB mic");
    std::vector<Check> sent = sent_checks();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, Kind::StopTests);
    EXPECT_EQ(sent[1], (Check{Kind::PreparePair, "pulseaudio:usb", "os-default", sent[0].generation + 1}));

    set_voice_status(true, false);
    update(msg::SetupOutputChosen{"pulseaudio:hdmi", "HDMI"});
    sent = sent_checks();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].kind, Kind::SelectPair);
    EXPECT_EQ(sent[1].output, "pulseaudio:hdmi");
    // The active choice never changes from the editor.
    EXPECT_TRUE(sent_setups().empty());
}

TEST_F(AudioSettingsTest, LocalChecksUseTheEditorPairAndAreRefusedDuringVoiceOrPreparation) {
    state.setup_input_key = "pulseaudio:usb";
    state.setup_output_key = "pulseaudio:hdmi";
    update(msg::StartMicrophoneTest{});
    const std::vector<Check> expected = {{Kind::SelectPair, "pulseaudio:usb", "pulseaudio:hdmi", 1},
                                         {Kind::StartMicrophoneTest, "", "", 1}};
    EXPECT_EQ(sent_checks(), expected);

    set_audio_device_status(true, "Preparing audio devices\u2026");
    update(msg::StartOutputTest{});
    EXPECT_TRUE(sent_checks().empty());
    set_audio_device_status(false, "");

    state.voice_status.in_voice = true;
    update(msg::StartOutputTest{});
    EXPECT_TRUE(sent_checks().empty());
    EXPECT_EQ(state.pending_notice, local_tests_refused_text);
    EXPECT_TRUE(state.notices.list.empty());  // posted by the next refresh
}

TEST_F(AudioSettingsTest, RapidTogglingLeavesOnlyTheLastStartCurrent) {
    for (int i = 0; i < 3; ++i) {
        update(msg::StartMicrophoneTest{});
        update(msg::StopAudioTests{});
    }
    update(msg::StartMicrophoneTest{});
    const std::vector<Check> sent = sent_checks();
    ASSERT_EQ(sent.size(), 11u);
    // Every stop outdates the start before it; the thread acts only on the current generation.
    const std::uint64_t current = state.audio_check_commands.generation->load();
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
        if (sent[i].kind == Kind::StartMicrophoneTest) {
            EXPECT_LT(sent[i].generation, current) << i;
        }
    }
    EXPECT_EQ(sent.back(), (Check{Kind::StartMicrophoneTest, "", "", current}));
}

TEST_F(AudioSettingsTest, ServerTestStartIsGuarded) {
    state.settings_open = false;
    update(msg::StartServerAudioTest{});
    EXPECT_EQ(state.audio_settings_status, "");

    state.settings_open = true;
    state.selected_yurn.reset();
    update(msg::StartServerAudioTest{});
    EXPECT_EQ(state.audio_settings_status, select_yurn_for_test_text);

    state.audio_settings_status.clear();
    set_voice_status(true, false);
    update(msg::StartServerAudioTest{});
    EXPECT_EQ(state.audio_settings_status, "");
}

TEST_F(AudioSettingsTest, ServerTestStartsForTheSelectedYurnWithTheEditorsDevices) {
    auto runs = std::make_shared<std::vector<ServerTestRunInputs>>();
    ServerTestThreads threads;
    threads.start_run = [runs](ServerTestRunInputs inputs) { runs->push_back(std::move(inputs)); };
    state.server_test = ServerAudioTest(state.server_test.requests, std::move(threads));
    state.settings_open = true;
    state.selected_yurn = "y-1";
    state.setup_input_key = "pulseaudio:mic";
    state.setup_output_key = "pulseaudio:speakers";
    update(msg::StartServerAudioTest{});
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ(runs->front().yurn_id, "y-1");
    EXPECT_EQ(runs->front().input_key, "pulseaudio:mic");
    EXPECT_EQ(runs->front().output_key, "pulseaudio:speakers");
    EXPECT_EQ(state.server_test_status.text, server_test_starting_text) << "the copy is refreshed at once";
    EXPECT_TRUE(state.server_test_status.active);
    const std::vector<Check> sent = sent_checks();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().kind, Kind::StopTests) << "the local checks stop first";

    update(msg::StartServerAudioTest{});
    EXPECT_EQ(runs->size(), 1u) << "one test at a time";
    update(msg::StopAudioTests{});
    EXPECT_NE(state.server_test.shared->run_counter->load(), runs->front().run_id) << "the run is no longer current";
    state.server_test.shared->busy = false;
}

TEST_F(AudioSettingsTest, SettingsWrittenAreReadBackIdenticallyWithThePreviousCopyKept) {
    presets() = {sample_desk(), setup("Desk \u00b7 USB", "pulseaudio:alsa_input.usb-0", "os-default")};
    update(msg::SetupSelected{1});
    const std::string first = test::read_file(state.settings.settings_path);
    update(msg::NewSetup{});
    update(msg::SetupNameChanged{"Couch"});
    update(msg::SetupInputChosen{"pulseaudio:bt", "Headset"});
    update(msg::SaveSetup{});
    const Saved reread = saved_file();
    EXPECT_EQ(reread.presets, presets());
    EXPECT_EQ(reread.selected, 1u);
    EXPECT_FALSE(reread.os_default);
    EXPECT_EQ(test::read_file(previous_settings_path(state.settings.settings_path)), first);
}

}  // namespace
}  // namespace yurn
