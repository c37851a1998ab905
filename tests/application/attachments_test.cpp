#include "application/attachments.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "application/router.hpp"
#include "records/picker_preferences.hpp"
#include "shell/settings_file.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

MediaItem item(std::string slug, MediaKind kind = MediaKind::Gifs) {
    return MediaItem{slug, "T " + slug, kind, "https://static.klipy.com/" + slug + "-sm.gif",
                     "https://static.klipy.com/" + slug + "-md.gif"};
}

std::string repeat_for_test(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

std::vector<MediaItem> items(std::size_t n, std::size_t from = 0) {
    std::vector<MediaItem> out;
    for (std::size_t i = from; i < from + n; ++i) out.push_back(item("g" + std::to_string(i)));
    return out;
}

class AttachmentsTest : public ::testing::Test {
public:
    AttachmentsTest() {
        state.media_requests = std::move(requests.sender);
        state.media_events = std::move(events.receiver);
        state.media_data_dir = folder.path();
        state.settings.settings_path = folder.path() / "settings.json";
        state.settings.settings = default_settings();
        context.clock = &clock;
        state.user = User{"u-1", "Ann"};
        state.yurns = {Yurn{"y-1", "Friday people", true}};
        state.selected_yurn = "y-1";
        update(msg::WindowFocusChanged{true});  // settles the account's picker scope first
    }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }

    std::vector<MediaWorkerRequest> sent() {
        std::vector<MediaWorkerRequest> out;
        while (auto request = requests.receiver.try_recv()) out.push_back(std::move(*request.value));
        return out;
    }

    std::vector<media_worker_request::FetchPage> fetches() {
        std::vector<media_worker_request::FetchPage> out;
        for (MediaWorkerRequest& request : sent())
            if (auto* fetch = std::get_if<media_worker_request::FetchPage>(&request)) out.push_back(std::move(*fetch));
        return out;
    }

    // The picker open with a key and its first search settled.
    void open_with_key() {
        update(msg::CloseMediaPicker{});
        state.media_request_in_flight = false;
        state.klipy_key = "key";
        update(msg::OpenMediaPicker{});
        (void)sent();
    }

    void worker_answers(MediaWorkerEvent event) { ASSERT_TRUE(events.sender.send(std::move(event))); }

    void page_arrives(std::vector<MediaItem> list, bool has_next, std::optional<std::uint64_t> generation = {}) {
        worker_answers(media_worker_event::PageResult{MediaPage{std::move(list), has_next},
                                                      generation.value_or(state.media_search_generation)});
        apply_media_events(state, clock.now());
    }

    Preferences saved_preferences() const {
        return load_picker_preferences(folder.path(), picker_scope_key(state.service_origin, "u-1")).preferences;
    }

    test::TempDir folder;
    ChannelPair<MediaWorkerRequest> requests = make_channel<MediaWorkerRequest>(8);
    ChannelPair<MediaWorkerEvent> events = make_channel<MediaWorkerEvent>();
    ManualClock clock;
    UpdateContext context;
    AppState state;
};

TEST_F(AttachmentsTest, OpeningIsRefusedWithoutAUserAYurnOrDuringASend) {
    struct Case {
        const char* name;
        std::function<void(AppState&)> arrange;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"signed out", [](AppState& s) { s.user.reset(); }, false},
        {"no Yurn", [](AppState& s) { s.selected_yurn.reset(); }, false},
        {"an image being sent", [](AppState& s) { s.pasted_images.sending = true; }, false},
        {"ready", [](AppState&) {}, true},
    };
    for (const Case& c : cases) {
        AppState fresh;
        fresh.media_requests = state.media_requests;
        fresh.user = User{"u-1", "Ann"};
        fresh.selected_yurn = "y-1";
        fresh.settings_open = true;
        c.arrange(fresh);
        const std::uint64_t generation = fresh.media_search_generation;
        (void)update_attachments(fresh, msg::OpenMediaPicker{}, context);
        EXPECT_EQ(fresh.media_picker_open, c.opens) << c.name;
        EXPECT_EQ(fresh.settings_open, !c.opens) << c.name;
        EXPECT_EQ(fresh.media_search_generation, generation + (c.opens ? 1 : 0)) << c.name;
        const std::vector<MediaWorkerRequest> asked = sent();
        // Without a key the worker is asked for one.
        ASSERT_EQ(asked.size(), c.opens ? 1u : 0u) << c.name;
        if (c.opens) {
            EXPECT_TRUE(std::holds_alternative<media_worker_request::LoadKey>(asked.front()));
            EXPECT_EQ(fresh.media_search_due, clock.now() + 450ms);
        }
    }
}

