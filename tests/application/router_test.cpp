#include "application/router.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "application/domains.hpp"
#include "records/picker_preferences.hpp"
#include "support/temp_dir.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

template <class A>
const A* action_at(const ui::Task& task, std::size_t index) {
    if (task.actions().size() <= index) return nullptr;
    return std::get_if<A>(&task.actions()[index]);
}

template <class A>
const A* only_action(const ui::Task& task) {
    return task.actions().size() == 1 ? action_at<A>(task, 0) : nullptr;
}

class RouterTest : public ::testing::Test {
protected:
    RouterTest() {
        state.main_window = ui::WindowId(1);
        state.api_commands = std::move(channel.sender);
        context.clock = &clock;
        context.write_error = [this](std::string_view text) { errors += text; };
    }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }

    int activity_marks() {
        int marks = 0;
        while (auto command = channel.receiver.try_recv()) {
            if (!command.has_value()) break;
            if (std::holds_alternative<ReportActivity>(*command.value)) ++marks;
        }
        return marks;
    }

    ChannelPair<ApiCommand> channel = make_channel<ApiCommand>();
    AppState state;
    ManualClock clock;
    std::string errors;
    UpdateContext context;
};

TEST_F(RouterTest, PollTickAndCloseForwardQueuedMediaRequests) {
    auto voice = make_channel<MediaRequest>();
    state.voice_media_queue = std::move(voice.receiver);
    auto queued = [&](std::uint64_t id) {
        MediaRequest request;
        request.id = id;
        ASSERT_TRUE(voice.sender.send(request));
    };
    auto forwarded = [&]() {
        std::vector<std::uint64_t> ids;
        while (auto command = channel.receiver.try_recv())
            if (const auto* media = std::get_if<Media>(&*command.value)) ids.push_back(media->reply_id);
        return ids;
    };

    queued(5);
    update(msg::PollTick{});
    EXPECT_EQ(forwarded(), std::vector<std::uint64_t>{5});

    // A leave queued just before the close still goes out when the close begins.
    queued(6);
    update(msg::WindowCloseRequested{state.main_window});
    EXPECT_EQ(forwarded(), std::vector<std::uint64_t>{6});

    // And so do the requests the sessions queue while they stop.
    queued(7);
    update(msg::PollTick{});
    EXPECT_EQ(forwarded(), std::vector<std::uint64_t>{7});
}

TEST_F(RouterTest, ActivityMarkIsSentAtMostOncePerSecond) {
    state.activity_refreshed_at = clock.now();
    clock.advance(1s);
    update(msg::UserActivity{});
    EXPECT_EQ(activity_marks(), 1);
    clock.advance(900ms);
    update(msg::UserActivity{});
    EXPECT_EQ(activity_marks(), 0);
    clock.advance(200ms);  // 1.1 s after the first
    update(msg::UserActivity{});
    EXPECT_EQ(activity_marks(), 1);
}

TEST_F(RouterTest, ActivityMarkIsDroppedWhenTheWorkerIsGone) {
    state.api_commands = detached_sender<ApiCommand>();
    clock.advance(5s);
    EXPECT_TRUE(update(msg::UserActivity{}).is_none());
    EXPECT_EQ(state.activity_refreshed_at, clock.now());
}

struct ActivityCase {
    const char* name;
    AppMessage message;
    bool counts;
};

class ActivityKindTest : public RouterTest, public ::testing::WithParamInterface<ActivityCase> {};

