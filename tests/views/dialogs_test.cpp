// The dialogs as data: which dialog the host draws, and for each dialog and state the controls it
// holds, their texts, whether they are enabled and the messages they send.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "application/ownership.hpp"
#include "application/yurns_domain.hpp"
#include "theme/elements.hpp"
#include "toolkit/text_input.hpp"
#include "util/clock.hpp"
#include "view_fixtures.hpp"
#include "views/dialogs/create_join.hpp"
#include "views/dialogs/deletion_card.hpp"
#include "views/dialogs/dialog_host.hpp"
#include "views/dialogs/yurn_settings.hpp"
#include "views/main_view.hpp"

namespace yurn {
namespace {

using test::button_labelled;
using test::has_text;
using test::press;


// The labels of every button under the root, in tree order.
std::vector<std::string> button_labels(const ui::Element& root) {
    std::vector<std::string> labels;
    ui::walk(root, [&](const ui::Element& e) {
        if (ui::widget_as<ui::Button>(e) == nullptr) return;
        const auto texts = ui::testing::texts_in(e);
        labels.push_back(texts.empty() ? std::string() : texts.front());
    });
    return labels;
}


const ui::TextInput* input_with_placeholder(const ui::Element& root, const std::string& placeholder) {
    return ui::testing::find_widget<ui::TextInput>(root,
                                                   [&](const ui::TextInput& i) { return i.placeholder() == placeholder; });
}

ui::Element column_of(std::vector<ui::Element> children) { return ui::column(std::move(children)); }

// Ada owns "Friday people" (selected, its room open with three members) and is a member of "Book club".
AppState owner_state(float width = 1120, float height = 780) {
    AppState state = test::signed_in_state(width, height);
    state.yurns = {test::make_yurn("y-1", "Friday people", true), test::make_yurn("y-2", "Book club")};
    state.selected_yurn = "y-1";
    state.chat_room.yurn_id = "y-1";
    state.chat_room.members = {Member{"me", "Ada Lovelace", true}, Member{"u-2", "Grace", false},
                               Member{"u-3", "Alan", false}};
    state.open_dialog = std::string(members_dialog);
    state.yurn_settings_tab = general_tab;
    return state;
}

// The same Yurn seen by Grace, who does not own it.
AppState member_state() {
    AppState state = owner_state();
    state.user = User{"u-2", "Grace"};
    state.yurns[0].owner = false;
    state.yurn_settings_tab = members_tab;
    return state;
}

TEST(DialogHost, NothingOpenLeavesTheMainScreenAsItIs) {
    AppState state = owner_state();
    state.open_dialog.reset();
    const ui::Element shown = dialogs_view(state, ui::text("the main screen"));
    const auto* base = ui::widget_as<ui::Text>(shown);
    ASSERT_NE(base, nullptr) << "no veil or card may be laid over it";
    EXPECT_EQ(base->content(), "the main screen");
}

TEST(DialogHost, ChoosesByPrecedence) {
    struct Case {
        const char* name;
        std::optional<std::string> open;
        bool settings_open;
        std::optional<std::string> pending_for;
        bool owner;
        DialogChoice expected;
    };
    const std::vector<Case> cases{
        {"deletion over the settings of its Yurn", "Members", false, "y-1", true, DialogChoice::Deletion},
        {"deletion of another Yurn shows the settings", "Members", false, "y-2", true, DialogChoice::Named},
        {"deletion without ownership shows the settings", "Members", false, "y-1", false, DialogChoice::Named},
        {"deletion outside the settings dialog", "New Yurn", false, "y-1", true, DialogChoice::Named},
        {"settings over a named dialog", "New Yurn", true, std::nullopt, true, DialogChoice::Settings},
        {"deletion before settings", "Members", true, "y-1", true, DialogChoice::Deletion},
        {"nothing", std::nullopt, false, std::nullopt, true, DialogChoice::None},
        {"a named dialog", "Join Yurn", false, std::nullopt, true, DialogChoice::Named},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = c.owner ? owner_state() : member_state();
        state.open_dialog = c.open;
        state.settings_open = c.settings_open;
        if (c.pending_for) state.pending_deletion = std::make_pair(*c.pending_for, std::string());
        EXPECT_EQ(choose_dialog(state), c.expected);
    }
}

TEST(DialogHost, NamedDialogsHaveTheirTitlesAndWidths) {
    struct Case {
        std::string open;
        std::string title;
        float width_at_1120;
        float width_at_500;
    };
    const std::vector<Case> cases{
        {"New Yurn", "New Yurn", 460, 460},
        {"Join Yurn", "Join Yurn", 460, 460},
        {"Members", "Yurn settings", 620, 468},
        {"Share screen", "Share screen", 460, 460},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        const std::optional<NamedDialog> dialog = named_dialog(c.open);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->title, c.title);
        EXPECT_EQ(card_extent(dialog->width_limit, 1120), c.width_at_1120);
        EXPECT_EQ(card_extent(dialog->width_limit, 500), c.width_at_500);
    }
    EXPECT_FALSE(named_dialog("Invite to Yurn")) << "no content exists for it";
    EXPECT_EQ(card_extent(640, 480), 448);
    EXPECT_EQ(card_extent(520, 400), 368);
    EXPECT_EQ(card_extent(460, 20), 0) << "a window narrower than the margins gives an empty card";
}

TEST(DialogHost, TheCardHasATitleBarWhoseCrossClosesTheDialogs) {
    const ui::Element shown = dialogs_view(owner_state(), ui::text("the main screen"));
    EXPECT_TRUE(has_text(shown, "the main screen")) << "the main screen stays under the veil";
    EXPECT_TRUE(has_text(shown, "Yurn settings"));
    const ui::Tooltip* close = test::tooltip_showing(shown, "Close dialog");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(test::buttons_emitting<msg::CloseDialogs>(shown).size(), 1u);
}

TEST(DialogHost, TheShareScreenDialogHasItsCloseButtonAndNoEnabledStartWithoutASource) {
    AppState state = owner_state();
    state.open_dialog = std::string(share_screen_dialog);
    const ui::Element shown = dialogs_view(state, ui::text("the main screen"));
    EXPECT_EQ(button_labels(shown).size(), 2u) << "the close button and Start sharing";
    EXPECT_EQ(test::buttons_emitting<msg::CloseDialogs>(shown).size(), 1u);
    EXPECT_FALSE(press(shown, "Start sharing"));
}

TEST(DialogHost, SettingsAreDrawnInPlaceOfANamedDialog) {
    AppState state = owner_state();
    state.open_dialog = std::string(new_yurn_dialog);
    state.settings_open = true;
    const ui::Element shown = dialogs_view(state, ui::text("the main screen"));
    EXPECT_TRUE(has_text(shown, "Settings"));
    EXPECT_FALSE(has_text(shown, "Create a Yurn"));
    EXPECT_TRUE(has_text(shown, "the main screen")) << "under the veil";
}

TEST(MainView, TheOpenDialogIsDrawnOverTheMainScreen) {
    AppState state = owner_state();
    state.open_dialog = std::string(new_yurn_dialog);
    ManualClock clock(1'700'000'000'000);
    const ui::Element shown = main_view_at(state, state.main_window, clock);
    EXPECT_TRUE(has_text(shown, "Create a Yurn"));
    EXPECT_TRUE(has_text(shown, "Friday people")) << "the sidebar stays under the veil";
}

TEST(CreateDialog, NameInputAndButton) {
    AppState state = owner_state();
    state.open_dialog = std::string(new_yurn_dialog);
    state.yurn_name_input = "Saturday \u05e9\u05dc\u05d5\u05dd e\u0301 \U0001F469\u200D\U0001F4BB";
    state.yurn_status = "Something went wrong.";
    const ui::Element content = column_of(create_yurn_content(state));
    EXPECT_TRUE(has_text(content, "Create a Yurn"));
    const ui::TextInput* name = input_with_placeholder(content, "Yurn name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->value(), state.yurn_name_input) << "shown as typed, right-to-left, combining and ZWJ text included";
    EXPECT_FALSE(name->is_read_only());
    ASSERT_TRUE(name->submit_message());
    EXPECT_TRUE(name->submit_message()->get<AppMessage>()->is<msg::CreateYurn>());
    EXPECT_EQ(button_labels(content), std::vector<std::string>{"Create Yurn"});
    const auto created = press(content, "Create Yurn");
    ASSERT_TRUE(created) << "always enabled";
    EXPECT_TRUE(created->is<msg::CreateYurn>());
    EXPECT_TRUE(has_text(content, "Something went wrong."));
}

TEST(JoinDialog, IdleAndJoining) {
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "joining" : "idle");
        AppState state = owner_state();
        state.open_dialog = std::string(join_yurn_dialog);
        state.join_code = "AB12CD";
        state.yurn_busy = busy;
        const ui::Element content = column_of(join_yurn_content(state));
        EXPECT_TRUE(has_text(content, "Enter a private Yurn code"));
        const ui::TextInput* code = input_with_placeholder(content, "Enter or paste private Yurn code");
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(code->value(), "AB12CD");
        EXPECT_FALSE(code->is_read_only()) << "editable while a join is under way";
        ASSERT_TRUE(code->submit_message());
        EXPECT_TRUE(code->submit_message()->get<AppMessage>()->is<msg::JoinYurn>());
        if (busy) {
            EXPECT_FALSE(press(content, "Joining\u2026")) << "disabled";
            EXPECT_EQ(button_labelled(content, "Join Yurn"), nullptr);
        } else {
            const auto join = press(content, "Join Yurn");
            ASSERT_TRUE(join);
            EXPECT_TRUE(join->is<msg::JoinYurn>());
        }
    }
}