TEST_F(AttachmentsTest, EveryChoiceRestartsTheSearch) {
    const std::string long_query = repeat_for_test("\u00e9", 130);
    struct Case {
        const char* name;
        AppMessage message;
        std::uint8_t tab;
        std::string query;
        MediaKind kind;
    };
    const std::vector<Case> cases = {
        {"kind", msg::MediaKindSelected{MediaKind::Memes}, 1, "cats", MediaKind::Memes},
        {"tab", msg::MediaTabSelected{2}, 2, "", MediaKind::Gifs},
        {"query", msg::MediaQueryChanged{"dogs"}, 0, "dogs", MediaKind::Gifs},
        {"long query keeps 120 characters", msg::MediaQueryChanged{long_query}, 0, repeat_for_test("\u00e9", 120),
         MediaKind::Gifs},
        {"submit", msg::MediaSearchSubmitted{}, 0, "cats", MediaKind::Gifs},
    };
    for (const Case& c : cases) {
        open_with_key();
        state.media_tab = 1;
        state.media_query = "cats";
        state.media_kind = MediaKind::Gifs;
        state.media_page = 3;
        state.media_results = items(5);
        state.media_preview_urls["picker-0"] = "https://static.klipy.com/g0-sm.gif";
        state.media_has_more = true;
        state.media_loading = true;
        state.media_message = "old";
        const std::uint64_t generation = state.media_search_generation;
        clock.advance(1s);
        update(c.message);
        EXPECT_EQ(state.media_tab, c.tab) << c.name;
        EXPECT_EQ(state.media_query, c.query) << c.name;
        EXPECT_EQ(state.media_kind, c.kind) << c.name;
        EXPECT_EQ(state.media_page, 1u) << c.name;
        EXPECT_EQ(state.media_search_generation, generation + 1) << c.name;
        EXPECT_TRUE(state.media_results.empty() && state.media_preview_urls.empty()) << c.name;
        EXPECT_FALSE(state.media_has_more || state.media_loading) << c.name;
        EXPECT_EQ(state.media_message, "") << c.name;
        EXPECT_EQ(state.media_search_due, clock.now() + 450ms) << c.name;
    }
}

TEST_F(AttachmentsTest, TypingSearchesOnceAfterTheLastLetter) {
    open_with_key();
    for (const char* text : {"c", "ca", "cat", "cats"}) {
        update(msg::MediaQueryChanged{text});
        clock.advance(300ms);
        (void)update(msg::PollTick{});
        EXPECT_TRUE(fetches().empty()) << text;
    }
    clock.advance(150ms);
    (void)update(msg::PollTick{});
    const std::vector<media_worker_request::FetchPage> sent_fetches = fetches();
    ASSERT_EQ(sent_fetches.size(), 1u);
    EXPECT_EQ(sent_fetches[0].query, "cats");
    EXPECT_EQ(sent_fetches[0].klipy_key, "key");
    EXPECT_EQ(sent_fetches[0].customer_id, state.customer_id);
    EXPECT_EQ(sent_fetches[0].search_generation, state.media_search_generation);
    EXPECT_TRUE(state.media_request_in_flight && state.media_loading);
    EXPECT_FALSE(state.media_search_due);
    // Nothing more while it is in flight.
    clock.advance(1s);
    (void)update(msg::PollTick{});
    EXPECT_TRUE(fetches().empty());
}

TEST_F(AttachmentsTest, LoadMoreOnlyWhenNothingElseIsUnderWay) {
    struct Case {
        const char* name;
        std::function<void(AppState&)> arrange;
        std::uint32_t page;
        bool due;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"next page", [](AppState&) {}, 2, true, ""},
        {"while loading", [](AppState& s) { s.media_loading = true; }, 1, false, ""},
        {"while in flight", [](AppState& s) { s.media_request_in_flight = true; }, 1, false, ""},
        {"while a search is due", [](AppState& s) { s.media_search_due = Instant{}; }, 1, true, ""},
        {"after the last page", [](AppState& s) { s.media_has_more = false; }, 1, false, ""},
        {"closed", [](AppState& s) { s.media_picker_open = false; }, 1, false, ""},
        {"at 120 results", [](AppState& s) { s.media_results = items(120); }, 1, false, std::string(refine_search_text)},
    };
    for (const Case& c : cases) {
        open_with_key();
        state.media_search_due.reset();
        state.media_results = items(24);
        state.media_has_more = true;
        c.arrange(state);
        update(msg::MediaLoadMore{});
        EXPECT_EQ(state.media_page, c.page) << c.name;
        EXPECT_EQ(state.media_search_due.has_value(), c.due) << c.name;
        EXPECT_EQ(state.media_message, c.message) << c.name;
    }
}

