// The screen-share stage and the detached window: which form shows when, the picture's fit, the
// detach and sound controls by size, the sound control's three widths, the title, and the top
// bar's watch toggle.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "application/watch_commands.hpp"
#include "theme/screen_image.hpp"
#include "toolkit/image_slot.hpp"
#include "toolkit/slider.hpp"
#include "toolkit/text_engine.hpp"
#include "view_fixtures.hpp"
#include "views/screen_stage.hpp"

namespace yurn {
namespace {

using test::has_text;
using test::messages_emitted;
using test::tooltip_showing;

std::shared_ptr<const std::vector<std::uint8_t>> pixels_of(std::uint32_t width, std::uint32_t height, std::uint32_t word) {
    const std::vector<std::uint32_t> words(std::size_t{width} * height, word);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words.data());
    return std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + words.size() * 4);
}

std::shared_ptr<const ScreenFrame> frame_of(std::uint32_t width, std::uint32_t height, std::uint64_t sequence) {
    auto frame = std::make_shared<ScreenFrame>();
    frame->sequence = sequence;
    frame->width = width;
    frame->height = height;
    frame->pixels = pixels_of(width, height, screen_pixel(200, 200, 200));
    return frame;
}

Metadata announcing(std::string user_id, std::string name) {
    Metadata metadata;
    metadata.yurn_id = "y-1";
    metadata.status = "ready";
    Share share;
    share.share_id = "s-1";
    share.user_id = std::move(user_id);
    share.name = std::move(name);
    share.state = "active";
    share.track_id = "TR_S";
    metadata.share = share;
    return metadata;
}

// Ada watching Bob's share with a frame and its sound flowing.
AppState watching(float width = 1120, std::uint32_t fw = 1280, std::uint32_t fh = 720) {
    AppState state = test::signed_in_state(width);
    state.selected_yurn = "y-1";
    state.chat_room.screen = announcing("bob", "Bob");
    state.screen_status.active = true;
    state.screen_status.share_id = "s-1";
    state.screen_status.status = "Shared audio";
    state.screen_status.shared_audio = true;
    state.screen_status.latest_frame = frame_of(fw, fh, 1);
    state.shared_audio_muted = false;
    return state;
}

std::vector<const ui::Slider*> sliders(const ui::Element& root) {
    std::vector<const ui::Slider*> out;
    ui::walk(root, [&](const ui::Element& e) {
        if (const auto* s = ui::widget_as<ui::Slider>(e)) out.push_back(s);
    });
    return out;
}

const ui::AsyncImage* picture(const ui::Element& root) { return ui::testing::find_widget<ui::AsyncImage>(root, [](auto&) { return true; }); }

TEST(ScreenStage, ModeFollowsTheSessionTheAnnouncementTheWindowAndHiding) {
    struct Case {
        const char* name;
        std::function<void(AppState&)> change;
        StageMode mode;
    };
    const Case cases[] = {
        {"watching, wide", [](AppState&) {}, StageMode::Floating},
        {"watching, 999 wide", [](AppState& s) { s.main_window_size.width = 999; }, StageMode::Strip},
        {"hidden", [](AppState& s) { s.screen_hidden = true; }, StageMode::None},
        {"detached", [](AppState& s) { s.detached_screen_window = ui::WindowId(3); }, StageMode::None},
        {"announced, no session", [](AppState& s) { s.screen_status = ScreenStatus{}; }, StageMode::Floating},
        {"own share announced, no session",
         [](AppState& s) {
             s.screen_status = ScreenStatus{};
             s.chat_room.screen = announcing("me", "Ada");
         },
         StageMode::None},
        {"share not active yet",
         [](AppState& s) {
             s.screen_status = ScreenStatus{};
             s.chat_room.screen->share->state = "starting";
         },
         StageMode::None},
    };
    for (const Case& c : cases) {
        AppState state = watching();
        c.change(state);
        EXPECT_EQ(stage_mode(state), c.mode) << c.name;
    }
}