// The field is single-line, so a paste arrives with its line breaks as blanks; the code must
// still come out of the whole invitation.
TEST(JoinDialog, PastingTheWholeInvitationLeavesTheCode) {
    struct Case {
        const char* name;
        std::string clipboard;
        std::string code;
    };
    const std::string huge(1'000'000, 'A');
    const std::vector<Case> cases{
        {"invitation", invitation_text("Friends", "AB12CD"), "AB12CD"},
        {"invitation with CRLF", "Join my Yurn, Friends. In Yurn, choose Join Yurn and enter:\r\n\r\nYurn code: AB12CD\r\n",
         "AB12CD"},
        {"a path-like code is kept as typed", "../v1/yurns/ya", "../v1/yurns/ya"},
        {"a megabyte", huge, huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = owner_state();
        state.open_dialog = std::string(join_yurn_dialog);
        ui::testing::Harness h({460, 300});
        h.view(column_of(join_yurn_content(state)));
        h.click(h.bounds({1}).center());
        h.clipboard().standard = c.clipboard;
        h.key(ui::NamedKey::None, "v", ui::Modifiers{.control = true});
        std::vector<std::string> published;
        for (const ui::Message& m : h.take_messages()) {
            const AppMessage* app = m.get<AppMessage>();
            if (app && app->is<msg::JoinCodeChanged>()) published.push_back(app->get_if<msg::JoinCodeChanged>()->text);
        }
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(extract_join_code(published[0]), c.code);
    }
}

// Under the veil the card still takes the pointer and the keyboard.
TEST(DialogHost, TheCardOverTheVeilTakesClicksAndTyping) {
    AppState state = owner_state();
    state.open_dialog = std::string(new_yurn_dialog);
    ui::testing::Harness h({1120, 780});
    auto under = ui::button(ui::space().width(ui::Length::fill()).height(ui::Length::fill()))
                     .width(ui::Length::fill())
                     .height(ui::Length::fill())
                     .on_press(AppMessage{msg::OpenJoinYurn{}});
    h.view(dialogs_view(state, std::move(under)));
    ui::testing::RecordingRenderer painted;
    h.draw(painted);
    std::optional<ui::Rectangle> heading;
    for (const auto& text : painted.texts)
        if (text.content == "Create a Yurn") heading = text.bounds;
    ASSERT_TRUE(heading);
    // The name input lies 12 pixels below the heading and is 40 high.
    h.click(ui::Point{heading->center().x, heading->y + heading->height + 12 + 20});
    h.type("Dune");
    std::vector<std::string> typed;
    for (const ui::Message& m : h.take_messages()) {
        const AppMessage* app = m.get<AppMessage>();
        ASSERT_NE(app, nullptr);
        EXPECT_FALSE(app->is<msg::OpenJoinYurn>()) << "the screen under the veil got the click";
        if (const auto* changed = app->get_if<msg::YurnNameChanged>()) typed.push_back(changed->text);
    }
    EXPECT_EQ(typed, (std::vector<std::string>{"D", "Du", "Dun", "Dune"}));
}

TEST(YurnSettings, TabsFollowOwnership) {
    const ui::Element owner = column_of(yurn_settings_content(owner_state()));
    const std::vector<msg::YurnSettingsTab> tabs = test::messages_emitted<msg::YurnSettingsTab>(owner);
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].tab, general_tab);
    EXPECT_EQ(tabs[1].tab, invite_tab);
    EXPECT_EQ(tabs[2].tab, members_tab);
    EXPECT_TRUE(button_labelled(owner, "General") && button_labelled(owner, "Invite"));

    const ui::Element member = column_of(yurn_settings_content(member_state()));
    const std::vector<msg::YurnSettingsTab> member_tabs = test::messages_emitted<msg::YurnSettingsTab>(member);
    ASSERT_EQ(member_tabs.size(), 1u);
    EXPECT_EQ(member_tabs[0].tab, members_tab);
    EXPECT_EQ(button_labelled(member, "General"), nullptr);
}