TEST_F(AttachmentsTest, PickingReplacesAPastedImageAndCloses) {
    open_with_key();
    page_arrives(items(3), false);
    state.pasted_images.attached = AttachedImage{};
    update(msg::MediaItemPicked{3});
    EXPECT_TRUE(state.media_picker_open);
    EXPECT_FALSE(state.media_selected);

    update(msg::MediaItemPicked{1});
    EXPECT_EQ(state.media_selected, item("g1"));
    EXPECT_FALSE(state.pasted_images.attached);
    EXPECT_FALSE(state.media_picker_open);
    EXPECT_TRUE(state.media_results.empty());
    EXPECT_FALSE(state.media_search_due);
    update(msg::MediaSelectionCleared{});
    EXPECT_FALSE(state.media_selected);
}

TEST_F(AttachmentsTest, FavouritesToggleAtTheFrontAndAreSaved) {
    const Reference picked{"g1", MediaKind::Gifs};
    const Reference same_slug_meme{"g1", MediaKind::Memes};
    std::vector<Reference> full;
    for (int i = 0; i < 48; ++i) full.push_back(Reference{"f" + std::to_string(i), MediaKind::Gifs});
    std::vector<Reference> full_after = full;
    full_after.insert(full_after.begin(), picked);
    full_after.pop_back();
    struct Case {
        const char* name;
        std::vector<Reference> before;
        std::vector<Reference> after;
    };
    const std::vector<Case> cases = {
        {"added", {same_slug_meme}, {picked, same_slug_meme}},
        {"removed with its duplicates", {Reference{"a"}, picked, Reference{"b"}, picked}, {Reference{"a"}, Reference{"b"}}},
        {"cut to 48", full, full_after},
    };
    for (const Case& c : cases) {
        state.media_selected = item("g1");
        state.media_favorites = c.before;
        update(msg::MediaFavoriteToggled{});
        EXPECT_EQ(state.media_favorites, c.after) << c.name;
        EXPECT_EQ(saved_preferences().favorites, c.after) << c.name;
    }
    // Twice is back where it started, and without a pick nothing changes.
    state.media_favorites = {Reference{"a"}};
    update(msg::MediaFavoriteToggled{});
    update(msg::MediaFavoriteToggled{});
    EXPECT_EQ(state.media_favorites, std::vector<Reference>{Reference{"a"}});
    state.media_selected.reset();
    update(msg::MediaFavoriteToggled{});
    EXPECT_EQ(state.media_favorites, std::vector<Reference>{Reference{"a"}});

    const bool animate = state.media_animate;
    update(msg::MediaAnimationToggled{});
    EXPECT_EQ(saved_preferences().animate, !animate);
}

TEST_F(AttachmentsTest, KeysAreCheckedBeforeTheWorkerSavesThem) {
    struct Case {
        std::string typed;
        std::optional<std::string> saved;  // none: refused
    };
    const std::vector<Case> cases = {
        {std::string(161, 'k'), std::nullopt},
        {"with space", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"a/../b", std::nullopt},
        {"  good-Key_1 \t", "good-Key_1"},
        {std::string(160, 'k'), std::string(160, 'k')},
    };
    for (const Case& c : cases) {
        state.media_message.clear();
        update(msg::MediaKeyInputChanged{c.typed});
        update(msg::MediaKeySubmitted{});
        EXPECT_EQ(state.media_key_input, "");
        const std::vector<MediaWorkerRequest> asked = sent();
        if (!c.saved) {
            EXPECT_EQ(state.media_message, "Enter a valid KLIPY app key.") << c.typed;
            EXPECT_TRUE(asked.empty()) << c.typed;
        } else {
            ASSERT_EQ(asked.size(), 1u) << c.typed;
            EXPECT_EQ(std::get<media_worker_request::SaveKey>(asked[0]).key, *c.saved);
            EXPECT_EQ(state.media_message, "");
        }
    }
    // A worker that cannot take it.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(state.media_requests.try_send(media_worker_request::LoadKey{}), TrySend::Sent);
    update(msg::MediaKeyInputChanged{"good"});
    update(msg::MediaKeySubmitted{});
    EXPECT_EQ(state.media_message, "Media worker is busy. Try again.");
}