TEST_P(ActivityKindTest, OnlyInputAndFocusGainedCountAsActivity) {
    clock.advance(5s);
    update(GetParam().message);
    EXPECT_EQ(activity_marks(), GetParam().counts ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ActivityKindTest,
    ::testing::Values(ActivityCase{"user_activity", msg::UserActivity{}, true},
                      ActivityCase{"pointer_moved", msg::PointerMoved{ui::WindowId(1), {3, 4}}, true},
                      ActivityCase{"key_pressed", msg::KeyPressed{}, true},
                      ActivityCase{"focus_gained", msg::WindowFocusChanged{true}, true},
                      ActivityCase{"focus_lost", msg::WindowFocusChanged{false}, false},
                      ActivityCase{"composer_changed", msg::ComposerChanged{}, false}),
    [](const ::testing::TestParamInfo<ActivityCase>& info) { return std::string(info.param.name); });

TEST_F(RouterTest, UndersizedMainWindowIsCheckedThenRecovered) {
    state.main_window_size = {1200, 400};
    const ui::Task check = update(msg::WindowResized{state.main_window, {498, 600}});
    const auto* query = only_action<ui::Task::QueryWindow>(check);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->id, state.main_window);
    EXPECT_EQ(state.main_window_size, (ui::Size{1200, 400}));  // an undersized size is never kept

    const ui::Message answer = query->answer(ui::WindowInfo{{498, 600}, false});
    const auto* checked = answer.get<AppMessage>();
    ASSERT_NE(checked, nullptr);
    const ui::Task recover = update(*checked);

    EXPECT_EQ(errors, "Yurn window: recovering undersized main window (498x600)\n");
    ASSERT_EQ(recover.actions().size(), 2u);
    const auto* min_size = action_at<ui::Task::SetMinSize>(recover, 0);
    const auto* resize = action_at<ui::Task::ResizeWindow>(recover, 1);
    ASSERT_NE(min_size, nullptr);
    ASSERT_NE(resize, nullptr);
    EXPECT_EQ(min_size->id, state.main_window);
    EXPECT_EQ(min_size->size, (ui::Size{500, 480}));
    EXPECT_EQ(resize->id, state.main_window);
    EXPECT_EQ(resize->size, (ui::Size{1200, 480}));
}

TEST_F(RouterTest, UndersizedWindowCheckRunsAtMostEveryTwoSeconds) {
    ASSERT_NE(only_action<ui::Task::QueryWindow>(update(msg::WindowResized{state.main_window, {498, 600}})), nullptr);
    clock.advance(1999ms);
    EXPECT_TRUE(update(msg::WindowResized{state.main_window, {400, 300}}).is_none());
    clock.advance(1ms);
    EXPECT_NE(only_action<ui::Task::QueryWindow>(update(msg::WindowResized{state.main_window, {400, 300}})), nullptr);
}

TEST_F(RouterTest, ResizesThatAreNotUndersizedMainWindowsNeedNoCheck) {
    EXPECT_TRUE(update(msg::WindowResized{state.main_window, {499, 479}}).is_none());
    EXPECT_EQ(state.main_window_size, (ui::Size{499, 479}));
    EXPECT_TRUE(update(msg::WindowResized{state.main_window, {0, 300}}).is_none());
    EXPECT_TRUE(update(msg::WindowResized{ui::WindowId(5), {100, 100}}).is_none());
    EXPECT_EQ(state.main_window_size, (ui::Size{499, 479}));
    EXPECT_FALSE(state.window_check_at);
}

TEST_F(RouterTest, NonFiniteResizesAreNoSizes) {
    for (const ui::Size size : {ui::Size{std::nanf(""), 300}, ui::Size{300, INFINITY}, ui::Size{INFINITY, INFINITY}}) {
        EXPECT_TRUE(update(msg::WindowResized{state.main_window, size}).is_none());
    }
    EXPECT_EQ(state.main_window_size, (ui::Size{1120, 780}));
    EXPECT_FALSE(state.window_check_at);
}

TEST(UndersizedWindowLine, HugeSidesArePrintedWithoutDecimals) {
    EXPECT_EQ(undersized_window_line({498.9F, 1e20F}),
              "Yurn window: recovering undersized main window (498x100000002004087734272)\n");
}

struct CheckCase {
    const char* name;
    ui::Size size;
    bool minimized;
};

