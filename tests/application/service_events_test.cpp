#include "application/service_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "application/voice_controller.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

class ServiceEventsTest : public ::testing::Test {
protected:
    ServiceEventsTest() {
        state.api_commands = std::move(commands.sender);
        state.user = User{"u-1", "Ann"};
        state.yurns = {Yurn{"y-1", "Friday people", true}, Yurn{"y-2", "Book club", false}};
        state.selected_yurn = "y-1";
    }

    std::optional<ui::Task> apply(ApiEvent event) { return apply_api_event(state, std::move(event), follow, clock.now()); }

    std::vector<ApiCommand> sent() {
        std::vector<ApiCommand> out;
        while (auto command = commands.receiver.try_recv()) out.push_back(std::move(*command.value));
        return out;
    }

    std::vector<VoiceCommand> voice_commands() {
        std::vector<VoiceCommand> out;
        while (auto command = voice_session.try_recv()) out.push_back(std::move(*command.value));
        return out;
    }

    void voice_connected(bool connected) {
        std::lock_guard lock(state.voice.shared->status_mutex);
        state.voice.shared->status.connected = connected;
    }

    static ChatSnapshot room(std::string yurn_id, std::size_t messages) {
        ChatSnapshot snapshot;
        snapshot.yurn_id = std::move(yurn_id);
        snapshot.messages.resize(messages);
        return snapshot;
    }

    static VoiceRoster roster(std::uint64_t joined, std::vector<std::string> joined_ids, std::uint64_t left = 0,
                              std::vector<std::string> left_ids = {}) {
        VoiceRoster r;
        r.yurn_id = "y-1";
        r.participants = {Participant{"u-2", "p-2", "Bo", "connected", "unmuted"}};
        r.joined_count = joined;
        r.joined_user_ids = std::move(joined_ids);
        r.left_count = left;
        r.left_user_ids = std::move(left_ids);
        return r;
    }

    ChannelPair<ApiCommand> commands = make_channel<ApiCommand>();
    AppState state;
    Receiver<VoiceCommand> voice_session = connect_voice_session(state.voice);
    ManualClock clock;
    bool follow = false;
};

TEST_F(ServiceEventsTest, EveryEventEndsAWaitingSessionCheck) {
    const std::vector<ApiEvent> events{
        PresenceChanged{}, MediaReplied{}, SignInOpened{}, ActionFailed{"No."}, ChatChanged{room("y-9", 0)},
        YurnActionDone{12345}, MessageQueued{"c-9"},
    };
    for (const ApiEvent& event : events) {
        SCOPED_TRACE(event.index());
        state.checking_session = true;
        apply(event);
        EXPECT_FALSE(state.checking_session);
    }
}

TEST_F(ServiceEventsTest, PresenceReplacesTheWholeList) {
    state.presence = {YurnPresence{}, YurnPresence{}};
    YurnPresence present;
    present.yurn_id = "y-2";
    apply(PresenceChanged{{present}});
    ASSERT_EQ(state.presence.size(), 1u);
    EXPECT_EQ(state.presence[0].yurn_id, "y-2");
}

TEST_F(ServiceEventsTest, ChatOfAnotherYurnIsDroppedWhole) {
    ChatSnapshot other = room("y-2", 4);
    other.yurn_name = "Renamed elsewhere";
    apply(ChatChanged{other});
    EXPECT_TRUE(state.chat_room.yurn_id.empty());
    EXPECT_EQ(state.yurns[1].name, "Book club");
    EXPECT_FALSE(follow);
}