TEST(YurnSettings, AMemberOnAnOwnersTabSeesOnlyTheBarAndTheStatus) {
    AppState state = member_state();
    state.yurn_settings_tab = general_tab;
    state.yurn_status = "Updated.";
    const std::vector<ui::Element> content = yurn_settings_content(state);
    ASSERT_EQ(content.size(), 3u) << "tab bar, rule, status line";
    EXPECT_TRUE(has_text(content.back(), "Updated."));
    EXPECT_FALSE(has_text(column_of(yurn_settings_content(state)), "Save name"));
}

TEST(GeneralTab, RenameAndDeleteFollowTheBusyFlag) {
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        AppState state = owner_state();
        state.yurn_name_input = "Friday people";
        state.yurn_busy = busy;
        const ui::Element content = column_of(yurn_settings_content(state));
        const ui::TextInput* name = input_with_placeholder(content, "Yurn name");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->value(), "Friday people");
        ASSERT_TRUE(name->submit_message());
        EXPECT_TRUE(name->submit_message()->get<AppMessage>()->is<msg::SaveYurnName>());
        const auto save = press(content, "Save name");
        const auto remove = press(content, "Delete Yurn");
        EXPECT_EQ(save.has_value(), !busy);
        EXPECT_EQ(remove.has_value(), !busy);
        if (!busy) {
            EXPECT_TRUE(save->is<msg::SaveYurnName>());
            EXPECT_TRUE(remove->is<msg::BeginYurnDeletion>());
        }
    }
}

