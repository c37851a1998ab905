// The pasted-images domain and the chat image cache, driven through app_update with the tasks it
// returns answered by hand: when a paste or import may start, what its answer attaches, and how
// the cache keeps downloads within their limits.

#include "application/pasted_images.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "application/router.hpp"
#include "application/service_events.hpp"
#include "shell/settings_file.hpp"
#include "support/temp_dir.hpp"
#include "support/test_images.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

template <class A>
const A* find_action(const ui::Task& task) {
    for (const auto& action : task.actions())
        if (const auto* found = std::get_if<A>(&action)) return found;
    return nullptr;
}

AttachedImage an_image(std::string id = "img-a") { return AttachedImage{PreparedImage{"png", 4, 3}, std::nullopt, std::move(id)}; }

ImageKey thumb(int i) { return ImageKey{"y-1", "img-" + std::to_string(i), false}; }
ImageKey full(int i) { return ImageKey{"y-1", "img-" + std::to_string(i), true}; }

// The state of a signed-in user with a selected Yurn, and the worker's command channel.
class Harness {
public:
    Harness() {
        state.api_commands = std::move(commands.sender);
        state.settings.settings_path = folder.path() / "settings.json";
        state.settings.settings = default_settings();
        state.settings.settings_writable = true;
        context.clock = &clock;
        state.user = User{"u-1", "Ann"};
        state.yurns = {Yurn{"y-1", "Friday people", true}, Yurn{"y-2", "Den", true}};
        state.selected_yurn = "y-1";
        update(msg::ChatScrolled{true});  // binds the image record to the account and Yurn
    }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }
    std::uint64_t generation() const { return state.pasted_images.image_generation; }
    // The newest notice's text, "" when none is shown.
    std::string notice() const { return state.notices.list.empty() ? std::string() : state.notices.list.back().text; }

    // The image loads asked of the worker since the last call.
    std::vector<ImageKey> asked() {
        std::vector<ImageKey> out;
        while (auto command = commands.receiver.try_recv()) {
            if (const auto* job = std::get_if<ImageJob>(&*command.value))
                if (const auto* load = std::get_if<ImageLoad>(&job->job)) out.push_back(load->key);
        }
        return out;
    }

    std::optional<ui::Task> answer(const ImageKey& key, bool ok = true, std::optional<std::uint64_t> gen = std::nullopt) {
        bool follow = false;
        const std::uint64_t g = gen.value_or(generation());
        ApiEvent event = ok ? ApiEvent{ImageJobResult{ImageLoaded{key, g, LoadedImage{png_, 8, 8}}}}
                            : ApiEvent{ImageJobResult{ImageLoadFailed{key, g, "The image could not be loaded."}}};
        return apply_api_event(state, std::move(event), follow, clock.now());
    }

    msg::PasteFinished finished(PasteOutcome outcome, bool from_preview = false) {
        return msg::PasteFinished{std::move(outcome), state.composer, generation(), state.context_menu_session,
                                  TextSelection{0, 0}, from_preview};
    }

    test::TempDir folder;
    ChannelPair<ApiCommand> commands = make_channel<ApiCommand>();
    ManualClock clock;
    UpdateContext context;
    AppState state;
    std::string png_ = test::pattern_file(8, 8);
};

class PastedImagesTest : public ::testing::Test, public Harness {};

TEST_F(PastedImagesTest, APasteStartsOnlyWhenNothingElseRuns) {
    struct Case {
        const char* name;
        std::function<void(AppState&)> arrange;
        bool starts;
    };
    const Case cases[] = {
        {"signed in with a Yurn", [](AppState&) {}, true},
        {"signed out", [](AppState& s) { s.user.reset(); }, false},
        {"no Yurn", [](AppState& s) { s.selected_yurn.reset(); }, false},
        {"preparing", [](AppState& s) { s.pasted_images.preparing = true; }, false},
        {"sending", [](AppState& s) { s.pasted_images.sending = true; }, false},
    };
    for (const Case& c : cases) {
        Harness fresh;
        c.arrange(fresh.state);
        const bool preparing_before = fresh.state.pasted_images.preparing;
        const ui::Task task = fresh.update(msg::PasteRequested{TextSelection{0, 0}});
        EXPECT_EQ(find_action<ui::Task::ReadClipboardPicture>(task) != nullptr, c.starts) << c.name;
        EXPECT_EQ(fresh.state.pasted_images.preparing, c.starts || preparing_before) << c.name;
        if (!c.starts) {
            EXPECT_TRUE(task.is_none()) << c.name << ": not even the text is pasted";
        }
    }
}

