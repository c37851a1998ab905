#include "application/ownership.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "application/app_state.hpp"
#include "application/media_request_registry.hpp"

namespace yurn {
namespace {

struct OwnershipCase {
    const char* name;
    std::optional<std::string> user;
    std::optional<std::string> selected;
    std::vector<Yurn> yurns;
    std::string roster_yurn;
    std::vector<Member> roster;
    bool owns;
};

class OwnsSelectedYurn : public testing::TestWithParam<OwnershipCase> {};

TEST_P(OwnsSelectedYurn, RosterOfTheSelectedYurnWinsOverTheYurnList) {
    const OwnershipCase& c = GetParam();
    AppState state;
    if (c.user) state.user = User{*c.user, "Ada"};
    state.selected_yurn = c.selected;
    state.yurns = c.yurns;
    state.chat_room.yurn_id = c.roster_yurn;
    state.chat_room.members = c.roster;
    EXPECT_EQ(owns_selected_yurn(state), c.owns);
}

const std::vector<Yurn> owned_y1 = {{"y0", "Other", false}, {"y1", "Walks", true}};
const std::vector<Yurn> member_y1 = {{"y1", "Walks", false}};

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnsSelectedYurn,
    testing::Values(
        OwnershipCase{"roster_names_user_as_member", "u1", "y1", owned_y1, "y1", {{"u1", "Ada", false}}, false},
        OwnershipCase{"roster_names_user_as_owner", "u1", "y1", member_y1, "y1", {{"u1", "Ada", true}}, true},
        OwnershipCase{"another_member_owns", "u1", "y1", owned_y1, "y1",
                      {{"u1", "Ada", false}, {"u2", "Bo", true}}, false},
        OwnershipCase{"empty_roster_uses_list", "u1", "y1", owned_y1, "y1", {}, true},
        OwnershipCase{"roster_of_other_yurn_uses_list", "u1", "y1", owned_y1, "y0", {{"u1", "Ada", false}}, true},
        OwnershipCase{"list_says_member", "u1", "y1", member_y1, "", {}, false},
        OwnershipCase{"signed_out_with_roster", std::nullopt, "y1", owned_y1, "y1", {{"u1", "Ada", true}}, false},
        OwnershipCase{"no_yurn_selected", "u1", std::nullopt, owned_y1, "", {}, false},
        OwnershipCase{"no_yurn_selected_roster_without_yurn", "u1", std::nullopt, owned_y1, "",
                      {{"u1", "Ada", true}}, true},
        OwnershipCase{"selected_yurn_not_listed", "u1", "y9", owned_y1, "", {}, false}),
    [](const testing::TestParamInfo<OwnershipCase>& info) { return std::string(info.param.name); });

class CommandHelpers : public testing::Test {
protected:
    ChannelPair<ApiCommand> channel = make_channel<ApiCommand>();

    ApiCommand sent() {
        auto command = channel.receiver.try_recv();
        EXPECT_TRUE(command.has_value());
        return command ? std::move(*command.value) : ApiCommand{};
    }
};

TEST_F(CommandHelpers, EachHelperSendsItsCommandWithTheFieldsInOrder) {
    send_join_by_code(channel.sender, "ABCD-1234", 7);
    send_manage_yurn(channel.sender, YurnAction{YurnOperation::Rename, "Walks"}, "y1", 8);
    send_open_chat(channel.sender, "y1");
    send_typing_stopped(channel.sender, "y1");
    send_chat_message(channel.sender, "y1", "hello", "c0ffee00-0000-4000-8000-000000000000");

    EXPECT_EQ(sent(), ApiCommand(JoinByCode{"ABCD-1234", 7}));
    EXPECT_EQ(sent(), ApiCommand(ManageYurn{YurnOperation::Rename, "Walks", "y1", 8}));
    EXPECT_EQ(sent(), ApiCommand(OpenChat{"y1"}));
    EXPECT_EQ(sent(), ApiCommand(Typing{"y1", false}));
    EXPECT_EQ(sent(), ApiCommand(SendChatMessage{"y1", "hello", "c0ffee00-0000-4000-8000-000000000000"}));
}

TEST_F(CommandHelpers, AClosedOrFullChannelDropsTheCommandWithoutWaiting) {
    AppState state;  // its command channel has no worker behind it
    send_open_chat(state.api_commands, "y1");
    send_chat_message(state.api_commands, "y1", "hello", "id");

    // A worker that has gone: nothing is delivered, and the helpers return.
    channel.receiver.close();
    send_open_chat(channel.sender, "y1");
    send_chat_message(channel.sender, "y1", "hello", "id");
    EXPECT_EQ(channel.receiver.try_recv().status, RecvStatus::Closed);

    // A worker that is behind: the helpers do not wait for room, and what was queued stays first.
    auto bounded = make_channel<ApiCommand>(1);
    send_open_chat(bounded.sender, "y1");
    send_open_chat(bounded.sender, "y2");
    send_typing_stopped(bounded.sender, "y1");
    auto first = bounded.receiver.try_recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first.value, ApiCommand(OpenChat{"y1"}));
    EXPECT_EQ(bounded.receiver.try_recv().status, RecvStatus::Empty);
}

TEST_F(CommandHelpers, QueuedMediaRequestsGoToTheWorkerUnderTheirOwnIds) {
    AppState state;
    state.api_commands = channel.sender;
    auto voice = make_channel<MediaRequest>();
    auto screen = make_channel<MediaRequest>();
    auto test = make_channel<MediaRequest>();
    state.voice_media_queue = std::move(voice.receiver);
    state.screen_media_queue = std::move(screen.receiver);
    state.test_media_queue = std::move(test.receiver);

    auto request = [](std::uint64_t id, std::uint8_t kind) {
        MediaRequest r;
        r.id = id;
        r.kind = kind;
        return r;
    };
    ASSERT_TRUE(test.sender.send(request(server_test_media_request_base + 1, 16)));
    ASSERT_TRUE(voice.sender.send(request(3, 11)));
    ASSERT_TRUE(voice.sender.send(request(4, 12)));
    ASSERT_TRUE(screen.sender.send(request(screen_media_request_base + 9, 1)));

    flush_queued_api_commands(state);
    // Screen sharing first, then the server test, then voice; each queue in its own order.
    EXPECT_EQ(sent(), ApiCommand(Media{request(screen_media_request_base + 9, 1), screen_media_request_base + 9}));
    EXPECT_EQ(sent(), ApiCommand(Media{request(server_test_media_request_base + 1, 16), server_test_media_request_base + 1}));
    EXPECT_EQ(sent(), ApiCommand(Media{request(3, 11), 3}));
    EXPECT_EQ(sent(), ApiCommand(Media{request(4, 12), 4}));
    EXPECT_FALSE(channel.receiver.try_recv().has_value());

    // Nothing is left to send the second time.
    flush_queued_api_commands(state);
    EXPECT_FALSE(channel.receiver.try_recv().has_value());
}

}  // namespace
}  // namespace yurn