TEST(InviteTab, TheCodeAreaByState) {
    const Invitation invitation{"inv-1", "AB12CD", std::nullopt, "y-1"};
    Invitation expiring = invitation;
    expiring.expires_at = 1'700'000'000'000;
    struct Case {
        const char* name;
        std::optional<Invitation> shown;
        bool busy;
        bool loaded;
        std::vector<std::string> texts;
        std::vector<std::string> buttons;
    };
    const std::string loading = "Loading invite\u2026";
    const std::string disabled = "This invite is disabled. Reset it under Advanced to invite friends.";
    const std::vector<Case> cases{
        {"active", invitation, false, true, {"AB12CD"}, {"Copy invite"}},
        {"active with expiry", expiring, false, true, {"AB12CD", expiry_text(*expiring.expires_at)}, {"Copy invite"}},
        {"loading", std::nullopt, true, false, {loading}, {}},
        {"disabled", std::nullopt, false, true, {disabled}, {}},
        {"not loaded", std::nullopt, false, false, {}, {"Retry"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = owner_state();
        state.yurn_settings_tab = invite_tab;
        state.shown_invitation = c.shown;
        state.yurn_busy = c.busy;
        state.share_code_loaded = c.loaded;
        const ui::Element content = column_of(yurn_settings_content(state));
        for (const std::string& text : c.texts) EXPECT_TRUE(has_text(content, text)) << text;
        for (const std::string& other : {loading, disabled}) {
            if (std::find(c.texts.begin(), c.texts.end(), other) == c.texts.end()) {
                EXPECT_FALSE(has_text(content, other));
            }
        }
        std::vector<std::string> expected{"General", "Invite", "Members"};
        expected.insert(expected.end(), c.buttons.begin(), c.buttons.end());
        expected.push_back("Advanced \u25be");
        EXPECT_EQ(button_labels(content), expected);
    }
    AppState state = owner_state();
    state.yurn_settings_tab = invite_tab;
    const ui::Element content = column_of(yurn_settings_content(state));
    const auto retry = press(content, "Retry");
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->get_if<msg::RunYurnAction>()->action.operation, YurnOperation::LoadShareCode);
    state.shown_invitation = invitation;
    const auto copy = press(column_of(yurn_settings_content(state)), "Copy invite");
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->is<msg::CopyInvite>());
}

