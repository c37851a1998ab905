// What an empty chat says, chosen from the live chat's status text byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "view_fixtures.hpp"
#include "views/chat_states.hpp"

namespace yurn {
namespace {

struct EmptyCase {
    const char* name;
    bool selected;
    std::string status;
    bool owner;
    std::size_t members;
    bool signed_in;
    std::string_view title;
};

TEST(ChatEmptyState, TheFirstRuleThatAppliesChoosesThePair) {
    const std::string_view none = "No Yurns yet";
    const std::string_view offline = "Chat is offline";
    const std::string_view alone = "It's just you here";
    const std::string_view quiet = "No messages yet";
    const std::string_view removed = "You no longer have access";
    const std::string_view connecting = "Connecting to your Yurn\u2026";
    const EmptyCase cases[] = {
        {"nothing selected", false, "Live chat connected", true, 1, true, none},
        {"nothing selected, offline", false, "Disconnected", false, 0, true, none},
        {"offline status", true, "Disconnected \u00b7 messages remain queued \u00b7 retrying\u2026", false, 0, true, offline},
        {"the word alone", true, "Disconnected", false, 0, true, offline},
        {"too short", true, "Disconnect", false, 0, true, connecting},
        {"owner with two members", true, "Live chat connected", true, 2, true, quiet},
        {"owner alone", true, "Live chat connected", true, 1, true, alone},
        {"not the owner, alone", true, "Live chat connected", false, 1, true, quiet},
        {"signed out, alone", true, "Live chat connected", true, 1, false, quiet},
        {"lower-case status", true, "live chat connected", true, 1, true, connecting},
        {"trailing space", true, "Live chat connected ", true, 1, true, connecting},
        {"access removed", true, "Yurn access was removed.", false, 0, true, removed},
        {"removed with a space", true, "Yurn access was removed. ", false, 0, true, connecting},
        {"removed without the stop", true, "Yurn access was removed", false, 0, true, connecting},
        {"connecting", true, "Connecting\u2026", false, 0, true, connecting},
        {"empty status", true, "", false, 0, true, connecting},
    };
    for (const EmptyCase& c : cases) {
        AppState state = test::signed_in_state();
        if (!c.signed_in) state.user.reset();
        if (c.selected) state.selected_yurn = "y1";
        state.chat_room.yurn_id = "y1";
        state.chat_room.status = c.status;
        for (std::size_t i = 0; i < c.members; ++i) {
            // The owner entry is the signed-in account.
            const bool is_me = i == 0;
            state.chat_room.members.push_back(Member{is_me ? "me" : "m" + std::to_string(i), "M", is_me && c.owner});
        }
        EXPECT_EQ(empty_chat_texts(state).title, c.title) << c.name;
        EXPECT_TRUE(test::has_text(chat_empty_state(state), std::string(c.title))) << c.name;
    }
}

TEST(ChatEmptyState, ShowsTheTitleOverTheMutedBodyInAColumnAtMost420Wide) {
    AppState state = test::signed_in_state();
    const ui::Element view = chat_empty_state(state);
    EXPECT_EQ(ui::testing::texts_in(view),
              (std::vector<std::string>{"No Yurns yet",
                                        "A Yurn is a private group with shared chat. Use + New on the left to create "
                                        "one, or Join Yurn to enter a private code."}));
    EXPECT_EQ(test::text_widget(view, "No Yurns yet")->run().size, 26);
    ui::testing::Harness harness(ui::Size{1000, 600});
    harness.view(chat_empty_state(state));
    const ui::Rectangle pair = harness.bounds({0});
    EXPECT_LE(pair.width, 420);
    EXPECT_FLOAT_EQ(pair.x + pair.width / 2, 500);
    EXPECT_FLOAT_EQ(pair.y + pair.height / 2, 300);
}

}  // namespace
}  // namespace yurn