class MainWindowCheckTest : public RouterTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(MainWindowCheckTest, NoRecoveryNeeded) {
    EXPECT_TRUE(update(msg::MainWindowChecked{GetParam().size, GetParam().minimized}).is_none());
    EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(Answers, MainWindowCheckTest,
                         ::testing::Values(CheckCase{"minimized", {200, 100}, true},
                                           CheckCase{"zero_width", {0, 100}, false},
                                           CheckCase{"good_size", {499, 479}, false},
                                           CheckCase{"nan_width", {std::nanf(""), 300}, false},
                                           CheckCase{"infinite_height", {200, INFINITY}, false},
                                           CheckCase{"negative_infinity", {-INFINITY, 300}, false}),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST_F(RouterTest, CloseRequestOfASecondaryWindowClosesIt) {
    const ui::Task task = update(msg::WindowCloseRequested{ui::WindowId(4)});
    const auto* close = only_action<ui::Task::CloseWindow>(task);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->id, ui::WindowId(4));
    EXPECT_FALSE(state.close_started_at);
}

TEST_F(RouterTest, MainWindowCloseRequestOrCloseStartsTheClose) {
    EXPECT_TRUE(update(msg::WindowCloseRequested{state.main_window}).is_none());
    EXPECT_EQ(state.close_started_at, clock.now());

    AppState other;
    other.main_window = ui::WindowId(1);
    app_update(other, msg::WindowClosed{other.main_window}, context);
    EXPECT_TRUE(other.close_started_at);
}

TEST_F(RouterTest, ClosedDetachedWindowIsForgotten) {
    state.detached_screen_window = ui::WindowId(7);
    state.screen.shared->detached = true;
    EXPECT_TRUE(update(msg::WindowClosed{ui::WindowId(7)}).is_none());
    EXPECT_FALSE(state.detached_screen_window);
    EXPECT_FALSE(state.screen.shared->detached);
    EXPECT_FALSE(state.close_started_at);

    state.detached_screen_window = ui::WindowId(8);
    update(msg::WindowClosed{ui::WindowId(9)});
    EXPECT_EQ(state.detached_screen_window, ui::WindowId(8));
}

TEST_F(RouterTest, PointerPositionFollowsTheMainWindowOnly) {
    update(msg::PointerMoved{state.main_window, {10, 20}});
    update(msg::PointerMoved{ui::WindowId(3), {99, 99}});
    EXPECT_EQ(state.pointer_position, (ui::Point{10, 20}));
}

TEST_F(RouterTest, StartedShowsThePreviousUpdateFailureOnceAndFocusesTheComposer) {
    test::TempDir dir;
    state.settings.settings_path = dir.path() / "settings.json";
    const auto error_file = dir.path() / "updates" / "last-error.txt";
    std::filesystem::create_directories(error_file.parent_path());
    test::write_file(error_file, std::string(1100, 'e'));

    const ui::Task task = update(msg::Started{});

    ASSERT_EQ(state.notices.list.size(), 1u);
    const Notice& notice = state.notices.list.front();
    EXPECT_EQ(notice.source, "Update");
    EXPECT_EQ(notice.text, std::string(1024, 'e'));
    EXPECT_EQ(notice.detail, "The previous update could not finish. Your settings were preserved.");
    EXPECT_TRUE(notice.sticky);
    EXPECT_FALSE(std::filesystem::exists(error_file));
    const auto* focus = action_at<ui::Task::Operate>(task, 0);
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->name, "focus");
    EXPECT_EQ(focus->target, "composer");
}

TEST_F(RouterTest, StartedWithoutAnUpdateFailurePostsNothing) {
    test::TempDir dir;
    state.settings.settings_path = dir.path() / "settings.json";
    update(msg::Started{});
    EXPECT_TRUE(state.notices.list.empty());
}