TEST(InviteTab, ResetIsOfferedUnderAdvancedOnceLoadedAndAsksFirst) {
    struct Case {
        bool open;
        bool loaded;
        bool busy;
        bool offered;
    };
    for (const Case& c : std::vector<Case>{{true, true, false, true},
                                           {false, true, false, false},
                                           {true, false, false, false},
                                           {true, true, true, false}}) {
        SCOPED_TRACE(::testing::Message() << "open " << c.open << " loaded " << c.loaded << " busy " << c.busy);
        AppState state = owner_state();
        state.yurn_settings_tab = invite_tab;
        state.yurn_advanced_open = c.open;
        state.share_code_loaded = c.loaded;
        state.yurn_busy = c.busy;
        state.share_code_id = "code-7";
        const ui::Element content = column_of(yurn_settings_content(state));
        EXPECT_NE(button_labelled(content, c.open ? "Advanced \u25b4" : "Advanced \u25be"), nullptr);
        EXPECT_EQ(button_labelled(content, "Reset invite code") != nullptr, c.offered);
        if (!c.offered) continue;
        const auto ask = press(content, "Reset invite code");
        ASSERT_TRUE(ask);
        const auto* asked = ask->get_if<msg::AskYurnAction>();
        ASSERT_NE(asked, nullptr);
        EXPECT_EQ(asked->action.operation, YurnOperation::ResetShareCode);
        EXPECT_EQ(asked->action.argument, std::optional<std::string>("code-7"));
        EXPECT_EQ(asked->question, "invite code");
    }

    AppState state = owner_state();
    state.yurn_settings_tab = invite_tab;
    state.pending_yurn_action = std::make_pair(YurnAction{YurnOperation::ResetShareCode, "code-7"}, "invite code");
    const ui::Element content = column_of(yurn_settings_content(state));
    EXPECT_TRUE(has_text(content, "Reset invite code? The old code stops working. Existing members stay."));
    EXPECT_TRUE(press(content, "Reset code")->is<msg::ConfirmYurnAction>());
    EXPECT_TRUE(press(content, "Cancel")->is<msg::CancelYurnAction>());
}