TEST_F(PastedImagesTest, APastedImageIsAttachedOnlyToTheUnchangedComposer) {
    state.composer = "caption";
    state.media_selected = MediaItem{};
    update(msg::PasteRequested{TextSelection{0, 0}});
    update(finished(an_image()));
    ASSERT_TRUE(state.pasted_images.attached);
    EXPECT_EQ(state.pasted_images.attached->id, "img-a");
    EXPECT_FALSE(state.media_selected) << "an attached image replaces a picked GIF";
    EXPECT_FALSE(state.pasted_images.preparing);

    // Typing while the clipboard image is prepared drops it, and a new paste may start.
    state.pasted_images.attached.reset();
    update(msg::PasteRequested{TextSelection{0, 0}});
    msg::PasteFinished late = finished(an_image("img-b"));
    update(msg::ComposerChanged{"caption!"});
    EXPECT_TRUE(update(std::move(late)).is_none());
    EXPECT_FALSE(state.pasted_images.attached);
    EXPECT_FALSE(find_action<ui::Task::ReadClipboardPicture>(update(msg::PasteRequested{TextSelection{0, 0}})) == nullptr);

    // An answer of an earlier generation changes nothing, not even the preparing flag.
    msg::PasteFinished stale = finished(an_image("img-c"));
    stale.generation = generation() - 1;
    update(std::move(stale));
    EXPECT_FALSE(state.pasted_images.attached);
    EXPECT_TRUE(state.pasted_images.preparing);
}

TEST_F(PastedImagesTest, WithoutAnImageThePasteFallsBackToTheClipboardText) {
    struct Case {
        const char* name;
        PasteOutcome outcome;
        std::optional<std::string> clipboard_text;
        std::string composer;
        std::string notice;
    };
    const Case cases[] = {
        // The middle two characters of a four-character text are selected.
        {"text", NoClipboardImage{}, std::string("x\ny\tz"), "axyzd", ""},
        {"failure with text", std::string("The image has more than 100,000,000 pixels."), std::string("t"), "atd", ""},
        {"failure without text", std::string("The image has more than 100,000,000 pixels."), std::nullopt, "abcd",
         "The image has more than 100,000,000 pixels."},
        {"nothing at all", NoClipboardImage{}, std::nullopt, "abcd", ""},
    };
    for (const Case& c : cases) {
        Harness fresh;
        fresh.state.composer = "abcd";
        fresh.update(msg::PasteRequested{TextSelection{1, 3}});
        msg::PasteFinished done = fresh.finished(c.outcome);
        done.selection = TextSelection{1, 3};
        const ui::Task read = fresh.update(std::move(done));
        const auto* request = find_action<ui::Task::ReadClipboardText>(read);
        ASSERT_NE(request, nullptr) << c.name;
        const ui::Task after = fresh.update(*request->answer(c.clipboard_text).get<AppMessage>());
        EXPECT_EQ(fresh.state.composer, c.composer) << c.name;
        EXPECT_EQ(fresh.notice(), c.notice) << c.name;
        if (c.clipboard_text) {
            const auto cursor = std::find_if(after.actions().begin(), after.actions().end(), [](const auto& a) {
                const auto* op = std::get_if<ui::Task::Operate>(&a);
                return op && op->name == "move_cursor" && op->target == "composer";
            });
            EXPECT_NE(cursor, after.actions().end()) << c.name;
        }
    }
}

TEST_F(PastedImagesTest, TheComposerMenuKeepsTheClipboardImageAsItsPreview) {
    state.composer = "draft";
    const ui::Task opened = update(msg::OpenComposerMenu{TextSelection{0, 0}});
    ASSERT_NE(find_action<ui::Task::ReadClipboardPicture>(opened), nullptr);
    update(finished(std::string("The image could not be read. The file may be damaged or incomplete."), true));
    EXPECT_FALSE(state.pasted_images.preview);
    EXPECT_EQ(notice(), "") << "a failed preview is not shown";

    update(msg::OpenComposerMenu{TextSelection{0, 0}});
    msg::PasteFinished offered = finished(an_image(), true);
    update(std::move(offered));
    EXPECT_TRUE(state.pasted_images.preview);

    // The answer of an earlier menu fills no preview.
    update(msg::CloseMenu{});
    update(msg::OpenComposerMenu{TextSelection{0, 0}});
    msg::PasteFinished earlier = finished(an_image(), true);
    earlier.context_menu_session -= 1;
    update(std::move(earlier));
    EXPECT_FALSE(state.pasted_images.preview);
}

