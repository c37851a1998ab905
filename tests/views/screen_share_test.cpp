// The Share screen dialog as data: its lines in each state, its four choice lists (options, the
// selection shown, the message a pick sends) and the start button.

#include "views/dialogs/screen_share.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/yurns_domain.hpp"
#include "theme/styles.hpp"
#include "toolkit/testing.hpp"
#include "view_fixtures.hpp"
#include "views/dialogs/dialog_host.hpp"

namespace yurn {
namespace {

using test::has_text;
using test::press;

const std::string kIntro = "Choose a screen or window to share with this Yurn.";
const std::string kNoAppAudio = "No application audio found. Video-only sharing is available.";

AppState share_state() {
    AppState state = test::signed_in_state();
    state.yurns = {test::make_yurn("y-1", "Friday people")};
    state.selected_yurn = "y-1";
    state.open_dialog = std::string(share_screen_dialog);
    state.screen_status.status = "Choose what to share.";
    state.screen_status.sources = {{"screen", 81, "Screen \u00B7 Main"}, {"window", 4194313, "Window \u00B7 Editor"}};
    state.screen_status.audio_applications = {{310, "player"}, {402, "radio"}};
    return state;
}

std::vector<const ui::PickList*> lists_in(const ui::Element& root) {
    std::vector<const ui::PickList*> found;
    ui::walk(root, [&](const ui::Element& e) {
        if (const auto* list = ui::widget_as<ui::PickList>(e)) found.push_back(list);
    });
    return found;
}

// What picking entry `index` of the list sends, through the list's own menu.
std::optional<AppMessage> pick(ui::PickList list, std::size_t index) {
    ui::testing::Harness h{{400, 600}};
    h.view(ui::Element(std::move(list)));
    h.click({20, 10});
    // Rows of size 16 at line height 1.3 with 5 above and below; the menu opens below the field.
    constexpr float row = 16 * 1.3F + 10;
    h.click({20, row + 1 + row * (static_cast<float>(index) + 0.5F)});
    const auto messages = h.take_messages_of<AppMessage>();
    if (messages.size() != 1) return std::nullopt;
    return messages.front();
}

TEST(ScreenShareDialog, WhileListingShowsThreeLinesAndNothingToPress) {
    AppState state = share_state();
    state.screen_status.finding_sources = true;
    state.screen_status.status = "Finding screens and windows\u2026";
    const ui::Element content = ui::column(screen_share_content(state));
    EXPECT_EQ(ui::testing::texts_in(content),
              (std::vector<std::string>{kIntro, "Your microphone and voice settings stay as they are.",
                                        "Finding screens and windows\u2026"}));
    EXPECT_EQ(test::button_count(content), 0u);
    EXPECT_TRUE(lists_in(content).empty());
}

TEST(ScreenShareDialog, ListsEveryChoiceAndStartsOnlyWithASource) {
    AppState state = share_state();
    const ui::Element content = ui::column(screen_share_content(state));
    const std::vector<std::string> texts = ui::testing::texts_in(content);
    const std::vector<std::string> lines = {kIntro, "Choose what to share.", "Encoder", "Sharing style", "Audio source",
                                            "Start sharing"};
    std::size_t at = 0;
    for (const std::string& text : texts) {
        if (at < lines.size() && text == lines[at]) ++at;
    }
    EXPECT_EQ(at, lines.size()) << "lines out of order";
    EXPECT_FALSE(has_text(content, kNoAppAudio));
    EXPECT_EQ(lists_in(content).size(), 4u);
    EXPECT_FALSE(press(content, "Start sharing"));  // no source chosen yet

    state.share_source = state.screen_status.sources[1];
    const ui::Element ready = ui::column(screen_share_content(state));
    const auto start = press(ready, "Start sharing");
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->is<msg::StartShare>());
}

TEST(ScreenShareDialog, SaysWhenNoApplicationPlaysSound) {
    AppState state = share_state();
    state.screen_status.audio_applications.clear();
    const ui::Element content = ui::column(screen_share_content(state));
    EXPECT_TRUE(has_text(content, kNoAppAudio));
    EXPECT_EQ(lists_in(content).at(2)->labels(), (std::vector<std::string>{"No audio"}));
    EXPECT_EQ(lists_in(content).at(2)->selected(), std::optional<std::size_t>(0));
}

TEST(ScreenShareDialog, TheSourcePartTakesTheSystemPickerFormForOneSystemSourceOnly) {
    struct Case {
        std::vector<CaptureSource> sources;
        bool system_form;
    } cases[] = {
        {{{"system", 0, "System picker"}}, true},
        {{{"screen", 81, "Screen \u00B7 Main"}}, false},
        {{{"system", 0, "System picker"}, {"screen", 81, "Screen \u00B7 Main"}}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        AppState state = share_state();
        state.screen_status.sources = c.sources;
        const ui::Element content = ui::column(screen_share_content(state));
        SCOPED_TRACE(c.sources.size());
        EXPECT_EQ(has_text(content, "Your system picker will open after the server approves sharing. Choose a monitor "
                                    "or window there."),
                  c.system_form);
        EXPECT_EQ(test::button_labelled(content, "Start sharing") != nullptr, !c.system_form);
        EXPECT_EQ(lists_in(content).size(), c.system_form ? 3u : 4u);
        if (c.system_form) {
            const auto choose = press(content, "Choose screen or window\u2026");
            ASSERT_TRUE(choose);
            ASSERT_TRUE(choose->is<msg::ShareSourceChosen>());
            EXPECT_EQ(choose->get_if<msg::ShareSourceChosen>()->source, c.sources.front());
        }
    }
}

TEST(ScreenShareChoiceLists, ShowTheirOptionsAndTheChoice) {
    EXPECT_EQ(screen_encoder_list(ScreenCodec::Vp8).labels(), (std::vector<std::string>{"VP8", "H.264"}));
    EXPECT_EQ(screen_encoder_list(ScreenCodec::H264).selected(), std::optional<std::size_t>(1));
    EXPECT_EQ(sharing_style_list(ScreenContentHint::GamesAndVideo).labels(),
              (std::vector<std::string>{"Games & video", "Text & documents"}));
    EXPECT_EQ(sharing_style_list(ScreenContentHint::TextAndDocuments).selected(), std::optional<std::size_t>(1));

    const std::vector<AudioApplication> apps = {{310, "player"}, {402, "radio"}};
    EXPECT_EQ(share_audio_list(apps, std::nullopt).labels(), (std::vector<std::string>{"No audio", "player", "radio"}));
    EXPECT_EQ(share_audio_list(apps, std::nullopt).selected(), std::optional<std::size_t>(0));
    EXPECT_EQ(share_audio_list(apps, AudioApplication{402, "radio"}).selected(), std::optional<std::size_t>(2));

    const std::vector<CaptureSource> sources = {{"screen", 81, "Screen \u00B7 Main"}, {"window", 9, "Window \u00B7 2"}};
    EXPECT_EQ(capture_source_list(sources, std::nullopt).labels(),
              (std::vector<std::string>{"Screen \u00B7 Main", "Window \u00B7 2"}));
    EXPECT_EQ(capture_source_list(sources, std::nullopt).selected(), std::nullopt);
    EXPECT_EQ(capture_source_list(sources, sources[1]).selected(), std::optional<std::size_t>(1));
}

TEST(ScreenShareChoiceLists, APickSendsItsValue) {
    const std::vector<AudioApplication> apps = {{310, "player"}, {402, "radio"}};
    const std::vector<CaptureSource> sources = {{"screen", 81, "Screen \u00B7 Main"}, {"window", 9, "Window \u00B7 2"}};

    const auto codec = pick(screen_encoder_list(ScreenCodec::Vp8), 1);
    ASSERT_TRUE(codec && codec->is<msg::ShareEncoderChosen>());
    EXPECT_EQ(codec->get_if<msg::ShareEncoderChosen>()->codec, ScreenCodec::H264);

    const auto style = pick(sharing_style_list(ScreenContentHint::GamesAndVideo), 1);
    ASSERT_TRUE(style && style->is<msg::ShareStyleChosen>());
    EXPECT_EQ(style->get_if<msg::ShareStyleChosen>()->hint, ScreenContentHint::TextAndDocuments);

    const auto app = pick(share_audio_list(apps, std::nullopt), 2);
    ASSERT_TRUE(app && app->is<msg::ShareAudioChosen>());
    EXPECT_EQ(app->get_if<msg::ShareAudioChosen>()->application, apps[1]);
    const auto none = pick(share_audio_list(apps, apps[1]), 0);
    ASSERT_TRUE(none && none->is<msg::ShareAudioChosen>());
    EXPECT_EQ(none->get_if<msg::ShareAudioChosen>()->application, std::nullopt);

    const auto source = pick(capture_source_list(sources, std::nullopt), 1);
    ASSERT_TRUE(source && source->is<msg::ShareSourceChosen>());
    EXPECT_EQ(source->get_if<msg::ShareSourceChosen>()->source, sources[1]);
}

TEST(ScreenShareChoiceLists, AnEmptySourceListShowsItsPlaceholderMuted) {
    ui::testing::Harness h{{400, 200}};
    h.view(ui::Element(capture_source_list({}, std::nullopt)));
    ui::testing::RecordingRenderer renderer;
    h.draw(renderer);
    ASSERT_EQ(renderer.texts.size(), 1u);
    EXPECT_EQ(renderer.texts[0].content, "Choose screen or window\u2026");
    EXPECT_EQ(renderer.texts[0].color, pick_list_style(ui::PickListStatus::Active).placeholder_color);
}

TEST(ScreenShareDialog, TheHostDrawsItInItsCard) {
    const AppState state = share_state();
    const ui::Element view = dialogs_view(state, ui::column({}));
    EXPECT_TRUE(has_text(view, "Share screen"));
    EXPECT_TRUE(has_text(view, kIntro));
    EXPECT_EQ(lists_in(view).size(), 4u);
}

}  // namespace
}  // namespace yurn