TEST_F(ServiceEventsTest, ChatFollowsOnlyWhenNewMessagesArriveWhileFollowing) {
    struct Step {
        const char* name;
        bool follow_latest;
        std::size_t messages;
        bool follows;
    };
    const std::vector<Step> steps{
        {"first messages", true, 2, true},
        {"same count", true, 2, false},
        {"fewer", true, 1, false},
        {"more while reading older ones", false, 5, false},
        {"more while following", true, 6, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        follow = false;
        state.follow_latest = step.follow_latest;
        apply(ChatChanged{room("y-1", step.messages)});
        EXPECT_EQ(follow, step.follows);
        EXPECT_EQ(state.chat_room.messages.size(), step.messages);
    }
}

TEST_F(ServiceEventsTest, ChatNameRenamesTheListedYurn) {
    ChatSnapshot snapshot = room("y-1", 0);
    snapshot.yurn_name = "Fridays";
    snapshot.screen = Metadata{"e", 1, "y-1", "ready", std::nullopt};
    apply(ChatChanged{snapshot});
    EXPECT_EQ(state.yurns[0].name, "Fridays");
    EXPECT_EQ(state.chat_room.screen, snapshot.screen);
}

TEST_F(ServiceEventsTest, AcceptedMessageEmptiesTheComposerOnlyIfItStillHoldsIt) {
    state.media_selected = MediaItem{"cat", "Cat", MediaKind::Gifs, "https://p/cat", "https://m/cat.gif"};
    state.media_recent = {Reference{"dog", MediaKind::Gifs}};
    state.pending_send = PendingSend{"c-1", "hello\nhttps://m/cat.gif"};
    state.composer = "  hello ";
    const auto images = state.pasted_images.image_generation;

    apply(MessageQueued{"c-other"});
    EXPECT_TRUE(state.pending_send) << "another message's confirmation";

    apply(MessageQueued{"c-1"});
    EXPECT_TRUE(state.composer.empty());
    EXPECT_GT(state.pasted_images.image_generation, images);
    EXPECT_FALSE(state.pending_send);
    EXPECT_FALSE(state.media_selected);
    const std::vector<Reference> recent{Reference{"cat", MediaKind::Gifs}, Reference{"dog", MediaKind::Gifs}};
    EXPECT_EQ(state.media_recent, recent);
}

TEST_F(ServiceEventsTest, AcceptedMessageKeepsAnEditedComposer) {
    state.media_selected = MediaItem{"cat", "Cat", MediaKind::Gifs, "https://p/cat", "https://m/cat.gif"};
    state.pending_send = PendingSend{"c-1", "https://m/cat.gif"};
    state.composer = "typed since";
    state.pasted_images.caption = "kept";
    apply(MessageQueued{"c-1"});
    EXPECT_EQ(state.composer, "typed since");
    EXPECT_EQ(state.pasted_images.caption, "kept");
    EXPECT_FALSE(state.pending_send);
    ASSERT_EQ(state.media_recent.size(), 1u) << "the sent GIF is still recorded";
    EXPECT_EQ(state.media_recent[0].slug, "cat");
}

TEST_F(ServiceEventsTest, FailureEndsThePendingSendOnlyWhenItAnswersIt) {
    state.pending_send = PendingSend{"c-1", "hello"};
    apply(ActionFailed{"Could not create Yurn. Check connection and retry."});
    EXPECT_TRUE(state.pending_send) << "an unrelated failure";
    EXPECT_EQ(state.pending_notice, "Could not create Yurn. Check connection and retry.");

    apply(ActionFailed{"Outbox full.", "c-2"});
    EXPECT_TRUE(state.pending_send) << "another send's failure";

    apply(ActionFailed{"Messages must contain 1\u20134000 characters.", "c-1"});
    EXPECT_FALSE(state.pending_send);
    EXPECT_EQ(state.pending_notice, "Messages must contain 1\u20134000 characters.");
}

TEST_F(ServiceEventsTest, RosterOfAnotherYurnIsDropped) {
    VoiceRoster other = roster(1, {"u-2"});
    other.yurn_id = "y-2";
    apply(VoiceRosterChanged{other});
    EXPECT_TRUE(state.voice_roster.yurn_id.empty());
    EXPECT_TRUE(voice_commands().empty());
}

TEST_F(ServiceEventsTest, RosterCuesOnlyForOthersWhileConnected) {
    state.participant_volumes["u-2"] = ParticipantVolume{70, false};
    apply(VoiceRosterChanged{roster(1, {"u-2"})});
    EXPECT_EQ(state.voice.shared->cue.load(), 0u) << "a first roster moves no marker";
    std::vector<VoiceCommand> sent_volumes = voice_commands();
    ASSERT_EQ(sent_volumes.size(), 1u);
    const auto& volumes = std::get<voice_command::SetVolumes>(sent_volumes[0]);
    EXPECT_EQ(volumes.entries, (std::vector<VoiceVolumeEntry>{{"voice.p-2", 70, false}}));

    apply(VoiceRosterChanged{roster(2, {"u-3"})});
    EXPECT_EQ(state.voice.shared->cue.load(), 0u) << "not connected";

    voice_connected(true);
    apply(VoiceRosterChanged{roster(3, {"u-1"})});
    EXPECT_EQ(state.voice.shared->cue.load(), 0u) << "only the user's own join";

    apply(VoiceRosterChanged{roster(4, {"u-1", "u-3"})});
    EXPECT_EQ(state.voice.shared->cue.load(), 2u) << "join cue";

    apply(VoiceRosterChanged{roster(4, {"u-1", "u-3"}, 1, {"u-3"})});
    EXPECT_EQ(state.voice.shared->cue.load(), 4u | cue_falling_bit) << "leave cue";
    EXPECT_EQ(state.voice_roster.left_count, 1u);
}

TEST_F(ServiceEventsTest, MediaAnswersReachTheirRequester) {
    auto voice_queue = make_channel<MediaRequest>();
    MediaRequest request;
    request.id = 42;
    ASSERT_TRUE(issue_voice_media_request(*state.voice.shared, voice_queue.sender, request));
    const std::uint64_t issued_under = state.voice.shared->join_generation.load();
    EXPECT_EQ(voice_queue.receiver.try_recv().value->id, 42u);

    // The user joins before the answer is back: the answer keeps the generation of its request,
    // so the session can tell it belongs to the earlier join.
    join_voice(state.voice, "y-1", false, false);
    ASSERT_TRUE(std::holds_alternative<voice_command::Join>(voice_commands().at(0)));
    apply(MediaReplied{42, 200, nlohmann::json{{"ok", true}}});
    std::vector<VoiceCommand> voice = voice_commands();
    ASSERT_EQ(voice.size(), 1u);
    const auto& reply = std::get<voice_command::MediaReply>(voice[0]);
    EXPECT_EQ(reply.reply.id, 42u);
    EXPECT_EQ(reply.reply.status, 200);
    EXPECT_EQ(reply.join_generation, issued_under);
    EXPECT_NE(reply.join_generation, state.voice.shared->join_generation.load());

    apply(MediaReplied{42, 200, nullptr});
    apply(MediaReplied{43, 200, nullptr});
    EXPECT_TRUE(voice_commands().empty()) << "an answer given twice, or to nobody, reaches no session";

    const std::uint64_t gif = 3 | (std::uint64_t{1} << 62);
    const nlohmann::json config{{"provider", "klipy"}, {"enabled", true}, {"ads", false}, {"app_key", "key-1"}};
    apply(MediaReplied{gif, 200, config});
    EXPECT_TRUE(state.klipy_key.empty()) << "no request waits under that id";

    state.gif_config_request = gif;
    apply(MediaReplied{gif, 200, config});
    EXPECT_EQ(state.klipy_key, "key-1");
    EXPECT_TRUE(state.media_key_from_service);
    EXPECT_FALSE(state.gif_config_request);
    EXPECT_TRUE(voice_commands().empty());
}

TEST_F(ServiceEventsTest, RequestsNeverAnsweredAreForgottenOldestFirst) {
    auto voice_queue = make_channel<MediaRequest>();
    for (std::uint64_t id = 1; id <= max_voice_requests_in_flight + 1; ++id) {
        MediaRequest request;
        request.id = id;
        ASSERT_TRUE(issue_voice_media_request(*state.voice.shared, voice_queue.sender, request));
    }
    EXPECT_EQ(state.voice.shared->request_generations.size(), max_voice_requests_in_flight);
    apply(MediaReplied{1, 200, nullptr});
    EXPECT_TRUE(voice_commands().empty());
    apply(MediaReplied{2, 200, nullptr});
    EXPECT_EQ(voice_commands().size(), 1u);

    voice_queue.receiver.close();
    MediaRequest refused;
    refused.id = 900;
    EXPECT_FALSE(issue_voice_media_request(*state.voice.shared, voice_queue.sender, refused));
    apply(MediaReplied{900, 200, nullptr});
    EXPECT_TRUE(voice_commands().empty()) << "a request that was never queued has no answer to wait for";
}

TEST_F(ServiceEventsTest, DisabledGifConfigurationKeepsTheKey) {
    const std::uint64_t gif = 1 | (std::uint64_t{1} << 62);
    state.gif_config_request = gif;
    state.klipy_key = "own";
    apply(MediaReplied{gif, 200, nlohmann::json{{"provider", "klipy"}, {"enabled", false}, {"app_key", "key-1"}}});
    EXPECT_EQ(state.klipy_key, "own");
    EXPECT_FALSE(state.media_key_from_service);
}

TEST_F(ServiceEventsTest, ImageSendResultOfTheCurrentGeneration) {
    PastedImages& images = state.pasted_images;
    images.attached = AttachedImage{PreparedImage{"png", 1, 1}, std::nullopt, "img-17"};
    images.sending = true;
    images.caption = "look";
    state.composer = "look";

    apply(ImageJobResult{ImageSent{"img-17", std::nullopt, images.image_generation + 1}});
    EXPECT_TRUE(images.sending) << "an answer from before a reset";

    apply(ImageJobResult{ImageSent{"img-17", std::string("Image upload failed."), images.image_generation}});
    EXPECT_FALSE(images.sending);
    EXPECT_TRUE(images.attached);
    EXPECT_EQ(state.pending_notice, "Image upload failed.");
    EXPECT_TRUE(sent().empty());

    apply(ImageJobResult{ImageSent{"img-earlier", std::nullopt, images.image_generation}});
    EXPECT_TRUE(images.attached) << "the answer names another image";
    (void)sent();
    state.composer = "look";

    images.sending = true;
    apply(ImageJobResult{ImageSent{"img-17", std::nullopt, images.image_generation}});
    EXPECT_FALSE(images.attached);
    EXPECT_TRUE(state.composer.empty());
    const std::vector<ApiCommand> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<Typing>(out[0]), (Typing{"y-1", false}));
}

