#include "views/shared_pieces.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "theme/styles.hpp"
#include "toolkit/testing.hpp"

namespace yurn {
namespace {

using ui::testing::Harness;
using ui::testing::texts_in;

const AppMessage* app_message(const ui::Message& m) { return m.get<AppMessage>(); }

TEST(TextField, IsAFullWidthInputWithoutIdOrMessages) {
    const ui::TextInput field = text_field("Search KLIPY", "cats");
    EXPECT_EQ(field.placeholder(), "Search KLIPY");
    EXPECT_EQ(field.value(), "cats");
    EXPECT_TRUE(field.id_value().empty());
    EXPECT_TRUE(field.is_read_only());  // no edit message until the caller adds one
    EXPECT_FALSE(field.submit_message().has_value());
    EXPECT_FALSE(field.is_secure());
    EXPECT_EQ(field.width(), ui::Length::fill());
}

TEST(TextField, StyleCallbacksPassTheStatusOn) {
    for (auto st : {ui::TextInputStatus::Active, ui::TextInputStatus::Focused, ui::TextInputStatus::Disabled})
        EXPECT_EQ(input_style_callback()(st), input_style(st));
    for (auto st : {ui::ScrollableStatus::active(), ui::ScrollableStatus::hovered(), ui::ScrollableStatus::dragged()})
        EXPECT_EQ(scrollbar_style_callback()(st), scrollbar_style(st));
}

TEST(DeviceChoiceList, KeepsAMissingStoredDeviceVisibleAndSelected) {
    const std::vector<DeviceOption> options = {{"os-default", "System default"}, {"usb-1", "USB Mic"}};
    struct Case {
        const char* what;
        std::string selected_key;
        std::size_t count;
        std::size_t selected;
        std::string selected_label;
    };
    const std::vector<Case> cases = {
        {"present", "usb-1", 2, 1, "USB Mic"},
        {"first of equal keys", "os-default", 2, 0, "System default"},
        {"missing", "bt-9", 3, 2, "Headset (unavailable)"},
        {"case differs", "USB-1", 3, 2, "Headset (unavailable)"},
        {"empty key", "", 3, 2, "Headset (unavailable)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceChoices choices = device_choices(options, c.selected_key, "Headset");
        ASSERT_EQ(choices.options.size(), c.count);
        EXPECT_EQ(choices.selected, c.selected);
        EXPECT_EQ(choices.options[c.selected].label, c.selected_label);
        EXPECT_EQ(choices.options[c.selected].key, c.selected_key);

        const ui::PickList list = device_choice_list(options, c.selected_key, "Headset", input_device_message);
        EXPECT_EQ(list.labels().size(), c.count);
        EXPECT_EQ(list.selected(), c.selected);
        EXPECT_EQ(list.width(), ui::Length::fill());
    }
    // An empty list still shows the stored device.
    const DeviceChoices none = device_choices({}, "usb-1", "USB Mic");
    ASSERT_EQ(none.options.size(), 1U);
    EXPECT_EQ(none.options[0], (DeviceOption{"usb-1", "USB Mic (unavailable)"}));
}

TEST(DeviceChoiceList, ChoosingAnEntryEmitsItsOption) {
    Harness h({400, 400});
    h.view(ui::container(device_choice_list({{"a", "Alpha"}, {"b", "Beta"}}, "gone", "Old", output_device_message))
               .width(300));
    const ui::Rectangle field = h.bounds({0});
    h.click(field.center());  // opens the menu
    // The menu opens on the selected entry, the stored device appended last; one up is "Beta".
    h.key(ui::NamedKey::Up);
    h.key(ui::NamedKey::Enter);
    std::vector<msg::SetupOutputChosen> chosen;
    for (const ui::Message& m : h.take_messages())
        if (const AppMessage* a = app_message(m))
            if (const auto* o = a->get_if<msg::SetupOutputChosen>()) chosen.push_back(*o);
    ASSERT_EQ(chosen.size(), 1U);
    EXPECT_EQ(chosen[0].key, "b");
    EXPECT_EQ(chosen[0].label, "Beta");
}

TEST(AudioDeviceStatusLine, SpinnerAdvancesEvery150Milliseconds) {
    struct Case {
        std::int64_t ms;
        const char* frame;
    };
    const Case cases[] = {{0, "\u25d0"},          {149, "\u25d0"},         {150, "\u25d3"},         {300, "\u25d1"},
                          {450, "\u25d2"},        {600, "\u25d0"},         {600 * 1000 + 449, "\u25d1"},
                          {-1, "\u25d0"},         {-450, "\u25d0"}};
    for (const Case& c : cases) EXPECT_EQ(device_spinner_frame(c.ms), c.frame) << c.ms;
}

TEST(AudioDeviceStatusLine, EmptyTextTakesNoHeightWhateverTheFlag) {
    for (bool preparing : {false, true}) {
        Harness h({300, 100});
        h.view(audio_device_status_line({preparing, ""}, 150));
        EXPECT_FLOAT_EQ(h.bounds().height, 0);
        EXPECT_FLOAT_EQ(h.bounds().width, 0);
    }
}

TEST(AudioDeviceStatusLine, RowKeepsTheSpinnerSlotBeforeTheText) {
    struct Case {
        bool preparing;
        std::vector<std::string> texts;
    };
    const Case cases[] = {{true, {"\u25d3", "Preparing audio devices\u2026"}}, {false, {"", "Preparing audio devices\u2026"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preparing);
        const ui::Element line = audio_device_status_line({c.preparing, "Preparing audio devices\u2026"}, 150);
        EXPECT_EQ(texts_in(line), c.texts);
        const auto* row = ui::widget_as<ui::Row>(line);
        ASSERT_NE(row, nullptr);
        EXPECT_FLOAT_EQ(row->spacing_value(), 8);
    }
    // With the spinner empty the text still sits 8 pixels in.
    Harness h({400, 100});
    h.view(audio_device_status_line({false, "Ready"}, 0));
    EXPECT_FLOAT_EQ(h.bounds({1}).x, 8);
}

TEST(VoiceToolbarHover, EnteringAndLeavingAreTheHoverMessage) {
    struct Case {
        std::optional<std::uint8_t> slot;
        VoiceControlHover hover;
    };
    const Case cases[] = {{0, {1, 0}}, {1, {1, 1}}, {std::nullopt, {0, 0}}};
    for (const Case& c : cases) {
        const ui::Message m = voice_toolbar_hover()(c.slot);
        const AppMessage* a = app_message(m);
        ASSERT_NE(a, nullptr);
        const auto* v = a->get_if<msg::VoiceControlHovered>();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->hover, c.hover);
        EXPECT_EQ(a->number(), 22);
    }
}

TEST(MessageConstructors, EachValueBecomesItsMessage) {
    struct Case {
        const char* control;
        AppMessage message;
        std::uint8_t number;
        std::function<bool(const AppMessage&)> holds;
    };
    const CaptureSource source{"window", 11, "Editor"};
    const AudioApplication app{42, "Player"};
    const std::vector<Case> cases = {
        {"media search", media_search_message("cats"), 32,
         [](const AppMessage& m) { return m.get_if<msg::MediaQueryChanged>()->text == "cats"; }},
        {"join code", join_code_message("Yurn code: X"), 43,
         [](const AppMessage& m) { return m.get_if<msg::JoinCodeChanged>()->text == "Yurn code: X"; }},
        {"link", open_link_message("https://example.org/"), 51,
         [](const AppMessage& m) { return m.get_if<msg::OpenLink>()->url == "https://example.org/"; }},
        {"yurn name", yurn_name_message("Friday"), 62,
         [](const AppMessage& m) { return m.get_if<msg::YurnNameChanged>()->text == "Friday"; }},
        {"delete confirmation", delete_confirmation_message("DELETE"), 65,
         [](const AppMessage& m) { return m.get_if<msg::DeletionTextChanged>()->text == "DELETE"; }},
        {"sharing style", sharing_style_message(ScreenContentHint::TextAndDocuments), 75,
         [](const AppMessage& m) { return m.get_if<msg::ShareStyleChosen>()->hint == ScreenContentHint::TextAndDocuments; }},
        {"encoder", encoder_message(ScreenCodec::H264), 76,
         [](const AppMessage& m) { return m.get_if<msg::ShareEncoderChosen>()->codec == ScreenCodec::H264; }},
        {"playback volume", playback_volume_message(200), 82,
         [](const AppMessage& m) { return m.get_if<msg::VoiceVolumeChanged>()->volume == 200; }},
        {"capture source", capture_source_message(source), 89,
         [source](const AppMessage& m) { return m.get_if<msg::ShareSourceChosen>()->source == source; }},
        {"share audio app", share_audio_app_message(app), 90,
         [app](const AppMessage& m) { return m.get_if<msg::ShareAudioChosen>()->application == app; }},
        {"no share audio app", share_audio_app_message(std::nullopt), 90,
         [](const AppMessage& m) { return !m.get_if<msg::ShareAudioChosen>()->application; }},
        {"shared audio volume", shared_audio_volume_message(65535), 91,
         [](const AppMessage& m) { return m.get_if<msg::SharedAudioVolumeChanged>()->volume == 65535; }},
        {"input device", input_device_message({"k", "Label"}), 104,
         [](const AppMessage& m) {
             const auto* o = m.get_if<msg::SetupInputChosen>();
             return o->key == "k" && o->label == "Label";
         }},
        {"output device", output_device_message({"k2", "Out"}), 105,
         [](const AppMessage& m) {
             const auto* o = m.get_if<msg::SetupOutputChosen>();
             return o->key == "k2" && o->label == "Out";
         }},
        {"setup name", setup_name_message("Desk"), 131,
         [](const AppMessage& m) { return m.get_if<msg::SetupNameChanged>()->text == "Desk"; }},
        {"composer", composer_message("hi"), 126,
         [](const AppMessage& m) { return m.get_if<msg::ComposerChanged>()->text == "hi"; }},
        {"composer paste", composer_paste_message(2, 5), 8,
         [](const AppMessage& m) { return m.get_if<msg::PasteRequested>()->selection == TextSelection{2, 5}; }},
        {"composer menu", composer_context_menu_message(3, 3), 111,
         [](const AppMessage& m) { return m.get_if<msg::OpenComposerMenu>()->selection == TextSelection{3, 3}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        ASSERT_EQ(c.message.number(), c.number);
        EXPECT_TRUE(c.holds(c.message));
    }
}

TEST(MessageConstructors, FieldEditsReachTheApplicationWrapped) {
    Harness h({400, 100});
    h.view(text_field("Setup name", "").on_input(setup_name_message));
    h.click(h.bounds().center());
    h.type("Desk");
    std::vector<std::string> texts;
    for (const ui::Message& m : h.take_messages())
        if (const AppMessage* a = app_message(m))
            if (const auto* s = a->get_if<msg::SetupNameChanged>()) texts.push_back(s->text);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "D");
}

TEST(MessageConstructors, SliderPercentRoundsAndClamps) {
    struct Case {
        float value;
        std::uint16_t percent;
    };
    const Case cases[] = {{0, 0}, {99.4F, 99}, {99.5F, 100}, {200, 200}, {-3, 0}, {1e9F, 65535}, {std::nanf(""), 0}};
    for (const Case& c : cases) EXPECT_EQ(slider_percent(c.value), c.percent) << c.value;
}

TEST(ChoiceEntries, NoAudioHasNoApplication) {
    EXPECT_EQ(no_audio_label(), (ShareAudioChoice{"No audio", std::nullopt}));
}

}  // namespace
}  // namespace yurn