TEST(ScreenStage, FitsTheFrameAndOffersDetachAndSoundBySize) {
    struct Case {
        float width, height;
        float picture_w, picture_h;
        bool detach, sound;
    };
    const Case cases[] = {
        {962, 542, 960, 540, true, true},
        {962, 722, 960, 540, true, true},        // the height does not limit it
        {500, 100, 174.22223F, 98, true, false},  // the height does
        {55, 200, 53, 29.8125F, false, false},   // too small for either control
        {200, 117, 198, 111.375F, true, false},
    };
    for (const Case& c : cases) {
        const AppState state = watching();
        const ui::Element stage = screen_stage(state, 1.0F, c.width, c.height);
        const ui::AsyncImage* image = picture(stage);
        ASSERT_NE(image, nullptr);
        EXPECT_FLOAT_EQ(image->width().value(), c.picture_w) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(image->height().value(), c.picture_h) << c.width << "x" << c.height;
        EXPECT_EQ(!messages_emitted<msg::DetachScreen>(stage).empty(), c.detach) << c.width << "x" << c.height;
        EXPECT_EQ(!messages_emitted<msg::ToggleSharedAudio>(stage).empty(), c.sound) << c.width << "x" << c.height;
    }
}

TEST(ScreenStage, WithoutAFrameShowsTheStatusOrWatchScreen) {
    AppState state = watching();
    state.screen_status.latest_frame.reset();
    state.screen_status.status = "Preparing screen sharing\u2026";
    ui::Element waiting = screen_stage(state, 1.0F, 642, 362);
    EXPECT_TRUE(has_text(waiting, "Preparing screen sharing\u2026"));
    EXPECT_EQ(picture(waiting), nullptr);

    state.screen_status = ScreenStatus{};
    ui::Element offer = screen_stage(state, 1.0F, 642, 362);
    EXPECT_EQ(messages_emitted<msg::ShowScreen>(offer).size(), 1u);
    EXPECT_TRUE(has_text(offer, "Watch screen"));
}

TEST(ScreenStage, TheSoundControlHasThreeWidths) {
    struct Case {
        float width;
        bool text_button;
        std::optional<float> slider_width;
        bool percentage;
    };
    const Case cases[] = {
        {139.9F, false, std::nullopt, false},
        {140, false, 50, false},
        {239.9F, false, 50, false},
        {240, true, 60, true},
    };
    for (const Case& c : cases) {
        AppState state = watching();
        state.shared_audio_volume = 200;
        const ui::Element control = screen_audio_control(state, c.width);
        EXPECT_EQ(messages_emitted<msg::ToggleSharedAudio>(control).size(), 1u) << c.width;
        // The icon form names itself in its tooltip.
        EXPECT_EQ(tooltip_showing(control, "Mute audio") == nullptr, c.text_button) << c.width;
        EXPECT_EQ(has_text(control, "200%"), c.percentage) << c.width;
        const auto found = sliders(control);
        ASSERT_EQ(found.size(), c.slider_width ? 1u : 0u) << c.width;
        if (c.slider_width) {
            EXPECT_FLOAT_EQ(found[0]->width().value(), *c.slider_width);
        }
    }
    AppState muted = watching();
    muted.shared_audio_muted = true;
    EXPECT_TRUE(has_text(screen_audio_control(muted, 240), "Play audio"));
    // The own share never has it.
    AppState own = watching();
    own.screen_status.sharing = true;
    EXPECT_TRUE(messages_emitted<msg::ToggleSharedAudio>(screen_audio_control(own, 400)).empty());
}

TEST(ScreenStage, TheDetachedWindowHasTheTitleTheSoundAndReattach) {
    AppState state = watching();
    state.detached_screen_window = ui::WindowId(9);
    const ui::Element view = detached_screen_view(state);
    EXPECT_TRUE(has_text(view, "Bob\u2019s screen"));
    EXPECT_EQ(messages_emitted<msg::ReattachScreen>(view).size(), 1u);
    EXPECT_EQ(messages_emitted<msg::ToggleSharedAudio>(view).size(), 1u);
    EXPECT_EQ(sliders(view).size(), 1u);
    EXPECT_FALSE(has_text(view, "100%"));
    ASSERT_NE(picture(view), nullptr);
    EXPECT_TRUE(picture(view)->width().is_fill());
    // The main window's stage meanwhile shows nothing, and its own controls offer reattach.
    EXPECT_EQ(stage_mode(state), StageMode::None);
    EXPECT_EQ(messages_emitted<msg::ReattachScreen>(screen_stage(state, 1.0F, 642, 362)).size(), 1u);
}

