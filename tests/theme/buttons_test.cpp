#include "theme/buttons.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <type_traits>
#include <optional>
#include <string>
#include <vector>

#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/testing.hpp"

namespace yurn {
namespace {

using ui::testing::Harness;
using ui::testing::RecordingRenderer;
using ui::testing::find_widget;
using ui::testing::texts_in;

// A stand-in for the application's message.
struct Ping {
    int n = 0;
};

// A hover report of the voice toolbar's pointer area.
struct Hover {
    std::optional<std::uint8_t> slot;
};

// A bare application variant (it carries a static number) would be wrapped as itself and never
// recognised; the press type refuses it, and takes whole messages and optionals of them.
struct BareVariant {
    static constexpr int number = 3;
};
static_assert(!std::is_constructible_v<Press, BareVariant>);
static_assert(!std::is_constructible_v<Press, std::optional<BareVariant>>);
static_assert(std::is_constructible_v<Press, Ping>);
static_assert(std::is_constructible_v<Press, std::optional<Ping>>);
static_assert(std::is_constructible_v<Press, std::nullopt_t>);

ToolbarHoverFn hover_fn() {
    return [](std::optional<std::uint8_t> slot) { return ui::Message::of(Hover{slot}); };
}

const ui::Button& button_in(const ui::Element& e) {
    const ui::Button* b = find_widget<ui::Button>(e, [](const ui::Button&) { return true; });
    if (!b) throw std::runtime_error("no button");
    return *b;
}

const ui::Tooltip& tooltip_in(const ui::Element& e) {
    const ui::Tooltip* t = find_widget<ui::Tooltip>(e, [](const ui::Tooltip&) { return true; });
    if (!t) throw std::runtime_error("no tooltip");
    return *t;
}

std::vector<int> pings(Harness& h) {
    std::vector<int> out;
    for (const Ping& p : h.take_messages_of<Ping>()) out.push_back(p.n);
    return out;
}

// Shows the element alone at the top left and clicks its middle.
std::vector<int> click_middle(ui::Element e, Harness& h) {
    h.view(std::move(e));
    const ui::Rectangle b = h.bounds();
    h.click(b.center());
    return pings(h);
}

// The background of the first quad the element draws, when nothing is under the pointer.
std::optional<ui::Background> first_fill(ui::Element e) {
    Harness h({400, 200});
    h.view(std::move(e));
    RecordingRenderer r;
    h.draw(r);
    if (r.quads.empty()) return std::nullopt;
    return r.quads.front().background;
}

TEST(ButtonBuilders, EnabledButtonsEmitTheirMessageOnce) {
    struct Case {
        const char* builder;
        std::function<ui::Element()> make;
    };
    const std::vector<Case> cases = {
        {"text_button", [] { return text_button("Send", Ping{1}, 120); }},
        {"action_button", [] { return action_button("Leave voice", Ping{1}, 120); }},
        {"icon_text_button", [] { return icon_text_button("Join voice", Ping{1}, true, Icon::JoinCall); }},
        {"icon_button", [] { return icon_button(Icon::Settings, Ping{1}, "Settings"); }},
        {"voice_panel_icon_button", [] { return voice_panel_icon_button(Icon::Headset, Ping{1}, false, "Desk"); }},
        {"settings_icon_button", [] { return settings_icon_button(Icon::Sliders, Ping{1}, true, "Audio"); }},
        {"link_text", [] { return link_text("GIFs", Ping{1}, 90, false); }},
        {"voice_toolbar_button",
         [] { return voice_toolbar_button(Icon::MicrophoneOn, Ping{1}, true, false, "Mute", 0, false, hover_fn()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builder);
        Harness h({600, 300});
        EXPECT_EQ(click_middle(c.make(), h), std::vector<int>{1});
    }
}

TEST(ButtonBuilders, ButtonWithoutMessageIsDrawnDisabledAndEmitsNothing) {
    struct Case {
        const char* builder;
        std::function<ui::Element()> make;
    };
    const std::vector<Case> cases = {
        {"text_button", [] { return text_button("Send", std::nullopt, 120); }},
        {"action_button", [] { return action_button("Sign out", Press{}, 120); }},
        {"icon_text_button", [] { return icon_text_button("Join voice", std::optional<Ping>{}, true, Icon::JoinCall); }},
    };
    const ui::ButtonStyle disabled = gradient_button_style(ui::ButtonStatus::Disabled);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builder);
        EXPECT_FALSE(button_in(c.make()).message().has_value());
        EXPECT_EQ(first_fill(c.make()), disabled.background);
        Harness h({600, 300});
        EXPECT_TRUE(click_middle(c.make(), h).empty());
    }
    // An optional that holds a message enables the button.
    Harness h({600, 300});
    EXPECT_EQ(click_middle(text_button("Send", std::optional<Ping>{Ping{4}}, 120), h), std::vector<int>{4});
}

TEST(ButtonBuilders, TextButtonHasFixedWidthAndRaisedHeight) {
    Harness h({600, 300});
    h.view(text_button("Check for updates", Ping{1}, 180));
    EXPECT_FLOAT_EQ(h.bounds().width, 180);
    EXPECT_FLOAT_EQ(h.bounds().height, 42);
    EXPECT_EQ(texts_in(text_button("Check for updates", Ping{1}, 180)), std::vector<std::string>{"Check for updates"});
}

TEST(ButtonBuilders, ATextButtonLabelStaysOneLineCentredOnTheButton) {
    // The fixed measure gives 6.5 px a character at size 13: the first fits the padded box, the
    // second only the whole button, the third not even that.
    for (const char* label : {"Stop test", "Local tests paused", "A label far too long for this button"}) {
        SCOPED_TRACE(label);
        Harness h({600, 300});
        h.view(text_button(label, std::nullopt, 125));
        RecordingRenderer r;
        h.draw(r);
        ASSERT_EQ(r.texts.size(), 1u);
        const ui::Rectangle text = r.texts[0].bounds;
        EXPECT_FLOAT_EQ(text.height, 13 * 1.3F) << "one line";
        EXPECT_FLOAT_EQ(text.center().x, h.bounds().center().x);
        EXPECT_GE(r.max_clip_depth, 1) << "cut at the button's edges";
    }
}

TEST(ButtonBuilders, DangerLabelsAreExactWholeTexts) {
    struct Case {
        const char* label;
        bool danger;
    };
    const Case cases[] = {
        {"Sign out", true},      {"Stop sharing", true},   {"Delete setup", true},  {"Leave voice", true},
        {"Delete Yurn", true},   {"delete yurn", false},   {"Delete Yurn now", false}, {"Delete", false},
        {" Sign out", false},    {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_danger_label(c.label), c.danger) << '"' << c.label << '"';
}

TEST(ButtonBuilders, IconTextButtonHoldsWhatItIsGiven) {
    struct Case {
        const char* what;
        std::string label;
        bool show_icon;
        bool enabled;
        std::size_t svgs;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"icon only", "", true, true, 1, {}},
        {"label only", "New", false, true, 0, {"New"}},
        {"both", "Join Yurn", true, true, 1, {"Join Yurn"}},
        {"both, disabled", "Join Yurn", true, false, 1, {"Join Yurn"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Press press = c.enabled ? Press(Ping{1}) : Press();
        const ui::Element e = icon_text_button(c.label, press, c.show_icon, Icon::AddPerson);
        EXPECT_EQ(texts_in(e), c.texts);
        std::size_t svgs = 0;
        ui::walk(e, [&](const ui::Element& x) { svgs += ui::widget_as<ui::Svg>(x) != nullptr; });
        EXPECT_EQ(svgs, c.svgs);
        if (c.svgs == 1) {
            const ui::Svg* s = find_widget<ui::Svg>(e, [](const ui::Svg&) { return true; });
            // Half opacity while disabled.
            EXPECT_EQ(s->handle(), icon(Icon::AddPerson, 20, c.enabled ? 1.0F : 0.5F).handle());
        }
    }
}

TEST(ButtonBuilders, TooltipsSitOnTheirBuildersSide) {
    struct Case {
        const char* builder;
        std::function<ui::Element()> make;
        ui::TooltipSide side;
    };
    const std::vector<Case> cases = {
        {"icon_button", [] { return icon_button(Icon::Close, Ping{1}, "Close"); }, ui::TooltipSide::Bottom},
        {"voice_toolbar_button",
         [] { return voice_toolbar_button(Icon::Headphones, Ping{1}, true, true, "Close", 1, false, hover_fn()); },
         ui::TooltipSide::Top},
        {"voice_panel_icon_button", [] { return voice_panel_icon_button(Icon::SystemOutput, Ping{1}, true, "Close"); },
         ui::TooltipSide::Left},
        {"settings_icon_button", [] { return settings_icon_button(Icon::People, Ping{1}, false, "Close"); },
         ui::TooltipSide::Top},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builder);
        const ui::Element e = c.make();
        const ui::Tooltip& tip = tooltip_in(e);
        EXPECT_EQ(tip.side(), c.side);
        EXPECT_EQ(texts_in(tip.tip()), std::vector<std::string>{"Close"});
        EXPECT_EQ(tip.delay_value(), std::chrono::milliseconds(0));
    }
}

TEST(ButtonBuilders, TooltipShowsWhileThePointerRests) {
    Harness h({400, 300});
    h.view(ui::container(icon_button(Icon::Settings, Ping{1}, "Settings")).padding(100));
    const ui::Rectangle b = h.bounds({0});
    EXPECT_FLOAT_EQ(b.width, 38);
    EXPECT_FLOAT_EQ(b.height, 38);
    auto drawn_texts = [&] {
        RecordingRenderer r;
        h.draw(r);
        std::vector<std::string> out;
        for (const auto& t : r.texts) out.push_back(t.content);
        return out;
    };
    EXPECT_TRUE(drawn_texts().empty());
    h.move_to(b.center());
    h.redraw();
    EXPECT_EQ(drawn_texts(), std::vector<std::string>{"Settings"});
}

TEST(ButtonBuilders, VoiceToolbarButtonReportsHoverAndEmitsOnlyWhenEnabled) {
    struct Case {
        bool enabled;
        std::vector<int> presses;
    };
    for (const Case& c : {Case{true, {7}}, Case{false, {}}}) {
        SCOPED_TRACE(c.enabled ? "enabled" : "disabled");
        Harness h({400, 300});
        h.view(ui::container(voice_toolbar_button(Icon::MicrophoneOff, Ping{7}, c.enabled, false, "Unmute", 1, false,
                                                  hover_fn()))
                   .padding(50));
        const ui::Rectangle b = h.bounds({0});
        EXPECT_FLOAT_EQ(b.width, 40);
        h.move_to(b.center());
        h.press();
        h.release();
        h.move_to({5, 5});
        std::vector<int> presses;
        std::vector<std::optional<std::uint8_t>> hovers;
        for (const ui::Message& m : h.take_messages()) {
            if (const Ping* p = m.get<Ping>()) presses.push_back(p->n);
            if (const Hover* v = m.get<Hover>()) hovers.push_back(v->slot);
        }
        EXPECT_EQ(presses, c.presses);
        EXPECT_EQ(hovers, (std::vector<std::optional<std::uint8_t>>{1, std::nullopt}));
    }
}

TEST(ButtonBuilders, DisabledToolbarButtonShowsTheTrackedHover) {
    // Not hovered by the toolkit (disabled), but the application says the pointer is on it.
    const auto fill = first_fill(voice_toolbar_button(Icon::Headphones, Ping{1}, false, true, "Deafen", 1, true, hover_fn()));
    EXPECT_EQ(fill, ui::Background(theme_colour("voice.toolbar.hover")));
    const auto none = first_fill(voice_toolbar_button(Icon::Headphones, Ping{1}, false, true, "Deafen", 1, false, hover_fn()));
    EXPECT_NE(none, ui::Background(theme_colour("voice.toolbar.hover")));
}

TEST(ButtonBuilders, LinkTextUnderlinesTheSelectedTab) {
    struct Case {
        bool selected;
        const char* ink;
        ui::Color underline;
    };
    const Case cases[] = {{true, "link.ink", theme_colour("link.ink")}, {false, "text.ink", ui::Color::transparent()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected ? "selected" : "not selected");
        Harness h({400, 200});
        h.view(link_text("Memes", Ping{1}, 90, c.selected));
        // button > container > column > [label, underline]
        const ui::Rectangle line = h.bounds({0, 0, 1});
        EXPECT_FLOAT_EQ(line.width, 62);
        EXPECT_FLOAT_EQ(line.height, 2);
        EXPECT_FLOAT_EQ(h.bounds().width, 90);
        EXPECT_FLOAT_EQ(h.bounds().height, 42);
        RecordingRenderer r;
        h.draw(r);
        ASSERT_EQ(r.texts.size(), 1U);
        EXPECT_EQ(r.texts[0].color, theme_colour(c.ink));
        const ui::Element tab = link_text("Memes", Ping{1}, 90, c.selected);
        const ui::Container* underline =
            find_widget<ui::Container>(tab,
                                       [](const ui::Container& k) { return k.style_value().background.has_value(); });
        ASSERT_NE(underline, nullptr);
        EXPECT_EQ(underline->style_value().background, ui::Background(c.underline));
    }
}

TEST(ProblemStatus, FindsTheProblemWordsAnywhereAfterAsciiLowerCasing) {
    struct Case {
        const char* text;
        bool problem;
    };
    const Case cases[] = {
        {"Screen connection was not confirmed.", true},
        {"Upload FAILED", true},
        {"Connecting to voice\u2026", false},
        {"Sharing your screen", false},
        {"Terrors of the deep", true},  // no word boundaries
        {"Unavailable right now", true},
        {"Voice room cannot be joined", true},
        {"You are offline", true},
        {"Too many people", true},
        {"Authorization lost", true},
        {"FA\u0130LED", false},  // a dotted capital I is not folded
        {"", false},
        {"Connected \u00b7 microphone muted", false},
    };
    for (const Case& c : cases) EXPECT_EQ(status_is_problem(c.text), c.problem) << '"' << c.text << '"';
}

}  // namespace
}  // namespace yurn
