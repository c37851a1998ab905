// The settings dialog as data: its frame at the window sizes that matter, the rail, and each
// page's controls, texts and messages for the states that change them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "application/audio_settings.hpp"
#include "toolkit/pick_list.hpp"
#include "toolkit/progress_bar.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/slider.hpp"
#include "theme/theme.hpp"
#include "view_fixtures.hpp"
#include "views/dialogs/settings_dialog.hpp"
#include "views/dialogs/update_pages.hpp"

namespace yurn {
namespace {

using test::has_text;
using test::press;

template <class W>
std::vector<const W*> widgets_in(const ui::Element& root) {
    std::vector<const W*> found;
    ui::walk(root, [&](const ui::Element& e) {
        if (const auto* w = ui::widget_as<W>(e)) found.push_back(w);
    });
    return found;
}

Preset user_setup(std::string name, std::string input_id, std::string mic, std::uint64_t icon = 1) {
    Preset p;
    p.name = std::move(name);
    p.mic = std::move(mic);
    p.output = "Speakers";
    p.input_id = std::move(input_id);
    p.output_id = "pulseaudio:speakers";
    p.icon = icon;
    return p;
}

Preset sample_setup() {
    Preset p;
    p.name = "Desk";
    p.mic = "Table microphone";
    p.output = "Headphones";
    p.icon = 0;
    return p;
}

AppState settings_state(std::uint8_t page, float width = 1120, float height = 780) {
    AppState state = test::signed_in_state(width, height);
    state.settings_open = true;
    state.settings_page = page;
    state.setup_input_key = "os-default";
    state.setup_output_key = "os-default";
    state.setup_input_label = "OS Default";
    state.setup_output_label = "OS Default";
    state.audio_checks.inputs = {{"os-default", "OS Default"}, {"pulseaudio:mic", "Desk mic"}};
    state.audio_checks.outputs = {{"os-default", "OS Default"}, {"pulseaudio:speakers", "Speakers"}};
    return state;
}

TEST(SettingsDialog, TheCardKeepsSixteenPixelsInsideTheWindowUpToItsLimits) {
    struct Case {
        float width, height;
        float card_width, card_height;
    };
    for (const Case& c : {Case{500, 480, 468, 448}, Case{1120, 780, 900, 748}, Case{1600, 1200, 900, 760}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const AppState state = settings_state(0, c.width, c.height);
        ui::testing::Harness h({c.width, c.height});
        h.view(settings_dialog(state));
        EXPECT_EQ(h.bounds().width, c.card_width);
        EXPECT_EQ(h.bounds().height, c.card_height);
    }
}

TEST(SettingsDialog, TheRailNamesItsPagesFromSevenHundredSixtyPixelsAndSelectsEach) {
    for (float width : {759.0F, 760.0F}) {
        const ui::Element card = settings_dialog(settings_state(1, width));
        EXPECT_EQ(has_text(card, "Test & diagnostics"), width >= 760) << width;
        const auto selections = test::messages_emitted<msg::SettingsPageSelected>(card);
        ASSERT_EQ(selections.size(), 5u);
        for (std::size_t i = 0; i < selections.size(); ++i) EXPECT_EQ(selections[i].page, i);
    }
}

// The rail's labels and icons start at one edge; centred, each icon sat where its label's
// length put it, so the column of icons zigzagged.
TEST(SettingsDialog, TheRailsIconsLineUpWhateverTheLabelsLength) {
    ui::testing::Harness h({1120, 780});
    h.view(settings_dialog(settings_state(1)));
    ui::testing::RecordingRenderer r;
    h.draw(r);
    std::vector<float> lefts;
    for (const auto& svg : r.svgs)
        if (svg.bounds.width == 22) lefts.push_back(svg.bounds.x);
    ASSERT_EQ(lefts.size(), 5u);
    for (float left : lefts) EXPECT_EQ(left, lefts.front());
}

TEST(SettingsDialog, TheUpdatesEntrySaysWhenAnUpdateWaitsForItsClick) {
    AppState state = settings_state(0);
    EXPECT_FALSE(has_text(settings_dialog(state), "Updates \u2022"));
    state.offered_release = Release{};
    EXPECT_TRUE(has_text(settings_dialog(state), "Updates \u2022"));
    state.update_busy = true;
    EXPECT_FALSE(has_text(settings_dialog(state), "Updates \u2022"));
}

TEST(SettingsDialog, EachPageScrollsUnderItsOwnIdAndAnUnknownPageShowsTheFirst) {
    struct Case {
        std::uint8_t page;
        const char* id;
        const char* heading;
    };
    for (const Case& c : {Case{0, "settings-Audio", "Voice playback"}, Case{1, "settings-Presets", "Audio presets"},
                          Case{2, "settings-Tests", "Local device checks"}, Case{3, "settings-Account", "Sign out"},
                          Case{4, "settings-Updates", "Check for updates"}, Case{9, "settings-Audio", "Voice playback"}}) {
        const ui::Element card = settings_dialog(settings_state(c.page));
        const auto scrollables = widgets_in<ui::Scrollable>(card);
        ASSERT_EQ(scrollables.size(), 1u);
        EXPECT_EQ(scrollables[0]->id(), c.id);
        EXPECT_TRUE(has_text(card, c.heading)) << c.id;
    }
}

TEST(SettingsDialog, ItsCrossClosesTheDialogs) {
    const ui::Element shown = settings_dialog(settings_state(0));
    const auto tips = test::tooltips_in(shown);
    const auto close = std::find_if(tips.begin(), tips.end(),
                                    [](const ui::Tooltip* t) { return has_text(t->tip(), "Close settings"); });
    ASSERT_NE(close, tips.end());
    EXPECT_EQ(test::buttons_emitting<msg::CloseDialogs>((*close)->content()).size(), 1u);
}

TEST(VoicePlaybackPage, VolumeAndLeveling) {
    AppState state = settings_state(0);
    state.voice_volume = 200;
    state.auto_level = true;
    ui::Element page = ui::column(voice_playback_page(state));
    EXPECT_TRUE(has_text(page, "200%"));
    const auto sliders = widgets_in<ui::Slider>(page);
    ASSERT_EQ(sliders.size(), 1u);
    EXPECT_EQ(sliders[0]->shown_value(), 200);
    ASSERT_TRUE(press(page, "Voice leveling: on"));
    EXPECT_TRUE(press(page, "Voice leveling: on")->is<msg::ToggleAutoLevel>());
    state.auto_level = false;
    page = ui::column(voice_playback_page(state));
    EXPECT_TRUE(press(page, "Voice leveling: off"));
}

TEST(AudioPresetsPage, RowsCarryTheirPlaceInTheWholeListAndSamplesAreNotShown) {
    AppState state = settings_state(1);
    state.settings.settings.presets = {sample_setup()};
    ui::Element page = ui::column(audio_presets_page(state));
    EXPECT_TRUE(has_text(page, "No saved setups yet. OS Default is ready."));
    EXPECT_TRUE(test::messages_emitted<msg::EditSetup>(page).empty());

    state.settings.settings.presets.push_back(user_setup("Headset", "pulseaudio:mic", "Desk mic"));
    page = ui::column(audio_presets_page(state));
    EXPECT_FALSE(has_text(page, "No saved setups yet. OS Default is ready."));
    EXPECT_FALSE(has_text(page, "Desk"));
    const auto edits = test::messages_emitted<msg::EditSetup>(page);
    const auto deletes = test::messages_emitted<msg::DeleteSetup>(page);
    ASSERT_EQ(edits.size(), 1u);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(edits[0].index, 1u);
    EXPECT_EQ(deletes[0].index, 1u);
    EXPECT_TRUE(has_text(page, "Desk mic \u2192 Speakers"));
    EXPECT_TRUE(press(page, "OS Default")->is<msg::NewSetup>());
    EXPECT_TRUE(press(page, "Save setup")->is<msg::SaveSetup>());
}

// The input pick list for the editor's key among the listed devices.
const ui::PickList& input_list(const ui::Element& page) {
    const auto lists = widgets_in<ui::PickList>(page);
    EXPECT_EQ(lists.size(), 2u);
    return *lists.at(0);
}

TEST(AudioPresetsPage, TheInputListKeepsAGoneDeviceVisibleAndTellsSameNamesApartByKey) {
    const std::string long_name(300, 'x');
    struct Case {
        const char* name;
        std::vector<Choice> inputs;
        std::string key;
        std::string label;
        std::vector<std::string> labels;
        std::size_t selected;
    };
    const Case cases[] = {
        {"all devices gone", {}, "pulseaudio:mic", "Desk mic", {"Desk mic (unavailable)"}, 0},
        {"a gone device among others", {{"os-default", "OS Default"}}, "pulseaudio:mic", "Desk mic",
         {"OS Default", "Desk mic (unavailable)"}, 1},
        {"two devices with one name",
         {{"pulseaudio:a", "USB microphone"}, {"pulseaudio:b", "USB microphone"}},
         "pulseaudio:b", "USB microphone", {"USB microphone", "USB microphone"}, 1},
        {"a 300-character name", {{"os-default", "OS Default"}, {"pulseaudio:long", long_name}}, "pulseaudio:long",
         long_name, {"OS Default", long_name}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = settings_state(1);
        state.audio_checks.inputs = c.inputs;
        state.setup_input_key = c.key;
        state.setup_input_label = c.label;
        const ui::Element page = ui::column(audio_presets_page(state));
        const ui::PickList& list = input_list(page);
        EXPECT_EQ(list.labels(), c.labels);
        EXPECT_EQ(list.selected(), c.selected);
    }
}

TEST(AudioPresetsPage, DevicesSitSideBySideFromSevenHundredSixtyPixels) {
    for (float width : {759.0F, 760.0F}) {
        const ui::Element page = ui::column(audio_presets_page(settings_state(1, width)));
        bool side_by_side = false;
        ui::walk(page, [&](const ui::Element& e) {
            if (ui::widget_as<ui::Row>(e) != nullptr && widgets_in<ui::PickList>(e).size() == 2) side_by_side = true;
        });
        EXPECT_EQ(side_by_side, width >= 760) << width;
    }
}

TEST(AudioPresetsPage, TheFourQuickSlotIconsInTheirOrder) {
    AppState state = settings_state(1);
    state.setup_icon = 12;
    const ui::Element page = ui::column(audio_presets_page(state));
    std::vector<std::uint64_t> numbers;
    for (const auto& m : test::messages_emitted<msg::SetupIconChosen>(page)) numbers.push_back(m.icon);
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 0, 12, 2}));
    std::vector<std::string> tips;
    for (const ui::Tooltip* t : test::tooltips_in(page)) tips.push_back(ui::testing::texts_in(t->tip()).at(0));
    EXPECT_EQ(tips, (std::vector<std::string>{"Headset", "Headphones + desk mic", "Speakers", "Speaker + mic"}));
}

TEST(TestsPage, TheHintAndTheServerButtonFollowVoiceTheYurnAndTheTest) {
    struct Case {
        const char* name;
        bool in_voice;
        bool yurn;
        bool server_active;
        bool preparing;
        const char* hint;
        const char* button;
        bool enabled;
    };
    const Case cases[] = {
        {"ready", false, true, false, false,
         "Tests use the input and output selected in Audio presets; saving a setup is optional.", "Start server test", true},
        {"no Yurn", false, false, false, false, "Select a Yurn before starting a server test.", "Start server test", false},
        {"in voice", true, true, false, false, "Leave voice chat before starting a server test.", "Start server test", false},
        {"in voice, no Yurn, test running", true, false, true, false, "Leave voice chat before starting a server test.",
         "Stop server test", true},
        {"test running", false, true, true, false, "Stop the current test and wait for cleanup before starting another.",
         "Stop server test", true},
        {"devices preparing", false, true, false, true,
         "Tests use the input and output selected in Audio presets; saving a setup is optional.", "Start server test", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = settings_state(2);
        state.voice_status.in_voice = c.in_voice;
        if (c.yurn) state.selected_yurn = "y-1";
        state.server_test_status.active = c.server_active;
        state.audio_device.preparing = c.preparing;
        const ui::Element page = ui::column(tests_page(state));
        EXPECT_TRUE(has_text(page, c.hint));
        EXPECT_EQ(press(page, c.button).has_value(), c.enabled);
        // A running server test pauses the local ones; both stop buttons stop both.
        if (c.server_active) {
            EXPECT_FALSE(press(page, "Local tests paused"));
            EXPECT_TRUE(press(page, "Stop server test")->is<msg::StopAudioTests>());
        } else {
            EXPECT_TRUE(press(page, "Stop test")->is<msg::StopAudioTests>());
        }
        EXPECT_TRUE(press(page, "Test mic (10s)")->is<msg::StartMicrophoneTest>());
        EXPECT_TRUE(press(page, "Test output")->is<msg::StartOutputTest>());
    }
}

TEST(TestsPage, TheLocalLineShowsTheErrorOverTheStatusAndTheMeterTheLevel) {
    AppState state = settings_state(2);
    state.audio_checks.input_name = "Desk mic";
    state.audio_checks.output_name = "Speakers";
    state.audio_checks.status = std::string(kMicTestActiveText);
    state.audio_checks.level = 1.0F;
    ui::Element page = ui::column(tests_page(state));
    EXPECT_TRUE(has_text(page, "Active: Desk mic \u2192 Speakers"));
    EXPECT_TRUE(has_text(page, kMicTestActiveText));
    const auto bars = widgets_in<ui::ProgressBar>(page);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[1]->fraction(), 1.0F);
    EXPECT_TRUE(press(page, "Copy voice diagnostics")->is<msg::CopyVoiceDiagnostics>());

    state.audio_checks.error = "The requested device is no longer available";
    page = ui::column(tests_page(state));
    EXPECT_TRUE(has_text(page, "The requested device is no longer available"));
    EXPECT_FALSE(has_text(page, kMicTestActiveText));
}

TEST(TestsPage, TheCrashReportButtonsWaitForTheirJobAndTheDumpFolderOpensAlways) {
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        AppState state = settings_state(2);
        state.crash_dump_busy = busy;
        const ui::Element page = ui::column(tests_page(state));
        EXPECT_TRUE(has_text(page, "Crash reports"));
        EXPECT_EQ(has_text(page, "Changing the crash report setting\u2026"), busy);
        // While a job runs the waiting line stands in for the two buttons.
        EXPECT_EQ(test::button_labelled(page, "Enable crash reports") != nullptr, !busy);
        EXPECT_EQ(test::button_labelled(page, "Disable crash reports") != nullptr, !busy);
        if (!busy) {
            const auto enable = press(page, "Enable crash reports");
            const auto disable = press(page, "Disable crash reports");
            ASSERT_TRUE(enable && enable->is<msg::SetCrashDumps>());
            EXPECT_TRUE(enable->get_if<msg::SetCrashDumps>()->enable);
            ASSERT_TRUE(disable && disable->is<msg::SetCrashDumps>());
            EXPECT_FALSE(disable->get_if<msg::SetCrashDumps>()->enable);
        }
        EXPECT_TRUE(press(page, "Open dump folder")->is<msg::OpenDumpFolder>());
    }
}