TEST_F(ServiceEventsTest, ImageDownloadsFillTheCacheAndAskForWhatIsMissing) {
    PastedImages& images = state.pasted_images;
    const ImageKey shown{"y-1", "img-1", false};
    const ImageKey next{"y-1", "img-2", false};
    const ImageKey other_full{"y-1", "img-3", true};
    images.visible = {shown, next};
    images.in_flight = {shown, other_full};

    apply(ImageJobResult{ImageLoaded{shown, images.image_generation, LoadedImage{"png", 4, 3}}});
    ASSERT_TRUE(images.cache.contains(shown));
    EXPECT_EQ(images.cache.at(shown).image.width, 4u);
    EXPECT_EQ(images.recent, std::vector<ImageKey>{shown});
    const std::vector<ApiCommand> out = sent();
    ASSERT_EQ(out.size(), 1u) << "the other visible thumbnail is asked for";
    const auto& load = std::get<ImageLoad>(std::get<ImageJob>(out[0]).job);
    EXPECT_EQ(load.key, next);

    apply(ImageJobResult{ImageLoadFailed{next, images.image_generation, "Image not found."}});
    ASSERT_TRUE(images.cache.contains(next));
    EXPECT_EQ(images.cache.at(next).failure, "Image not found.");
    EXPECT_TRUE(sent().empty()) << "a failure stays cached and is not asked again";

    apply(ImageJobResult{ImageLoaded{other_full, images.image_generation, LoadedImage{"png", 9, 9}}});
    EXPECT_FALSE(images.cache.contains(other_full)) << "only the viewer's full-size image is kept";

    apply(ImageJobResult{ImageLoaded{ImageKey{"y-1", "img-4", false}, images.image_generation + 1, {}}});
    EXPECT_EQ(images.cache.size(), 2u) << "stale generation";
}

TEST_F(ServiceEventsTest, FailedCopyDownloadTellsTheUser) {
    const ImageKey copy{"y-1", "img-1", true};
    state.pasted_images.pending_copy = copy;
    apply(ImageJobResult{ImageLoadFailed{copy, state.pasted_images.image_generation, "Image is too large."}});
    EXPECT_FALSE(state.pasted_images.pending_copy);
    EXPECT_EQ(state.pending_notice, "Image is too large.");
}

}  // namespace
}  // namespace yurn
