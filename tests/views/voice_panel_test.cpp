// The voice panel: the join button's three faces, the people shown and their speaking rings, the
// per-person cells while connected, the toolbar's enabled and engaged states, the setup buttons,
// and its controls reaching the voice session through the application.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "application/router.hpp"
#include "util/status_text.hpp"
#include "theme/elements.hpp"
#include "theme/icons.hpp"
#include "theme/styles.hpp"
#include "toolkit/slider.hpp"
#include "view_fixtures.hpp"
#include "views/voice_panel.hpp"

namespace yurn {
namespace {

using test::buttons_emitting;
using test::has_text;
using test::messages_emitted;
using test::tooltip_showing;

Participant person(std::string user_id, std::string name) {
    return Participant{user_id, "p-" + user_id, std::move(name), "connected", "unmuted"};
}

// Ada (the user, "me") in Yurn y-1 with Bob and Cy listed by the service, Bob first.
AppState room_state(float width = 1120) {
    AppState state = test::signed_in_state(width);
    state.selected_yurn = "y-1";
    state.voice_roster.yurn_id = "y-1";
    state.voice_roster.participants = {person("bob", "Bob Stone"), person("me", "Ada Lovelace"),
                                       person("cy", "Cy Twombly")};
    return state;
}

void connect(AppState& state) {
    state.voice_joined = true;
    state.voice_status.in_voice = true;
    state.voice_status.connected = true;
    state.voice_status.capture = true;
    state.voice_status.microphone_muted = false;
    state.voice_status.status = "Connected \u00b7 microphone on";
}

std::vector<std::string> names(const std::vector<Participant>& people) {
    std::vector<std::string> out;
    for (const Participant& p : people) out.push_back(p.name);
    return out;
}

// The avatar of `name` drawn with exactly this ring.
bool avatar_drawn(const ui::Element& root, const std::string& name, bool speaking, bool alert) {
    const ui::ContainerStyle wanted = avatar_style(avatar_colour(name), alert, speaking);
    const std::vector<std::string> initials{name_initials(name)};
    bool found = false;
    ui::walk(root, [&](const ui::Element& e) {
        const auto* c = ui::widget_as<ui::Container>(e);
        if (c != nullptr && c->style_value() == wanted && ui::testing::texts_in(e) == initials) found = true;
    });
    return found;
}

bool shows_icon(const ui::Element& root, const ui::Svg& expected) {
    return ui::testing::find_widget<ui::Svg>(root, [&](const ui::Svg& s) { return s.handle() == expected.handle(); }) !=
           nullptr;
}

std::size_t sliders_in(const ui::Element& root) {
    std::size_t n = 0;
    ui::walk(root, [&](const ui::Element& e) { n += ui::widget_as<ui::Slider>(e) != nullptr ? 1 : 0; });
    return n;
}

TEST(VoicePanel, JoinButtonFollowsTheVoiceStateAndTheMove) {
    struct Case {
        const char* name;
        bool yurn_selected;
        bool joined;
        bool moving;
        const char* label;
        bool sends_join;  // else LeaveVoice
        bool enabled;
    };
    const Case cases[] = {
        {"idle", true, false, false, "Join voice", true, true},
        {"no Yurn", false, false, false, "Join voice", true, false},
        {"joined", true, true, false, "Leave voice", false, true},
        {"moving while still in voice", true, true, true, "Cancel move", false, true},
        {"moving after the leave", true, false, true, "Cancel move", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = room_state();
        if (!c.yurn_selected) state.selected_yurn.reset();
        state.voice_joined = c.joined;
        if (c.moving) state.pending_voice_move = VoiceMove{"y-2", {}, false, false};
        const ui::Element panel = voice_panel(state, false);
        EXPECT_TRUE(has_text(panel, c.label));
        const std::size_t joins = buttons_emitting<msg::JoinVoice>(panel).size();
        const std::size_t leaves = buttons_emitting<msg::LeaveVoice>(panel).size();
        EXPECT_EQ(joins, c.enabled && c.sends_join ? 1u : 0u);
        EXPECT_EQ(leaves, c.enabled && !c.sends_join ? 1u : 0u);
        EXPECT_TRUE(shows_icon(panel, icon(c.sends_join ? Icon::JoinCall : Icon::HangUp, 20, c.enabled ? 1.0F : 0.5F)));
    }
}

TEST(VoicePanel, ThePressedJoinReadsLeaveAtOnce) {
    AppState state = room_state();
    app_update(state, msg::JoinVoice{});
    EXPECT_TRUE(has_text(voice_panel(state, false), "Leave voice"));
}

TEST(VoicePanel, PeopleAreTheRoomWithTheUserFirstAndAddedWhileConnected) {
    struct Case {
        const char* name;
        std::vector<Participant> listed;
        bool connected;
        bool signed_in;
        std::vector<std::string> shown;
    };
    const Participant bob = person("bob", "Bob Stone");
    const Participant me = person("me", "Ada Lovelace");
    const Participant cy = person("cy", "Cy Twombly");
    const Case cases[] = {
        {"listed: moved to the front, the rest in order", {bob, cy, me}, true, true, {"Ada Lovelace", "Bob Stone", "Cy Twombly"}},
        {"connected, not yet listed: added first", {bob, cy}, true, true, {"Ada Lovelace", "Bob Stone", "Cy Twombly"}},
        {"not connected, not listed: not added", {bob, cy}, false, true, {"Bob Stone", "Cy Twombly"}},
        {"signed out: the service's order", {bob, me}, true, false, {"Bob Stone", "Ada Lovelace"}},
        {"alone while connected", {}, true, true, {"Ada Lovelace"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = room_state();
        state.voice_roster.participants = c.listed;
        if (c.connected) connect(state);
        if (!c.signed_in) state.user.reset();
        EXPECT_EQ(names(voice_panel_people(state)), c.shown);
    }
}

TEST(VoicePanel, TheAddedOwnEntryCarriesTheMicrophoneState) {
    AppState state = room_state();
    state.voice_roster.participants.clear();
    connect(state);
    state.voice_status.microphone_muted = true;
    const std::vector<Participant> people = voice_panel_people(state);
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0], (Participant{"me", "", "Ada Lovelace", "connected", "muted"}));
}

// The own ring comes from the local microphone and never shows for a silenced one; everyone
// else's from the service's speakers.
TEST(VoicePanel, SpeakingRings) {
    struct Case {
        const char* name;
        bool connected;
        bool capture;
        bool muted;
        bool deafened;
        bool own_speaking;
        bool own_ring;
    };
    const Case cases[] = {
        {"speaking", true, true, false, false, true, true},
        {"quiet", true, true, false, false, false, false},
        {"muted", true, true, true, false, true, false},
        {"deafened", true, true, false, true, true, false},
        {"not capturing", true, false, false, false, true, false},
        {"not connected", false, true, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = room_state();
        connect(state);
        state.voice_status.connected = c.connected;
        state.voice_status.capture = c.capture;
        state.voice_status.microphone_muted = c.muted;
        state.voice_status.deafened = c.deafened;
        state.voice_status.speaking = c.own_speaking;
        state.voice_roster.speaking_user_ids = {"cy", "me"};
        const ui::Element panel = voice_panel(state, false);
        EXPECT_TRUE(avatar_drawn(panel, "Ada Lovelace", c.own_ring, false));
        EXPECT_TRUE(avatar_drawn(panel, "Cy Twombly", true, false)) << "listed by the service";
        EXPECT_TRUE(avatar_drawn(panel, "Bob Stone", false, false));
    }
}

TEST(VoicePanel, AProblemStatusRingsTheOwnAvatarAndTheJoinFrame) {
    AppState state = room_state();
    connect(state);
    state.voice_status.speaking = true;
    state.voice_status.status = "Voice connection failed. Join voice again.";
    ASSERT_TRUE(status_is_problem(state.voice_status.status));
    const ui::Element panel = voice_panel(state, false);
    EXPECT_TRUE(avatar_drawn(panel, "Ada Lovelace", true, true));
    const ui::ContainerStyle frame = voice_status_frame_style(state.voice_status.status);
    EXPECT_NE(ui::testing::find_widget<ui::Container>(panel, [&](const ui::Container& c) { return c.style_value() == frame; }),
              nullptr);
}

TEST(VoicePanel, PersonCellsOnlyForOthersWhileConnected) {
    AppState state = room_state();
    state.participant_volumes["bob"] = ParticipantVolume{150, true};
    const ui::Element idle = voice_panel(state, false);
    EXPECT_EQ(sliders_in(idle), 0u);
    EXPECT_TRUE(buttons_emitting<msg::ToggleParticipantMute>(idle).empty());

    connect(state);
    const ui::Element panel = voice_panel(state, false);
    EXPECT_EQ(sliders_in(panel), 2u) << "Bob and Cy, not the user";
    std::vector<std::string> muted_for;
    for (const auto& m : messages_emitted<msg::ToggleParticipantMute>(panel)) muted_for.push_back(m.user_id);
    EXPECT_EQ(muted_for, (std::vector<std::string>{"bob", "cy"}));
    EXPECT_TRUE(has_text(panel, "150%"));
    EXPECT_TRUE(has_text(panel, "100%")) << "no entry counts as 100";
    EXPECT_NE(tooltip_showing(panel, "Unmute Bob Stone for you"), nullptr);
    EXPECT_NE(tooltip_showing(panel, "Mute Cy Twombly for you"), nullptr);
    EXPECT_NE(tooltip_showing(panel, "Volume for you"), nullptr);
    const ui::Slider* bob_slider = ui::testing::find_widget<ui::Slider>(panel, [](const ui::Slider&) { return true; });
    ASSERT_NE(bob_slider, nullptr);
    EXPECT_EQ(bob_slider->shown_value(), 150);
    EXPECT_EQ(bob_slider->axis(), ui::Axis::Vertical);
}

TEST(VoicePanel, ToolbarButtons) {
    struct Case {
        const char* name;
        bool connected;
        bool muted;
        bool deafened;
        bool mic_enabled;
        Icon mic_icon;
        const char* mic_tip;
        bool deafen_enabled;
        Icon deafen_icon;
        const char* deafen_tip;
    };
    const Case cases[] = {
        {"not connected", false, false, false, false, Icon::MicrophoneOn, "Mute microphone", false, Icon::Headphones, "Deafen"},
        {"connected", true, false, false, true, Icon::MicrophoneOn, "Mute microphone", true, Icon::Headphones, "Deafen"},
        {"muted", true, true, false, true, Icon::MicrophoneOff, "Unmute microphone", true, Icon::Headphones, "Deafen"},
        {"deafened", true, false, true, false, Icon::MicrophoneOff, "Mute microphone", true, Icon::HeadphonesOff, "Undeafen"},
        {"muted and deafened", true, true, true, false, Icon::MicrophoneOff, "Unmute microphone", true,
         Icon::HeadphonesOff, "Undeafen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = room_state();
        connect(state);
        state.voice_status.connected = c.connected;
        state.voice_status.microphone_muted = c.muted;
        state.voice_status.deafened = c.deafened;
        const ui::Element panel = voice_panel(state, false);
        EXPECT_EQ(buttons_emitting<msg::ToggleMicrophone>(panel).size(), c.mic_enabled ? 1u : 0u);
        EXPECT_EQ(buttons_emitting<msg::ToggleDeafen>(panel).size(), c.deafen_enabled ? 1u : 0u);
        EXPECT_TRUE(shows_icon(panel, voice_toolbar_icon_style(c.mic_icon, 25, c.mic_enabled, false)));
        EXPECT_TRUE(shows_icon(panel, voice_toolbar_icon_style(c.deafen_icon, 25, c.deafen_enabled, false)));
        EXPECT_NE(tooltip_showing(panel, c.mic_tip), nullptr);
        EXPECT_NE(tooltip_showing(panel, c.deafen_tip), nullptr);
    }
}

TEST(VoicePanel, AnUnreportedEmptyRoomSaysSoAndAReportedOneIsQuiet) {
    AppState state = room_state();
    state.voice_roster = VoiceRoster{};
    EXPECT_TRUE(has_text(voice_panel(state, false), "Voice status unavailable"));
    state.voice_roster.yurn_id = "y-1";
    EXPECT_FALSE(has_text(voice_panel(state, false), "Voice status unavailable"));
}

TEST(VoicePanel, WidthAndPresetsButtonFollowCompact) {
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact);
        const ui::Element panel = voice_panel(room_state(), compact);
        EXPECT_EQ(panel.widget().width(), ui::Length(compact ? 156.0F : 228.0F));
        EXPECT_EQ(has_text(panel, "Presets"), !compact);
        EXPECT_EQ(buttons_emitting<msg::NewSetup>(panel).size(), 1u);
        EXPECT_NE(tooltip_showing(panel, "Audio presets"), nullptr);
    }
}

// The element reached from `root` by child indices, as Harness::bounds counts them.
const ui::Element& descendant(const ui::Element& root, std::initializer_list<std::size_t> path) {
    const ui::Element* at = &root;
    for (std::size_t i : path) at = &at->widget().child_elements()[i];
    return *at;
}

// The toolbar row stays inside its bar's padding, and the people list's scrollbar has a lane of
// its own beside the tiles (it lay over their volume sliders), at both widths.
TEST(VoicePanel, TheToolbarAndTheTilesStayClearOfTheEdges) {
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact);
        AppState state = room_state();
        for (int i = 0; i < 8; ++i) state.voice_roster.participants.push_back(person("p" + std::to_string(i), "Person"));
        connect(state);
        const ui::Element panel = voice_panel(state, compact);
        ui::testing::Harness harness(ui::Size{compact ? 156.0F : 228.0F, 600});
        harness.view(voice_panel(state, compact));
        // panel > column > [main, toolbar, setups]; toolbar > column > [edge, bar, edge]; bar > row.
        const ui::Padding padding = ui::widget_as<ui::Container>(descendant(panel, {0, 1, 0, 1}))->padding_value();
        const ui::Rectangle bar = harness.bounds({0, 1, 0, 1});
        const ui::Rectangle row = harness.bounds({0, 1, 0, 1, 0});
        EXPECT_GE(row.x, bar.x + padding.left);
        EXPECT_LE(row.x + row.width, bar.x + bar.width - padding.right);
        // main > column > [join, people list, device line]; the list > centring container > tiles.
        const ui::Rectangle list = harness.bounds({0, 0, 0, 1});
        const ui::Rectangle tiles = harness.bounds({0, 0, 0, 1, 0});
        EXPECT_GT(harness.bounds({0, 0, 0, 1, 0, 0}).height, list.height) << "the list scrolls";
        const auto* scrollable = ui::widget_as<ui::Scrollable>(descendant(panel, {0, 0, 0, 1}));
        ASSERT_NE(scrollable, nullptr);
        EXPECT_LE(tiles.x + tiles.width, list.x + list.width - scrollable->vertical_bar().width_value());
    }
}

// Sample setups get no button, but the index a button sends counts them; a setup shows as
// selected only while the session runs exactly its devices.
TEST(VoicePanel, SetupButtons) {
    AppState state = room_state();
    Saved& saved = state.settings.settings;
    saved.presets = {Preset{std::nullopt, std::nullopt, "Desk", "Table microphone", "Headphones", 0}};
    ASSERT_TRUE(is_sample_preset(saved.presets[0]));
    const std::size_t samples = saved.presets.size();
    saved.presets.push_back(Preset{"mic-1", "out-1", "Studio", "Desk mic", "Monitor", 1});
    saved.presets.push_back(Preset{std::nullopt, std::nullopt, "Loose", "Any mic", "Any output", 2});
    saved.selected = samples;

    const ui::Element panel = voice_panel(state, false);
    std::vector<std::uint64_t> indices;
    for (const auto& m : messages_emitted<msg::SetupSelected>(panel)) indices.push_back(m.index);
    EXPECT_EQ(indices, (std::vector<std::uint64_t>{samples, samples + 1}));
    EXPECT_EQ(buttons_emitting<msg::OsDefaultSelected>(panel).size(), 1u);
    EXPECT_NE(tooltip_showing(panel, "Studio \u00b7 Desk mic \u2192 Monitor"), nullptr);
    EXPECT_NE(tooltip_showing(panel, "OS Default \u00b7 System input \u2192 System output"), nullptr);


    // Drawn selected: the selection tint is painted once.
    const auto selected_setups = [](const AppState& shown) {
        ui::testing::Harness harness(ui::Size{228, 780});
        harness.view(voice_panel(shown, false));
        ui::testing::RecordingRenderer painted;
        harness.draw(painted);
        const auto tint = voice_panel_icon_button_style(true, ui::ButtonStatus::Active).background;
        return std::count_if(painted.quads.begin(), painted.quads.end(),
                             [&](const auto& q) { return tint && q.background == *tint; });
    };
    struct Case {
        const char* name;
        bool os_default;
        std::uint64_t selected;
        std::pair<std::string, std::string> session_setup;
        long tinted;
    };
    const Case cases[] = {
        {"chosen and running", false, samples, {"mic-1", "out-1"}, 1},
        {"chosen, the session runs other devices", false, samples, {"mic-1", "out-2"}, 0},
        {"keyless setup runs the unresolved pair", false, samples + 1, {"unresolved-input", "unresolved-output"}, 1},
        {"system default chosen and running", true, samples, {"os-default", "os-default"}, 1},
        {"system default chosen, not running", true, samples, {"mic-1", "out-1"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saved.os_default = c.os_default;
        saved.selected = c.selected;
        {
            std::lock_guard lock(state.voice.shared->audio_setup_mutex);
            state.voice.shared->audio_setup = c.session_setup;
        }
        EXPECT_EQ(selected_setups(state), c.tinted);
    }
}

// Each control that the panel draws does what it says through the voice handle.
TEST(VoicePanel, ControlsReachTheVoiceSession) {
    AppState state = room_state();
    Receiver<VoiceCommand> session = connect_voice_session(state.voice);
    const auto sent = [&] {
        std::vector<std::size_t> kinds;
        while (auto command = session.try_recv()) kinds.push_back(command.value->index());
        return kinds;
    };
    const auto press = [&](const std::vector<const ui::Button*>& buttons) {
        ASSERT_EQ(buttons.size(), 1u);
        app_update(state, *test::app_message_of(*buttons[0]));
    };
    constexpr std::size_t join = 0, leave = 1, mute = 2, deafen = 4, select_setup = 6, volumes = 9;

    press(buttons_emitting<msg::JoinVoice>(voice_panel(state, false)));
    EXPECT_EQ(sent(), (std::vector<std::size_t>{select_setup, join}));

    connect(state);
    press(buttons_emitting<msg::ToggleMicrophone>(voice_panel(state, false)));
    press(buttons_emitting<msg::ToggleDeafen>(voice_panel(state, false)));
    const ui::Element panel = voice_panel(state, false);
    const std::vector<const ui::Button*> person_mutes = buttons_emitting<msg::ToggleParticipantMute>(panel);
    ASSERT_EQ(person_mutes.size(), 2u);
    press({person_mutes[0]});  // Bob, the first after the user
    EXPECT_EQ(sent(), (std::vector<std::size_t>{mute, deafen, volumes}));
    EXPECT_TRUE(state.participant_volumes.at("bob").muted);

    // Dragging Bob's slider to its top end turns him up to 200 %.
    ui::testing::Harness harness(ui::Size{228, 780});
    harness.view(voice_panel(state, false));
    ui::testing::RecordingRenderer painted;
    harness.draw(painted);
    const auto label = std::find_if(painted.texts.begin(), painted.texts.end(),
                                    [](const auto& t) { return t.content == "100%"; });
    ASSERT_NE(label, painted.texts.end());
    // The slider, 46 high, ends 4 above its label.
    harness.move_to(ui::Point{label->bounds.center().x, label->bounds.y - 4 - 30});
    harness.press();
    harness.move_to(ui::Point{label->bounds.center().x, label->bounds.y - 4 - 60});
    harness.release();
    std::optional<msg::ParticipantVolumeChanged> last;
    for (const ui::Message& m : harness.take_messages()) {
        const AppMessage* app = m.get<AppMessage>();
        if (app && app->is<msg::ParticipantVolumeChanged>()) last = *app->get_if<msg::ParticipantVolumeChanged>();
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->user_id, "bob");
    EXPECT_EQ(last->volume, 200);
    app_update(state, *last);
    EXPECT_EQ(sent(), (std::vector<std::size_t>{volumes}));
    EXPECT_EQ(state.participant_volumes.at("bob").volume, 200);

    press(buttons_emitting<msg::LeaveVoice>(voice_panel(state, false)));
    EXPECT_EQ(sent(), (std::vector<std::size_t>{leave}));
}

}  // namespace
}  // namespace yurn
