// The presence line of a sidebar card: the waiting and empty texts, four avatars at most with
// the count of the others, speaking borders only while the list is fresh, and the tooltips.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "theme/elements.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "view_fixtures.hpp"
#include "views/presence_summary.hpp"

namespace yurn {
namespace {

using test::has_text;
using test::make_person;

constexpr std::int64_t now = 1'700'000'000'000;

struct PresenceFixture : ::testing::Test {
    AppState state = test::signed_in_state();
    Yurn yurn = test::make_yurn("y1", "Friday people");

    YurnPresence& record(std::uint64_t count, std::vector<Person> people) {
        state.presence.push_back(YurnPresence{count, yurn.id, std::move(people), {}, 0});
        return state.presence.back();
    }
    ui::Element row() const { return yurn_presence_row(state, yurn, now); }
};

std::vector<Person> people(int n) {
    std::vector<Person> out;
    for (int i = 0; i < n; ++i) out.push_back(make_person("p" + std::to_string(i), "Person " + std::to_string(i)));
    return out;
}

TEST_F(PresenceFixture, WithoutARecordItIsStillConnecting) {
    // Another Yurn's record does not count.
    state.presence.push_back(YurnPresence{3, "other", people(3), {}, 0});
    const ui::Element summary = row();
    EXPECT_EQ(ui::testing::texts_in(summary), (std::vector<std::string>{"Connecting\u2026"}));
    EXPECT_EQ(test::text_widget(summary, "Connecting\u2026")->run().size, 10);
}

struct CountCase {
    std::uint64_t count;
    int listed;
    std::size_t avatars;
    std::string overflow;  // empty: no overflow text
};

TEST_F(PresenceFixture, ShowsAtMostFourAvatarsAndCountsTheOthers) {
    const CountCase cases[] = {
        {6, 6, 4, "+2"}, {5, 2, 2, "+3"}, {3, 0, 0, "+3"}, {4, 4, 4, ""}, {1, 1, 1, ""},
        // A count below the listed people shows the listed ones and nothing more.
        {2, 4, 4, ""},
        // The limits: the longest list the service may send and the largest count.
        {std::numeric_limits<std::uint64_t>::max(), static_cast<int>(max_presence_people), 4, "+18446744073709551611"},
    };
    for (const CountCase& c : cases) {
        state.presence.clear();
        record(c.count, people(c.listed));
        const ui::Element summary = row();
        EXPECT_EQ(test::tooltips_in(summary).size(), c.avatars) << c.count << "/" << c.listed;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.avatars; ++i) expected.push_back("Person " + std::to_string(i) + " \u00b7 Active");
        if (!c.overflow.empty()) {
            EXPECT_TRUE(has_text(summary, c.overflow)) << c.count << "/" << c.listed;
        }
        for (const std::string& tip : expected) EXPECT_NE(test::tooltip_showing(summary, tip), nullptr) << tip;
        EXPECT_FALSE(has_text(summary, "Person 4 \u00b7 Active"));
        EXPECT_FALSE(has_text(summary, "No one here"));
    }
}

TEST_F(PresenceFixture, ACountOfZeroSaysNoOneHereWhateverIsListed) {
    record(0, people(3));
    const ui::Element summary = row();
    EXPECT_EQ(ui::testing::texts_in(summary), (std::vector<std::string>{"No one here"}));
    EXPECT_TRUE(test::tooltips_in(summary).empty());
}

TEST_F(PresenceFixture, OnlyExactlyActiveIsActive) {
    record(3, {make_person("a", "Ann", "active"), make_person("b", "Bob", "Active"), make_person("c", "Cy", "")});
    const ui::Element summary = row();
    EXPECT_NE(test::tooltip_showing(summary, "Ann \u00b7 Active"), nullptr);
    EXPECT_NE(test::tooltip_showing(summary, "Bob \u00b7 Away"), nullptr);
    EXPECT_NE(test::tooltip_showing(summary, "Cy \u00b7 Away"), nullptr);
}

TEST(SpeakingList, IsTrustedOnlyWhileFreshAndAtMostTwoSecondsAhead) {
    YurnPresence presence;
    const std::pair<std::int64_t, bool> cases[] = {
        {now - 1, false}, {now, false}, {now + 1, true}, {now + 2000, true}, {now + 2001, false},
        {std::numeric_limits<std::int64_t>::max(), false}, {std::numeric_limits<std::int64_t>::min(), false},
    };
    for (const auto& [until, counts] : cases) {
        presence.speaking_fresh_until = until;
        EXPECT_EQ(speaking_list_counts(presence, now), counts) << until - now;
    }
    // Near the ends of the range the comparison does not overflow.
    presence.speaking_fresh_until = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(speaking_list_counts(presence, std::numeric_limits<std::int64_t>::min()));
    EXPECT_TRUE(speaking_list_counts(presence, std::numeric_limits<std::int64_t>::max() - 5));
}

// The avatar's surface: a speaking avatar is drawn with the speaking style.
bool drawn_speaking(const ui::Element& summary, const std::string& name) {
    const ui::Tooltip* tip = test::tooltip_showing(summary, name + " \u00b7 Active");
    if (tip == nullptr) return false;
    const ui::ContainerStyle speaking = avatar_style(avatar_colour(name), false, true);
    return ui::testing::find_widget<ui::Container>(tip->content(), [&](const ui::Container& c) {
               return c.style_value() == speaking;
           }) != nullptr;
}

TEST_F(PresenceFixture, SpeakersAreRingedWhileTheListIsFresh) {
    YurnPresence& r = record(2, {make_person("a", "Ann"), make_person("b", "Bob")});
    r.speaking_user_ids = {"b", "nobody"};
    r.speaking_fresh_until = now + 2000;
    ui::Element summary = row();
    EXPECT_FALSE(drawn_speaking(summary, "Ann"));
    EXPECT_TRUE(drawn_speaking(summary, "Bob"));

    state.presence.back().speaking_fresh_until = now;  // stale at this instant
    summary = row();
    EXPECT_FALSE(drawn_speaking(summary, "Bob"));
}

struct BoxCase {
    const char* name;
    bool has_record;
    std::uint64_t count;
    int listed;
    float height;
    ui::Padding padding;
};

// The outermost box: 20 high around the waiting and empty texts, 26 high with room for the
// presence dot at the right and bottom around the avatars, even when only "+n" remains.
TEST_F(PresenceFixture, TheSummarySitsInABoxSizedForItsContent) {
    const BoxCase cases[] = {
        {"no record", false, 0, 0, 20, ui::Padding{0}},
        {"nobody present", true, 0, 2, 20, ui::Padding{0}},
        {"avatars", true, 2, 2, 26, ui::Padding{0, 6, 6, 0}},
        {"only the overflow", true, 3, 0, 26, ui::Padding{0, 6, 6, 0}},
    };
    for (const BoxCase& c : cases) {
        state.presence.clear();
        if (c.has_record) record(c.count, people(c.listed));
        const ui::Element summary = row();
        const auto* box = ui::widget_as<ui::Container>(summary);
        ASSERT_NE(box, nullptr) << c.name;
        EXPECT_EQ(box->height(), ui::Length(c.height)) << c.name;
        EXPECT_TRUE(box->width().is_shrink()) << c.name;
        EXPECT_EQ(box->padding_value(), c.padding) << c.name;
    }
}

TEST_F(PresenceFixture, APersonWithoutANameGetsTheSecondAvatarColour) {
    record(1, {make_person("x", "")});
    const ui::Element summary = row();
    const ui::Tooltip* tip = test::tooltip_showing(summary, " \u00b7 Active");
    ASSERT_NE(tip, nullptr);
    const ui::ContainerStyle expected = avatar_style(theme_colour("avatar.1"), false, false);
    EXPECT_NE(ui::testing::find_widget<ui::Container>(tip->content(),
                                                      [&](const ui::Container& c) { return c.style_value() == expected; }),
              nullptr);
}

TEST_F(PresenceFixture, LongAndMarkedUpNamesAreShownAsText) {
    const std::string long_name(10000, 'n');
    record(2, {make_person("a", long_name), make_person("b", "<i>Bob</i> &amp;")});
    const ui::Element summary = row();
    EXPECT_NE(test::tooltip_showing(summary, long_name + " \u00b7 Active"), nullptr);
    EXPECT_NE(test::tooltip_showing(summary, "<i>Bob</i> &amp; \u00b7 Active"), nullptr);
}

}  // namespace
}  // namespace yurn