TEST(MembersTab, OwnerGetsKickAndBanForMembersWhoAreNotOwners) {
    AppState state = owner_state();
    state.yurn_settings_tab = members_tab;
    state.bans = {Banned{"u-9", "Mallory"}};
    state.bans_loaded = true;
    const ui::Element content = column_of(yurn_settings_content(state));
    EXPECT_TRUE(has_text(content, "Ada Lovelace \u00b7 owner"));
    EXPECT_TRUE(has_text(content, "Grace"));
    const std::vector<msg::AskYurnAction> asks = test::messages_emitted<msg::AskYurnAction>(content);
    ASSERT_EQ(asks.size(), 4u) << "Kick and Ban for Grace and for Alan, none for the owner";
    EXPECT_EQ(asks[0].action, (YurnAction{YurnOperation::RemoveMember, "u-2"}));
    EXPECT_EQ(asks[0].question, "Grace");
    EXPECT_EQ(asks[1].action, (YurnAction{YurnOperation::BanMember, "u-2"}));
    EXPECT_EQ(asks[3].action, (YurnAction{YurnOperation::BanMember, "u-3"}));
    const std::vector<msg::RunYurnAction> runs = test::messages_emitted<msg::RunYurnAction>(content);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].action, (YurnAction{YurnOperation::UnbanMember, "u-9"}));
    EXPECT_EQ(runs[1].action, (YurnAction{YurnOperation::ListBans, std::nullopt}));
    EXPECT_TRUE(has_text(content, "Banned members") && has_text(content, "Mallory"));
}

TEST(MembersTab, WhileBusyKickBanAndUnbanAreAbsentAndRefreshStays) {
    AppState state = owner_state();
    state.yurn_settings_tab = members_tab;
    state.bans = {Banned{"u-9", "Mallory"}};
    state.yurn_busy = true;
    const ui::Element content = column_of(yurn_settings_content(state));
    EXPECT_TRUE(test::buttons_emitting<msg::AskYurnAction>(content).empty());
    const std::vector<msg::RunYurnAction> runs = test::messages_emitted<msg::RunYurnAction>(content);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].action.operation, YurnOperation::ListBans);
}

TEST(MembersTab, TheEmptyBanListSaysWhy) {
    struct Case {
        bool busy;
        bool loaded;
        std::string line;
    };
    for (const Case& c : std::vector<Case>{{true, false, "Loading bans\u2026"},
                                           {true, true, "Loading bans\u2026"},
                                           {false, true, "No banned members."},
                                           {false, false, "Bans could not be loaded. Refresh to check."}}) {
        SCOPED_TRACE(c.line);
        AppState state = owner_state();
        state.yurn_settings_tab = members_tab;
        state.yurn_busy = c.busy;
        state.bans_loaded = c.loaded;
        EXPECT_TRUE(has_text(column_of(yurn_settings_content(state)), c.line));
    }
}

TEST(MembersTab, AMemberSeesTheRosterOnly) {
    const ui::Element content = column_of(yurn_settings_content(member_state()));
    EXPECT_TRUE(has_text(content, "Ada Lovelace \u00b7 owner"));
    EXPECT_TRUE(has_text(content, "Grace") && has_text(content, "Alan"));
    EXPECT_EQ(button_labels(content), std::vector<std::string>{"Members"}) << "the tab, and no other control";
    EXPECT_FALSE(has_text(content, "Banned members"));
}

// A member banned while the tab is open loses the room, and with it the roster.
TEST(MembersTab, AnEmptyRosterLeavesTheHeadingAndTheOwnersBanSection) {
    for (const bool owner : {true, false}) {
        SCOPED_TRACE(owner ? "owner" : "member");
        AppState state = owner ? owner_state() : member_state();
        state.yurn_settings_tab = members_tab;
        state.chat_room.members.clear();
        const ui::Element content = column_of(yurn_settings_content(state));
        EXPECT_TRUE(has_text(content, "Members"));
        EXPECT_TRUE(test::buttons_emitting<msg::AskYurnAction>(content).empty());
        EXPECT_EQ(has_text(content, "Banned members"), owner);
    }
}

TEST(MembersTab, TheRosterOfAnotherYurnIsNotShown) {
    AppState state = owner_state();
    state.yurn_settings_tab = members_tab;
    state.chat_room.yurn_id = "y-2";
    const ui::Element content = column_of(yurn_settings_content(state));
    EXPECT_FALSE(has_text(content, "Grace"));
}

