#include "views/media_picker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/scrollable.hpp"
#include "toolkit/text_input.hpp"
#include "toolkit/visibility_sensor.hpp"
#include "view_fixtures.hpp"
#include "views/composer.hpp"

namespace yurn {
namespace {

AppState picker_with(std::size_t results) {
    AppState state = test::signed_in_state();
    state.selected_yurn = "y-1";
    state.media_picker_open = true;
    state.klipy_key = "key";
    for (std::size_t i = 0; i < results; ++i) {
        const std::string slug = "g" + std::to_string(i);
        state.media_results.push_back(MediaItem{slug, "Title " + slug, MediaKind::Gifs,
                                                "https://static.klipy.com/" + slug + "-sm.gif",
                                                "https://static.klipy.com/" + slug + "-md.gif"});
    }
    return state;
}

// The keys of the previews, in tree order.
std::vector<std::string> preview_keys(const ui::Element& root) {
    std::vector<std::string> keys;
    ui::walk(root, [&](const ui::Element& e) {
        const auto* sensor = ui::widget_as<ui::VisibilitySensor>(e);
        if (sensor == nullptr || !sensor->show_message()) return;
        if (const auto* wanted = sensor->show_message()->get<AppMessage>()->get_if<msg::MediaPreviewWanted>()) {
            keys.push_back(wanted->key);
        }
    });
    return keys;
}

TEST(MediaPicker, ResultsFillRowsOfThreeWithKeyedPreviewsAndPicks) {
    const AppState state = picker_with(7);
    const ui::Element panel = media_picker(state);
    EXPECT_EQ(preview_keys(panel), (std::vector<std::string>{"picker-0", "picker-1", "picker-2", "picker-3", "picker-4",
                                                             "picker-5", "picker-6"}));
    std::vector<std::uint64_t> picks;
    for (const msg::MediaItemPicked& m : test::messages_emitted<msg::MediaItemPicked>(panel)) picks.push_back(m.index);
    EXPECT_EQ(picks, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}));
    // Rows of 3, 3 and 1.
    std::vector<std::size_t> rows;
    ui::walk(panel, [&](const ui::Element& e) {
        if (ui::widget_as<ui::Row>(e) == nullptr) return;
        const std::size_t tiles = test::buttons_emitting<msg::MediaItemPicked>(e).size();
        if (tiles > 0) rows.push_back(tiles);
    });
    EXPECT_EQ(rows, (std::vector<std::size_t>{3, 3, 1}));
    EXPECT_TRUE(test::has_text(panel, "Title g6"));
    EXPECT_EQ(test::press(panel, "Search")->get_if<msg::MediaSearchSubmitted>() != nullptr, true);
}

TEST(MediaPicker, WithoutAKeyThereIsNoSearchFieldAndNoGrid) {
    AppState state = picker_with(3);
    state.klipy_key.clear();
    state.media_message = "GIF search is not available right now. Close and reopen to retry.";
    const ui::Element panel = media_picker(state);
    EXPECT_EQ(ui::testing::find_widget<ui::TextInput>(panel, [](const ui::TextInput&) { return true; }), nullptr);
    EXPECT_TRUE(preview_keys(panel).empty());
    for (const char* label : {"GIFs", "Memes", "Trending", "Recent", "Favorites", "Pause animation"}) {
        EXPECT_NE(test::button_labelled(panel, label), nullptr) << label;
    }
    EXPECT_TRUE(test::has_text(panel, state.media_message));
    EXPECT_TRUE(test::has_text(panel, "Powered by KLIPY"));
}

TEST(MediaPicker, ControlsSayWhatTheyDo) {
    AppState state = picker_with(0);
    state.media_message = "old text";
    state.media_loading = true;
    state.media_animate = false;
    const ui::Element panel = media_picker(state);
    // While a page is on its way the line says so, whatever the message holds.
    EXPECT_TRUE(test::has_text(panel, "Searching KLIPY\u2026"));
    EXPECT_FALSE(test::has_text(panel, "old text"));
    EXPECT_TRUE(test::press(panel, "Enable animation")->is<msg::MediaAnimationToggled>());
    EXPECT_EQ(test::press(panel, "Memes")->get_if<msg::MediaKindSelected>()->kind, MediaKind::Memes);
    EXPECT_EQ(test::press(panel, "Favorites")->get_if<msg::MediaTabSelected>()->tab, 2);
    EXPECT_NE(test::tooltip_showing(panel, "Close media picker"), nullptr);
    const auto* field = ui::testing::find_widget<ui::TextInput>(panel, [](const ui::TextInput&) { return true; });
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholder(), "Search KLIPY");
}

TEST(MediaPicker, ScrollingPast85PercentAsksForMore) {
    struct Case {
        float offset;
        float range;
        bool more;
    };
    for (const Case& c : {Case{85, 100, true}, Case{84.9F, 100, false}, Case{500, 100, true}, Case{-5, 100, false},
                          Case{0, 0, false}, Case{10, -3, false}}) {
        EXPECT_EQ(results_near_end(c.offset, c.range), c.more) << c.offset << " of " << c.range;
    }
}

TEST(ComposerMedia, LulzOpensThePickerAndTheChipTogglesFavourites) {
    AppState state = picker_with(1);
    state.media_picker_open = false;
    EXPECT_TRUE(test::press(composer_view(state), "Lulz")->is<msg::OpenMediaPicker>());
    EXPECT_TRUE(test::press(composer_view(state), "Share song")->is<msg::ShareSong>());
    state.spotify_busy = true;
    EXPECT_EQ(test::press(composer_view(state), "Spotify\u2026"), std::nullopt);
    state.spotify_busy = false;
    EXPECT_EQ(selected_media_chip(state), std::nullopt);

    state.media_selected = state.media_results[0];
    // The same slug of the other kind is another item.
    state.media_favorites = {Reference{"g0", MediaKind::Memes}};
    ui::Element composer = composer_view(state);
    EXPECT_TRUE(test::press(composer, "Favorite")->is<msg::MediaFavoriteToggled>());
    EXPECT_TRUE(test::press(composer, "Remove")->is<msg::MediaSelectionCleared>());
    EXPECT_EQ(preview_keys(composer), std::vector<std::string>{"composer-media"});
    state.media_favorites.push_back(Reference{"g0", MediaKind::Gifs});
    EXPECT_NE(test::button_labelled(composer_view(state), "Unfavorite"), nullptr);
}

}  // namespace
}  // namespace yurn