TEST(ScreenStage, TitleNamesTheSharer) {
    AppState state = watching();
    EXPECT_EQ(screen_share_title(state), "Bob\u2019s screen");
    state.chat_room.screen->share.reset();
    EXPECT_EQ(screen_share_title(state), "Shared screen");
    state.screen_status.sharing = true;
    EXPECT_EQ(screen_share_title(state), "Your screen");
}

TEST(ScreenStage, WatchToggleOfTheTopBar) {
    AppState state = watching(800);
    auto wide = watch_toggle_control(state, false);
    ASSERT_TRUE(wide);
    EXPECT_EQ(messages_emitted<msg::HideScreen>(*wide).size(), 1u);
    EXPECT_TRUE(has_text(*wide, "Hide screen"));

    state.screen_hidden = true;
    state.screen_status = ScreenStatus{};
    auto narrow = watch_toggle_control(state, true);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(messages_emitted<msg::ShowScreen>(*narrow).size(), 1u);
    EXPECT_NE(tooltip_showing(*narrow, "Show screen"), nullptr);

    // The own share and no watchable share leave the control to the share button.
    state.screen_status.active = true;
    state.screen_status.sharing = true;
    EXPECT_FALSE(watch_toggle_control(state, false));
    state.screen_status = ScreenStatus{};
    state.chat_room.screen = announcing("me", "Ada");
    EXPECT_FALSE(watch_toggle_control(state, false));
}

// The picture widget keeps the loaded frame until the next one has loaded, and a new key starts
// empty.
TEST(ScreenImage, FitsCentredAndKeepsTheShownFrameWhileTheNextLoads) {
    const auto first = screen_picture_handle(ScreenPicture{1, frame_of(1920, 1080, 1)->pixels, 1920, 1080});
    ASSERT_TRUE(first);
    const auto frame = frame_of(640, 360, 2);
    const auto small = screen_picture_handle(ScreenPicture{2, frame->pixels, 640, 360});
    ASSERT_TRUE(small);
    // Built again for the same frame (another window, another rebuild), the handle is the same
    // picture, so the renderer does not load it twice.
    EXPECT_TRUE(*screen_picture_handle(ScreenPicture{2, frame->pixels, 640, 360}) == *small);
    EXPECT_FALSE(screen_picture_handle(ScreenPicture{3, frame->pixels, 641, 360}));

    ui::testing::Harness harness(ui::Size{960, 720});
    struct Case {
        ui::ImageHandle image;
        ui::Rectangle drawn;
    };
    const Case cases[] = {{*first, {0, 90, 960, 540}}, {*small, {0, 90, 960, 540}}};
    for (const Case& c : cases) {
        harness.view(screen_image(c.image, "s-1", ui::Length::fill(), ui::Length::fill(), 1.0F));
        ui::testing::RecordingRenderer renderer;
        harness.draw(renderer);
        ASSERT_FALSE(renderer.images.empty());
        EXPECT_EQ(renderer.images.back().bounds, c.drawn);
    }
}

// Painted, a frame shows in its own colours, and a frame of another size under the same key (a
// share turned to portrait) takes its place at its own fit.
TEST(ScreenImage, PaintsTheFrameInItsColoursAndFollowsASizeChange) {
    ui::TextEngine text;
    ui::testing::Harness harness(ui::Size{40, 40}, &text);
    const auto wide = screen_picture_handle(ScreenPicture{1, pixels_of(8, 4, screen_pixel(230, 40, 10)), 8, 4});
    const auto tall = screen_picture_handle(ScreenPicture{2, pixels_of(4, 8, screen_pixel(20, 60, 220)), 4, 8});
    ASSERT_TRUE(wide && tall);
    const std::array<std::uint8_t, 4> clear{0, 0, 0, 0};

    harness.view(screen_image(*wide, "s-1", ui::Length::fill(), ui::Length::fill(), 1.0F));
    const ui::RgbaImage first = harness.render(text);
    EXPECT_EQ(first.at(2, 20), (std::array<std::uint8_t, 4>{230, 40, 10, 255}));
    EXPECT_EQ(first.at(20, 5), clear);

    harness.view(screen_image(*tall, "s-1", ui::Length::fill(), ui::Length::fill(), 1.0F));
    const ui::RgbaImage second = harness.render(text);
    EXPECT_EQ(second.at(20, 2), (std::array<std::uint8_t, 4>{20, 60, 220, 255}));
    EXPECT_EQ(second.at(2, 20), clear);
}

}  // namespace
}  // namespace yurn