TEST(MembersTab, TheConfirmationPanelAsksBeforeKickOrBan) {
    struct Case {
        YurnOperation operation;
        std::string question;
        std::string consequence;
    };
    for (const Case& c : std::vector<Case>{{YurnOperation::BanMember, "Ban Grace?", "They cannot rejoin until unbanned."},
                                           {YurnOperation::RemoveMember, "Kick Grace?", "They may rejoin with a valid code."}}) {
        SCOPED_TRACE(c.question);
        AppState state = owner_state();
        state.yurn_settings_tab = members_tab;
        state.pending_yurn_action = std::make_pair(YurnAction{c.operation, "u-2"}, "Grace");
        const ui::Element content = column_of(yurn_settings_content(state));
        EXPECT_TRUE(has_text(content, c.question));
        EXPECT_TRUE(has_text(content, c.consequence));
        EXPECT_TRUE(press(content, "Confirm")->is<msg::ConfirmYurnAction>());
        EXPECT_TRUE(press(content, "Cancel")->is<msg::CancelYurnAction>());
    }
}

struct DeletionCase {
    const char* name;
    std::string typed;
    bool busy;
    bool listed;
};

TEST(DeletionCard, ControlsByState) {
    const std::vector<DeletionCase> cases{
        {"typing", "DELET", false, true},     {"lower case", "delete", false, true},
        {"trailing blank", "DELETE ", false, true}, {"confirmed", "DELETE", false, true},
        {"deleting", "DELETE", true, true},  {"removed elsewhere", "DELETE", false, false},
    };
    for (const DeletionCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = owner_state();
        state.pending_deletion = std::make_pair(std::string("y-1"), c.typed);
        state.yurn_busy = c.busy;
        if (!c.listed) state.yurns.erase(state.yurns.begin());
        const ui::Element card = deletion_card(state);
        EXPECT_TRUE(has_text(card, std::string("Permanently delete \u201c") + (c.listed ? "Friday people" : "this Yurn") +
                                       "\u201d? "));
        EXPECT_TRUE(has_text(card, "Everyone must leave voice and stop sharing or audio tests first."));

        const ui::TextInput* typed = input_with_placeholder(card, "Type DELETE");
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->value(), c.typed);
        EXPECT_EQ(typed->is_read_only(), c.busy);
        EXPECT_EQ(typed->submit_message().has_value(), !c.busy);

        const bool ready = c.typed == "DELETE" && !c.busy;
        const auto remove = press(card, c.busy ? "Deleting\u2026" : "Delete Yurn");
        EXPECT_EQ(remove.has_value(), ready);
        if (ready) {
            EXPECT_TRUE(remove->is<msg::ConfirmYurnDeletion>());
        }
        EXPECT_EQ(deletion_ready(state), ready);

        // The cross and Cancel both cancel, and neither reacts while deleting.
        const auto cancels = test::buttons_emitting<msg::CancelYurnDeletion>(card);
        EXPECT_EQ(cancels.size(), c.busy ? 0u : 2u);
        EXPECT_EQ(test::button_count(card), 3u);
    }
}

TEST(DeletionCard, IsDrawnInPlaceOfTheSettingsUntilTheSelectionMoves) {
    AppState state = owner_state();
    state.pending_deletion = std::make_pair(std::string("y-1"), std::string("DELETE"));
    const ui::Element shown = dialogs_view(state, ui::text("the main screen"));
    EXPECT_NE(input_with_placeholder(shown, "Type DELETE"), nullptr);
    EXPECT_FALSE(has_text(shown, "Yurn settings"));
    EXPECT_EQ(test::tooltip_showing(shown, "Close dialog"), nullptr) << "the card has its own header";

    state.selected_yurn = "y-3";
    state.yurns.push_back(test::make_yurn("y-3", "Third", true));
    const ui::Element moved = dialogs_view(state, ui::text("the main screen"));
    EXPECT_TRUE(has_text(moved, "Yurn settings"));
    EXPECT_EQ(input_with_placeholder(moved, "Type DELETE"), nullptr);
    EXPECT_FALSE(deletion_ready(state)) << "the pending deletion names another Yurn";
}

}  // namespace
}  // namespace yurn