// The status record has no success flag: returned audio arriving is the success the text shows.
TEST(TestsPage, TheServerTestLineIsASuccessOnlyWhileAudioReturns) {
    for (const bool receiving : {false, true}) {
        AppState state = settings_state(2);
        state.server_test_status.active = true;
        state.server_test_status.receiving = receiving;
        state.server_test_status.text = "Receiving your microphone through the server";
        state.server_test_status.level = 1.0F;
        ui::testing::Harness harness(ui::Size{700, 900});
        harness.view(ui::column(tests_page(state)));
        ui::testing::RecordingRenderer renderer;
        harness.draw(renderer);
        const auto drawn = std::find_if(renderer.texts.begin(), renderer.texts.end(), [](const auto& call) {
            return call.content == "Receiving your microphone through the server";
        });
        ASSERT_NE(drawn, renderer.texts.end());
        EXPECT_EQ(drawn->color, theme_colour(receiving ? "status.success" : "text.muted")) << receiving;
        const ui::Element page = ui::column(tests_page(state));
        const auto bars = widgets_in<ui::ProgressBar>(page);
        ASSERT_EQ(bars.size(), 2u);
        EXPECT_EQ(bars[0]->fraction(), 1.0F) << "the server test's meter shows its level";
    }
}

TEST(LevelMeter, SixtyDecibelsFromEmptyToFull) {
    struct Case {
        float level;
        float value;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : {Case{1.0F, 1.0F}, Case{2.0F, 1.0F}, Case{0.0316F, 0.5F}, Case{0.001F, 0.0F}, Case{0.0001F, 0.0F},
                          Case{0.0F, 0.0F}, Case{-0.5F, 0.0F}, Case{nan, 0.0F}}) {
        EXPECT_NEAR(level_meter_value(c.level), c.value, 0.001F) << c.level;
    }
}

}  // namespace
}  // namespace yurn