// Whatever is found at the failure file's place, Started neither stalls nor reads more than the
// notice shows.
TEST_F(RouterTest, StartedReadsTheUpdateFailureWithoutBlocking) {
    test::TempDir dir;
    state.settings.settings_path = dir.path() / "settings.json";
    const auto error_file = dir.path() / "updates" / "last-error.txt";
    std::filesystem::create_directories(error_file.parent_path());
    ASSERT_EQ(::mkfifo(error_file.c_str(), 0600), 0);
    // A writer that never finishes: a blocking read would wait for it for ever.
    const int writer = ::open(error_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "partial", 7), 7);

    auto started = std::async(std::launch::async, [&] { return update(msg::Started{}); });
    const bool returned = started.wait_for(60s) == std::future_status::ready;
    ::close(writer);  // frees a reader that did block, so that the test can end
    started.get();
    EXPECT_TRUE(returned) << "Started blocked on a FIFO";
    EXPECT_TRUE(state.notices.list.empty());
    EXPECT_TRUE(std::filesystem::exists(error_file)) << "only a failure that was shown is removed";
}

TEST_F(RouterTest, StartedShowsTheFirstCharactersOfALongFailure) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> shown;
    };
    std::string euros;
    for (int i = 0; i < 300'000; ++i) euros += "\u20ac";
    std::string cut_euros = euros.substr(0, 4096 + 1);  // the cut falls after the shown characters
    std::string shown_euros;
    for (int i = 0; i < 1024; ++i) shown_euros += "\u20ac";
    const std::vector<Case> cases = {
        {"long three-byte text", euros, shown_euros},
        {"invalid after the shown part", cut_euros, shown_euros},
        {"invalid within the shown part", "ok \xff", std::nullopt},
        {"short", "Yurn setup failed; existing settings are preserved",
         "Yurn setup failed; existing settings are preserved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        state = AppState{};
        state.settings.settings_path = dir.path() / "settings.json";
        const auto error_file = dir.path() / "updates" / "last-error.txt";
        std::filesystem::create_directories(error_file.parent_path());
        test::write_file(error_file, c.content);
        update(msg::Started{});
        if (c.shown) {
            ASSERT_EQ(state.notices.list.size(), 1u);
            EXPECT_EQ(state.notices.list.front().text, *c.shown);
            EXPECT_FALSE(std::filesystem::exists(error_file));
        } else {
            EXPECT_TRUE(state.notices.list.empty());
        }
    }
}

TEST_F(RouterTest, StartedLeavesAFolderInThePlaceOfTheFailureFile) {
    test::TempDir dir;
    state.settings.settings_path = dir.path() / "settings.json";
    const auto error_file = dir.path() / "updates" / "last-error.txt";
    std::filesystem::create_directories(error_file);
    update(msg::Started{});
    EXPECT_TRUE(state.notices.list.empty());
    EXPECT_TRUE(std::filesystem::is_directory(error_file));
}

TEST_F(RouterTest, PastedImagesFollowTheSelectedYurn) {
    state.user = User{"u1", "Ann"};
    state.selected_yurn = "y1";
    update(msg::UserActivity{});
    ASSERT_EQ(state.pasted_images.yurn, "y1");
    const std::uint64_t generation = state.pasted_images.image_generation;
    state.pasted_images.caption = "kept while the Yurn stays";
    update(msg::UserActivity{});
    EXPECT_EQ(state.pasted_images.caption, "kept while the Yurn stays");

    state.selected_yurn = "y2";
    update(msg::UserActivity{});
    EXPECT_EQ(state.pasted_images.owner, "u1");
    EXPECT_EQ(state.pasted_images.yurn, "y2");
    EXPECT_EQ(state.pasted_images.caption, "");
    EXPECT_EQ(state.pasted_images.image_generation, generation + 1);
}

class PickerScopeTest : public RouterTest {
protected:
    PickerScopeTest() {
        state.media_data_dir = dir.path();
        state.service_origin = "https://chat.example";
    }

    std::filesystem::path file_for(std::string_view user) const {
        return dir.path() / picker_preferences_file_name(picker_scope_key(state.service_origin, user));
    }

    test::TempDir dir;
    test::ScopedEnv motion{"YURN_REDUCED_MOTION", std::nullopt};
};

TEST_F(PickerScopeTest, SwitchingTheYurnClosesThePickerAndKeepsFavourites) {
    Preferences saved{"customer-1", {{"cat", MediaKind::Gifs}}, {{"dog", MediaKind::Memes}}, true};
    test::write_file(file_for("u1"), write_picker_preferences(saved));
    state.user = User{"u1", "Ann"};
    state.selected_yurn = "y1";
    update(msg::UserActivity{});
    EXPECT_EQ(state.customer_id, "customer-1");
    EXPECT_EQ(state.media_favorites, saved.favorites);
    EXPECT_EQ(state.media_preferences_path, file_for("u1"));

    state.media_picker_open = true;
    state.media_selected = MediaItem{};
    const std::uint64_t generation = state.media_search_generation;
    state.selected_yurn = "y2";
    update(msg::UserActivity{});
    EXPECT_FALSE(state.media_picker_open);
    EXPECT_FALSE(state.media_selected);
    EXPECT_EQ(state.media_search_generation, generation + 1);
    EXPECT_EQ(state.media_favorites, saved.favorites);
    EXPECT_EQ(state.media_recent, saved.recent);
    EXPECT_EQ(state.media_yurn, "y2");
}

TEST_F(PickerScopeTest, AnotherAccountLoadsItsOwnFileAndOversizeFilesGiveDefaults) {
    test::write_file(file_for("u1"), write_picker_preferences({"customer-1", {{"cat", MediaKind::Gifs}}, {}, true}));
    test::write_file(file_for("u2"), std::string(kPickerPreferencesFileLimit, ' '));
    state.user = User{"u1", "Ann"};
    update(msg::UserActivity{});
    ASSERT_EQ(state.customer_id, "customer-1");

    state.klipy_key = "from-service";
    state.media_key_from_service = true;
    state.user = User{"u2", "Bob"};
    update(msg::UserActivity{});
    EXPECT_EQ(state.media_owner, "https://chat.example|u2");
    EXPECT_EQ(state.customer_id.size(), 36u);
    EXPECT_TRUE(state.media_favorites.empty());
    EXPECT_EQ(state.klipy_key, "");
    EXPECT_FALSE(state.media_key_from_service);
    // The defaults replace the oversize file.
    EXPECT_LT(test::read_file(file_for("u2")).size(), kPickerPreferencesFileLimit);
}

// One message of each domain goes through the dispatch to its handler.
TEST_F(RouterTest, EveryDomainIsReachedThroughTheDispatch) {
    const std::vector<AppMessage> messages = {
        msg::UpdateRetryTick{}, msg::PasteRequested{}, msg::SettingsPageSelected{}, msg::YurnSettingsTab{},
        msg::OpenMediaPicker{}, msg::ShareSong{}, msg::ChatScrolled{}, msg::BeginYurnDeletion{}, msg::SignIn{},
        msg::PollTick{}, msg::ShareStyleChosen{}, msg::CloseDialogs{}, msg::ScreenUpdated{},
    };
    for (const AppMessage& message : messages) {
        SCOPED_TRACE(static_cast<int>(message.number()));
        EXPECT_TRUE(update(message).is_none());
    }
}

using RouterDeathTest = RouterTest;

TEST_F(RouterDeathTest, MessageOfAnotherDomainStopsTheHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(update_chat(state, msg::SignIn{}, context),
                 "internal error: entered unreachable code: message routed to the wrong application domain");
    EXPECT_DEATH(update_attachments(state, msg::NewSetup{}, context), "message routed to the wrong application domain");
}

}  // namespace
}  // namespace yurn