TEST_F(AttachmentsTest, PreviewsAreAskedForOnlyWhenCurrentVisibleAndNew) {
    open_with_key();
    const std::uint64_t generation = state.media_preview_generation;
    const std::string a = "https://static.klipy.com/a.gif", b = "https://static.klipy.com/b.gif",
                      c = "https://static.klipy.com/c.gif";
    update(msg::MediaPreviewWanted{"picker-0", a, generation - 1, 1});                 // stale
    update(msg::MediaPreviewWanted{"picker-0", "https://evil.example/a.gif", generation, 1});  // not KLIPY's
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(state.media_preview_urls.empty());

    update(msg::MediaPreviewWanted{"picker-0", a, generation, 1});
    update(msg::MediaPreviewWanted{"chat-1-a", a, generation, 1});  // the same URL under another key
    update(msg::MediaPreviewWanted{"picker-1", b, generation, 1});
    update(msg::MediaPreviewWanted{"picker-2", c, generation, 1});  // two are already on their way
    std::vector<std::string> downloads;
    for (MediaWorkerRequest& request : sent()) downloads.push_back(std::get<media_worker_request::DownloadPreview>(request).media_url);
    EXPECT_EQ(downloads, (std::vector<std::string>{a, b}));
    EXPECT_EQ(state.media_preview_urls.size(), 4u);

    // The first answer arrives; the next tick asks for the waiting one.
    MediaPreview preview;
    preview.frames.resize(2);
    worker_answers(media_worker_event::PreviewResult{a, preview, generation});
    worker_answers(media_worker_event::PreviewResult{b, std::string("Preview could not be loaded."), generation + 7});
    (void)update(msg::PollTick{});
    EXPECT_TRUE(std::holds_alternative<MediaPreview>(state.media_previews.at(a)));
    EXPECT_FALSE(state.media_previews.contains(b));  // stale: it stays in flight
    downloads.clear();
    for (MediaWorkerRequest& request : sent()) downloads.push_back(std::get<media_worker_request::DownloadPreview>(request).media_url);
    EXPECT_EQ(downloads, std::vector<std::string>{c});

    update(msg::MediaPreviewWanted{"picker-2", c, generation, 0});
    EXPECT_FALSE(state.media_preview_urls.contains("picker-2"));
}

TEST_F(AttachmentsTest, KeyResults) {
    struct Case {
        const char* name;
        bool open;
        bool from_service;
        media_worker_event::KeyResult result;
        std::string key;
        std::string message;
        bool restarted;
        bool missing;
    };
    using Key = media_worker_event::KeyResult;
    const std::vector<Case> cases = {
        {"closed: stored only", false, false, Key{std::variant<std::string, std::string>(std::in_place_index<0>, "k1")}, "k1", "", false, false},
        {"open: restarts", true, false, Key{std::variant<std::string, std::string>(std::in_place_index<0>, "k1")}, "k1", "", true, false},
        {"open without a key", true, false, Key{std::variant<std::string, std::string>(std::in_place_index<0>, "")}, "", "", true, true},
        {"the service's key stays", true, true, Key{std::variant<std::string, std::string>(std::in_place_index<0>, "k1")}, "svc", "", false, false},
        {"an error", true, false, Key{std::variant<std::string, std::string>(std::in_place_index<1>, "Locked.")}, "svc", "Locked.", false, false},
    };
    for (const Case& c : cases) {
        open_with_key();
        if (!c.open) update(msg::CloseMediaPicker{});
        state.klipy_key = "svc";
        state.media_key_from_service = c.from_service;
        state.media_results = items(2);
        state.media_search_due.reset();
        worker_answers(c.result);
        clock.advance(1s);
        apply_media_events(state, clock.now());
        EXPECT_EQ(state.klipy_key, c.key) << c.name;
        EXPECT_EQ(state.media_message, c.message) << c.name;
        EXPECT_EQ(state.media_search_due == clock.now() + 450ms, c.restarted) << c.name;
        EXPECT_EQ(state.media_results.empty(), c.restarted) << c.name;
        EXPECT_EQ(state.media_key_missing, c.missing) << c.name;
    }
}