TEST_F(PastedImagesTest, AFileDropStartsAnImportOnlyOnTheMainWindowWithNothingOpen) {
    struct Case {
        const char* name;
        std::function<void(AppState&)> arrange;
        bool imports;
    };
    const Case cases[] = {
        {"main window", [](AppState&) {}, true},
        {"another window", [](AppState& s) { s.main_window = ui::WindowId::unique(); }, false},
        {"signed out", [](AppState& s) { s.user.reset(); }, false},
        {"no Yurn", [](AppState& s) { s.selected_yurn.reset(); }, false},
        {"settings open", [](AppState& s) { s.settings_open = true; }, false},
        {"dialog open", [](AppState& s) { s.open_dialog = "members"; }, false},
        {"sending", [](AppState& s) { s.pasted_images.sending = true; }, false},
    };
    for (const Case& c : cases) {
        Harness fresh;
        const ui::WindowId window = fresh.state.main_window;
        c.arrange(fresh.state);
        const ui::Task task = fresh.update(msg::FileDropped{"/tmp/picture.png", window});
        EXPECT_EQ(find_action<ui::Task::Perform>(task) != nullptr, c.imports) << c.name;
        EXPECT_EQ(fresh.state.pasted_images.preparing, c.imports) << c.name;
        EXPECT_EQ(fresh.notice(), "") << c.name;
    }

    // A second drop while the first is imported is told, and the first goes on.
    update(msg::FileDropped{"/tmp/a.png", state.main_window});
    EXPECT_TRUE(find_action<ui::Task::Perform>(update(msg::FileDropped{"/tmp/b.png", state.main_window})) == nullptr);
    EXPECT_EQ(notice(), kImageAlreadyPreparingText);
    EXPECT_TRUE(state.pasted_images.preparing);
}

TEST_F(PastedImagesTest, AnImportedImageIsAttachedUnlessTheYurnChangedMeanwhile) {
    update(msg::FileDropped{"/tmp/a.png", state.main_window});
    const ui::Task focus = update(msg::ImageImported{an_image(), generation()});
    EXPECT_TRUE(state.pasted_images.attached);
    EXPECT_NE(find_action<ui::Task::Operate>(focus), nullptr);

    update(msg::FileDropped{"/tmp/b.png", state.main_window});
    update(msg::ImageImported{std::string("The image file is larger than 20 MiB."), generation()});
    EXPECT_EQ(notice(), "The image file is larger than 20 MiB.");
    EXPECT_EQ(state.pasted_images.attached->id, "img-a") << "a failed import keeps the earlier attachment";

    update(msg::FileDropped{"/tmp/c.png", state.main_window});
    const std::uint64_t started = generation();
    state.selected_yurn = "y-2";
    update(msg::ChatScrolled{true});
    update(msg::ImageImported{an_image("img-c"), started});
    EXPECT_FALSE(state.pasted_images.attached) << "nothing attaches to the new Yurn's composer";
    EXPECT_FALSE(state.pasted_images.preparing);
}

TEST_F(PastedImagesTest, RemovingTheImageWaitsWhileItIsSent) {
    state.pasted_images.attached = an_image();
    state.pasted_images.sending = true;
    update(msg::RemoveAttachedImage{});
    EXPECT_TRUE(state.pasted_images.attached);
    state.pasted_images.sending = false;
    update(msg::RemoveAttachedImage{});
    EXPECT_FALSE(state.pasted_images.attached);
}

TEST_F(PastedImagesTest, ScrollingPastTwoHundredImagesKeepsTheCacheWithinItsLimits) {
    std::size_t most_in_flight = 0;
    // Ten thumbnails on screen at a time, scrolled one message at a time; each asked image arrives
    // one tick later.
    std::vector<ImageKey> arriving;
    for (int top = 0; top < 200; ++top) {
        update(msg::ThumbnailShown{thumb(std::min(top + 9, 199)), generation()});
        if (top > 0) update(msg::ImageHidden{thumb(top - 1), generation()});
        most_in_flight = std::max(most_in_flight, state.pasted_images.in_flight.size());
        for (const ImageKey& key : arriving) answer(key);
        arriving = asked();
    }
    EXPECT_LE(most_in_flight, kImagesInFlightLimit);
    for (const ImageKey& key : arriving) answer(key);
    (void)asked();

    const auto& cache = state.pasted_images.cache;
    EXPECT_LE(cache.size(), kThumbnailsKept);
    for (const ImageKey& key : state.pasted_images.visible) EXPECT_TRUE(cache.contains(key)) << key.image_id;
    EXPECT_TRUE(cache.contains(thumb(199)));
}

