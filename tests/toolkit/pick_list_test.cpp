// Pick lists: the placeholder, opening the menu, choosing with the pointer and with the keyboard,
// closing on Escape and on a click elsewhere, and placing the menu where there is room.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "toolkit/pick_list.hpp"
#include "toolkit/testing.hpp"

namespace yurn::ui {
namespace {

struct Chosen {
    std::string label;
};
struct Pressed {};

const std::vector<std::string> kOptions{"One", "Two", "Three"};

// With the fixed measure at size 13 a row is 13 x 1.3 + 10 (padding) = 16.9 + 10 high.
constexpr float kRow = 26.9F;

PickList make(std::optional<std::string> selected) {
    return pick_list(kOptions, std::move(selected), [](std::string s) { return Chosen{std::move(s)}; }).placeholder("Pick one");
}

std::vector<testing::RecordingRenderer::TextCall> drawn(testing::Harness& h) {
    testing::RecordingRenderer r;
    h.draw(r);
    return r.texts;
}

bool shows(testing::Harness& h, const std::string& s) {
    const auto texts = drawn(h);
    return std::any_of(texts.begin(), texts.end(), [&](const auto& t) { return t.content == s; });
}

std::vector<std::string> chosen(testing::Harness& h) {
    std::vector<std::string> out;
    for (const Chosen& c : h.take_messages_of<Chosen>()) out.push_back(c.label);
    return out;
}

// The centre of menu entry i when the menu opens below a field at the top of the window.
Point entry(std::size_t i) { return {20, kRow + 1 + kRow * (static_cast<float>(i) + 0.5F)}; }

class PickListTest : public ::testing::Test {
protected:
    testing::Harness h{{240, 300}};
};

TEST_F(PickListTest, ShowsThePlaceholderUntilSomethingIsSelected) {
    h.view(make(std::nullopt));
    auto texts = drawn(h);
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_EQ(texts[0].content, "Pick one");
    EXPECT_EQ(texts[0].color, default_pick_list_style(PickListStatus::Active).placeholder_color);

    h.view(make("Two"));
    texts = drawn(h);
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_EQ(texts[0].content, "Two");
    EXPECT_EQ(texts[0].color, default_pick_list_style(PickListStatus::Active).text_color);
}

TEST_F(PickListTest, AClickOpensTheMenuBelowAndAPointerChoiceClosesIt) {
    h.view(make("One"));
    EXPECT_FALSE(shows(h, "Three"));
    h.click({20, 10});
    EXPECT_TRUE(shows(h, "Two"));
    EXPECT_TRUE(shows(h, "Three"));
    EXPECT_TRUE(chosen(h).empty());

    h.click(entry(2));
    EXPECT_EQ(chosen(h), std::vector<std::string>{"Three"});
    EXPECT_FALSE(shows(h, "Two"));
}

TEST_F(PickListTest, KeysMoveFromTheSelectedEntryAndEnterChooses) {
    h.view(make("One"));
    h.click({20, 10});
    h.key(NamedKey::Down);
    h.key(NamedKey::Down);
    h.key(NamedKey::Down);  // stays on the last entry
    h.key(NamedKey::Up);
    h.key(NamedKey::Enter);
    EXPECT_EQ(chosen(h), std::vector<std::string>{"Two"});
    EXPECT_FALSE(shows(h, "Three"));

    // A focused, closed list opens from the keyboard.
    h.key(NamedKey::Down);
    EXPECT_TRUE(shows(h, "Three"));
}

TEST_F(PickListTest, TheEntryUnderThePointerIsDrawnSelected) {
    h.view(make(std::nullopt));
    h.click({20, 10});
    h.move_to(entry(1));
    const MenuStyle menu = default_menu_style();
    for (const auto& t : drawn(h)) {
        if (t.content == "Two") {
            EXPECT_EQ(t.color, menu.selected_text_color);
        } else if (t.content == "One" || t.content == "Three") {
            EXPECT_EQ(t.color, menu.text_color) << t.content;
        }
    }
}

TEST_F(PickListTest, EscapeAndClicksElsewhereCloseWithoutChoosing) {
    h.view(column({make("One"), space().height(150),
                   button(text("Below")).on_press(Pressed{}).width(200).height(40)}));
    h.click({20, 10});
    h.key(NamedKey::Escape);
    EXPECT_FALSE(shows(h, "Three"));

    h.click({20, 10});
    ASSERT_TRUE(shows(h, "Three"));
    // The click closes the menu and still reaches the button it lands on.
    h.click({20, kRow + 160});
    EXPECT_FALSE(shows(h, "Three"));
    const auto messages = h.take_messages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_NE(messages[0].get<Pressed>(), nullptr);

    // A second click on the field while open just closes it.
    h.click({20, 10});
    h.click({20, 10});
    EXPECT_FALSE(shows(h, "Three"));
    EXPECT_TRUE(chosen(h).empty());
}

TEST_F(PickListTest, OpensAboveWhenThereIsNoRoomBelow) {
    h.view(column({space().height(250), make("One")}));
    h.click({20, 260});
    testing::RecordingRenderer r;
    h.draw(r);
    const auto three = std::find_if(r.texts.begin(), r.texts.end(), [](const auto& t) { return t.content == "Three"; });
    ASSERT_NE(three, r.texts.end());
    EXPECT_LT(three->bounds.bottom(), 250);
    EXPECT_GT(three->bounds.y, 250 - 3 * kRow - 2);
}

struct Device {
    int id;
    std::string name;
    bool operator==(const Device&) const = default;
};
std::string to_string(const Device& d) { return d.name + " #" + std::to_string(d.id); }

TEST(PickListOptions, AnyTypeWithALabelCanBeChosen) {
    testing::Harness h({240, 300});
    const std::vector<Device> devices{{1, "Mic"}, {2, "Headset"}};
    h.view(pick_list(devices, std::optional<Device>(devices[1]), [](Device d) { return d.id; }));
    EXPECT_TRUE(shows(h, "Headset #2"));
    h.click({20, 10});
    h.click(entry(0));
    EXPECT_EQ(h.take_messages_of<int>(), std::vector<int>{1});

    h.view(pick_list(std::vector<int>{10, 20}, 20, [](int v) { return v; }));
    EXPECT_TRUE(shows(h, "20"));
    h.view(pick_list(std::vector<int>{10, 20}, std::nullopt, [](int v) { return v; }).placeholder("None"));
    EXPECT_TRUE(shows(h, "None"));
}

}  // namespace
}  // namespace yurn::ui