TEST_F(AttachmentsTest, PageResultsFillAppendAndStepBack) {
    open_with_key();
    // An older generation only ends the flight.
    state.media_request_in_flight = true;
    page_arrives(items(3), true, state.media_search_generation - 1);
    EXPECT_FALSE(state.media_request_in_flight);
    EXPECT_TRUE(state.media_results.empty());

    state.media_search_due.reset();  // as the first fetch went out
    page_arrives(items(3), true);
    EXPECT_EQ(state.media_results.size(), 3u);
    EXPECT_TRUE(state.media_has_more);
    // Page 2 repeats two of page 1 (same slug and kind) and a meme of the same slug.
    update(msg::MediaLoadMore{});
    std::vector<MediaItem> second = items(3, 1);
    second.push_back(item("g0", MediaKind::Memes));
    page_arrives(second, false);
    ASSERT_EQ(state.media_results.size(), 5u);
    EXPECT_EQ(state.media_results[3].slug, "g3");
    EXPECT_EQ(state.media_results[4].kind, MediaKind::Memes);
    EXPECT_FALSE(state.media_has_more);

    // A failed later page steps back and keeps "more"; a failed first page stays first.
    state.media_page = 3;
    worker_answers(media_worker_event::PageResult{std::string("KLIPY search failed. Try again."), state.media_search_generation});
    apply_media_events(state, clock.now());
    EXPECT_EQ(state.media_page, 2u);
    EXPECT_TRUE(state.media_has_more);
    EXPECT_EQ(state.media_message, "KLIPY search failed. Try again.");
    update(msg::MediaSearchSubmitted{});
    worker_answers(media_worker_event::PageResult{std::string("Could not reach KLIPY."), state.media_search_generation});
    apply_media_events(state, clock.now());
    EXPECT_EQ(state.media_page, 1u);
    EXPECT_FALSE(state.media_has_more);

    page_arrives({}, false);
    EXPECT_EQ(state.media_message, "No results yet. Try another search.");
}

TEST_F(AttachmentsTest, FavouritesArePagedByEight) {
    open_with_key();
    state.media_favorites.clear();
    for (int i = 0; i < 10; ++i) {
        state.media_favorites.push_back(Reference{"g" + std::to_string(i), MediaKind::Gifs});
        state.media_favorites.push_back(Reference{"m" + std::to_string(i), MediaKind::Memes});
    }
    update(msg::MediaTabSelected{favorites_tab});
    clock.advance(450ms);
    ASSERT_TRUE(send_due_media_fetch(state, clock.now()));
    std::vector<media_worker_request::FetchPage> asked = fetches();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].favorite_slugs, (std::vector<std::string>{"g0", "g1", "g2", "g3", "g4", "g5", "g6", "g7"}));
    page_arrives(items(8), false);
    EXPECT_TRUE(state.media_has_more);  // 8 of 10 shown, whatever the page said

    update(msg::MediaLoadMore{});
    ASSERT_TRUE(send_due_media_fetch(state, clock.now()));
    asked = fetches();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].favorite_slugs, (std::vector<std::string>{"g8", "g9"}));
    page_arrives(items(2, 8), true);
    EXPECT_FALSE(state.media_has_more);

    state.media_favorites = {Reference{"m1", MediaKind::Memes}};
    update(msg::MediaTabSelected{favorites_tab});
    clock.advance(450ms);
    EXPECT_FALSE(send_due_media_fetch(state, clock.now()));
    EXPECT_TRUE(fetches().empty());
    EXPECT_EQ(state.media_message, "No favorites here yet. Pick an item and save it from the composer.");
    EXPECT_FALSE(state.media_search_due);
}

TEST_F(AttachmentsTest, AFetchThatCannotBeSentIsTriedAgain) {
    open_with_key();
    requests.receiver.close();
    clock.advance(450ms);
    (void)update(msg::PollTick{});
    EXPECT_TRUE(state.media_search_due);
    EXPECT_FALSE(state.media_request_in_flight);
}

}  // namespace
}  // namespace yurn