TEST_F(PastedImagesTest, AThumbnailSeenAgainComesFromTheCacheAsTheMostRecent) {
    for (int i = 0; i < 3; ++i) update(msg::ThumbnailShown{thumb(i), generation()});
    for (const ImageKey& key : asked()) answer(key);
    update(msg::ImageHidden{thumb(0), generation()});
    update(msg::ThumbnailShown{thumb(0), generation()});
    EXPECT_TRUE(asked().empty());
    EXPECT_EQ(state.pasted_images.recent.back(), thumb(0));

    // Shown for a full-size key or for another Yurn: nothing changes.
    const auto visible = state.pasted_images.visible;
    update(msg::ThumbnailShown{full(5), generation()});
    update(msg::ThumbnailShown{ImageKey{"y-2", "img-5", false}, generation()});
    EXPECT_EQ(state.pasted_images.visible, visible);
    EXPECT_TRUE(asked().empty());
}

TEST_F(PastedImagesTest, TheViewerKeepsOneFullImageAndRetriesAFailure) {
    update(msg::OpenImage{thumb(1)});
    EXPECT_EQ(asked(), std::vector<ImageKey>{full(1)});
    answer(full(1), false);
    EXPECT_TRUE(state.pasted_images.cache.at(full(1)).failure);
    update(msg::CloseImage{});
    update(msg::OpenImage{thumb(1)});
    EXPECT_EQ(asked(), std::vector<ImageKey>{full(1)}) << "opening a failed image asks for it again";
    answer(full(1));

    update(msg::OpenImage{thumb(2)});
    EXPECT_EQ(asked(), std::vector<ImageKey>{full(2)});
    answer(full(2));
    EXPECT_FALSE(state.pasted_images.cache.contains(full(1)));
    EXPECT_TRUE(state.pasted_images.cache.contains(full(2)));
    update(msg::OpenImage{thumb(3)});
    (void)asked();
    answer(full(2));  // late, for the image shown before
    answer(full(1));
    EXPECT_FALSE(state.pasted_images.cache.contains(full(1)));
    // Of another Yurn: not opened.
    update(msg::OpenImage{ImageKey{"y-2", "img-9", false}});
    EXPECT_EQ(state.pasted_images.viewer, full(3));
}

TEST_F(PastedImagesTest, CopyingDownloadsTheFullImageFirstAndOnlyOnce) {
    update(msg::OpenImage{thumb(1)});
    answer(full(1));
    (void)asked();
    // Shown in the viewer: copied at once.
    EXPECT_NE(find_action<ui::Task::PerformThen>(update(msg::CopyImage{thumb(1)})), nullptr);

    EXPECT_TRUE(update(msg::CopyImage{thumb(2)}).is_none());
    EXPECT_EQ(asked(), std::vector<ImageKey>{full(2)});
    EXPECT_TRUE(update(msg::CopyImage{thumb(3)}).is_none()) << "a second copy while the first waits does nothing";
    EXPECT_TRUE(asked().empty());
    const auto copy = answer(full(2));
    ASSERT_TRUE(copy);
    EXPECT_NE(find_action<ui::Task::PerformThen>(*copy), nullptr);
    EXPECT_FALSE(state.pasted_images.pending_copy);

    update(msg::CopyImage{thumb(4)});
    (void)asked();
    EXPECT_FALSE(answer(full(4), false));
    EXPECT_EQ(state.pending_notice, "The image could not be loaded.");  // the poll tick posts it
}

TEST_F(PastedImagesTest, SwitchingYurnDropsTheAnswersOfTheDownloadsInFlight) {
    for (int i = 0; i < 4; ++i) update(msg::ThumbnailShown{thumb(i), generation()});
    const std::vector<ImageKey> flying = asked();
    ASSERT_EQ(flying.size(), 4u);
    const std::uint64_t before = generation();
    state.selected_yurn = "y-2";
    update(msg::ChatScrolled{true});
    for (const ImageKey& key : flying) answer(key, true, before);
    EXPECT_TRUE(state.pasted_images.cache.empty());
    EXPECT_TRUE(state.pasted_images.in_flight.empty());
}

}  // namespace
}  // namespace yurn
