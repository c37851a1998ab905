// The text input: grapheme-wise caret and editing, selection by keys and pointer, the clipboard and
// the paste hook, the input method, focus and widget operations, secure and read-only fields, and
// text that is long, unbroken, combining or right-to-left.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/operations.hpp"
#include "toolkit/qt_platform.hpp"
#include "toolkit/runtime.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/text_input.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

using namespace std::chrono_literals;

struct Edited {
    std::string field;
    std::string value;
};
struct Submitted {};
struct PasteAsked {
    PasteRequest request;
};
struct PastedValue {
    std::string value;
};

constexpr Modifiers kControl{false, true, false, false};
constexpr Modifiers kShift{true, false, false, false};
constexpr Modifiers kControlShift{true, true, false, false};

// FixedTextMeasure: size 16 makes every scalar value 8 px wide and the line 20.8 px high.
constexpr float kAdvance = 8;

// One or two inputs whose values live here, as an application keeps them: every edit message is
// applied and the view rebuilt, so the widgets stay controlled.
class Field : public ::testing::Test {
protected:
    void show() {
        std::vector<Element> inputs;
        inputs.push_back(input("a", values[0]));
        if (two) inputs.push_back(input("b", values[1]));
        h.view(column(std::move(inputs)));
    }

    Element input(const std::string& id, const std::string& value) {
        // Each optional part goes through a fresh value: the builders hand back the same object.
        TextInput t = text_input("Write here", value).id(id).padding(Padding{0}).on_submit(Submitted{}).secure(secure);
        if (!read_only) t = TextInput(std::move(t).on_input([id](std::string v) { return Edited{id, std::move(v)}; }));
        if (hook) t = TextInput(std::move(t).on_paste_request([](PasteRequest r) { return Message::of(PasteAsked{std::move(r)}); }));
        if (paste_message) t = TextInput(std::move(t).on_paste([](std::string v) { return Message::of(PastedValue{std::move(v)}); }));
        if (narrow) t = TextInput(std::move(t).width(100));
        return t;
    }

    // Applies what the inputs published; the other messages are kept for the test.
    void apply() {
        for (Message& m : h.take_messages()) {
            if (const auto* e = m.get<Edited>()) {
                values[e->field == "a" ? 0 : 1] = e->value;
                edits.push_back(e->value);
            } else if (const auto* p = m.get<PastedValue>()) {
                values[0] = p->value;
                pasted.push_back(p->value);
            } else if (const auto* r = m.get<PasteAsked>()) {
                requests.push_back(r->request);
            } else if (m.get<Submitted>()) {
                ++submits;
            }
        }
        show();
    }

    void start(std::string value) {
        values[0] = std::move(value);
        show();
        focus("a");
    }
    void focus(const std::string& id) {
        FocusById op(id);
        h.ui().operate(op);
    }
    void key(NamedKey k, Modifiers m = {}, std::string text = {}) {
        h.key(k, std::move(text), m);
        apply();
    }
    void control(const std::string& letter, Modifiers m = kControl) { key(NamedKey::None, m, letter); }
    void type(const std::string& text) {
        h.type(text);
        apply();
    }
    void send(const Event& e) {
        h.send(e);
        apply();
    }
    void click(Point p, MouseButton b = MouseButton::Left) {
        h.click(p, b);
        apply();
    }
    TextInputSnapshot state(std::size_t i = 0) {
        const auto snap = text_input_snapshot(h.tree().children[i]);
        EXPECT_TRUE(snap.has_value());
        return snap.value_or(TextInputSnapshot{});
    }
    TextCursor cursor() { return state().cursor; }
    // The point over the boundary before the n-th scalar value of plain one-scalar text.
    Point at_char(float n) const { return {n * kAdvance + 1, 10}; }

    testing::Harness h{{400, 100}};
    std::string values[2];
    bool two = false;
    bool read_only = false;
    bool secure = false;
    bool hook = false;
    bool paste_message = false;
    bool narrow = false;
    std::vector<std::string> edits;
    std::vector<std::string> pasted;
    std::vector<PasteRequest> requests;
    int submits = 0;
};

// ---- graphemes ----

struct ClusterCase {
    const char* name;
    std::string text;
    std::size_t clusters;
    std::string without_last;  // after one Backspace at the end
    std::string without_first;  // after one Delete at the start
};

TEST_F(Field, TheCaretStepsOverWholeGraphemeClusters) {
    const std::vector<ClusterCase> cases{
        {"ascii", "abc", 3, "ab", "bc"},
        {"combining acute", "e\xCC\x81x", 2, "e\xCC\x81", "x"},
        {"two combining marks", "a\xCC\x81\xCC\xA3" "b", 2, "a\xCC\x81\xCC\xA3", "b"},
        {"thumb with skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", 2, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "!"},
        {"family joined by ZWJ", "x\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 2, "x", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
        {"flag pair", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2, "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"},
        {"waving hand, dark tone, then text", "hi\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBF", 3, "hi", "i\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBF"},
    };
    for (const ClusterCase& c : cases) {
        SCOPED_TRACE(c.name);
        edits.clear();
        start(c.text);
        EXPECT_EQ(state().length, c.clusters);
        key(NamedKey::End);
        EXPECT_EQ(cursor().position, c.clusters);
        key(NamedKey::Left);
        EXPECT_EQ(cursor().position, c.clusters - 1);
        key(NamedKey::Right);
        key(NamedKey::Right);  // stays at the end
        EXPECT_EQ(cursor().position, c.clusters);
        key(NamedKey::Backspace);
        EXPECT_EQ(values[0], c.without_last);
        EXPECT_EQ(cursor().position, c.clusters - 1);

        start(c.text);
        key(NamedKey::Home);
        key(NamedKey::Delete);
        EXPECT_EQ(values[0], c.without_first);
        EXPECT_EQ(cursor().position, 0U);
    }
}

TEST_F(Field, MoveCursorCountsGraphemesAndClampsToTheEnd) {
    start("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "e\xCC\x81z");  // 3 clusters
    MoveCursor to_two("a", 2);
    h.ui().operate(to_two);
    type("_");
    EXPECT_EQ(values[0], "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "e\xCC\x81_z");

    MoveCursor past_end("a", 99);
    h.ui().operate(past_end);
    EXPECT_EQ(cursor().position, 4U);
}

// The program inserts pasted text into its value and moves the caret behind it in the same update:
// the move reaches the input before the longer value does.
TEST_F(Field, AMovePastTheEndLandsOnceTheLongerValueArrives) {
    start("ab");
    MoveCursor behind_paste("a", 5);
    h.ui().operate(behind_paste);
    EXPECT_EQ(cursor().position, 2U);
    values[0] = "ab\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDxyz";  // 6 clusters
    show();
    EXPECT_EQ(cursor(), (TextCursor{5, 5}));

    // Only the next rebuild: a later, longer value leaves the caret where it is.
    values[0] += "more";
    show();
    EXPECT_EQ(cursor(), (TextCursor{5, 5}));

    // Moving to the end works the same way.
    MoveCursor to_end("a", std::nullopt);
    h.ui().operate(to_end);
    values[0] += "!!";
    show();
    EXPECT_EQ(cursor().position, state().length);

    // The user moving the caret in between wins over the pending move.
    start("ab");
    MoveCursor far("a", 9);
    h.ui().operate(far);
    key(NamedKey::Home);
    values[0] = "abcdef";
    show();
    EXPECT_EQ(cursor().position, 0U);
}

TEST_F(Field, ATypedCombiningMarkJoinsTheClusterBeforeIt) {
    start("e");
    key(NamedKey::End);
    type("\xCC\x81");
    EXPECT_EQ(values[0], "e\xCC\x81");
    EXPECT_EQ(state().length, 1U);
    EXPECT_EQ(cursor().position, 1U);
}

// ---- selection ----

TEST_F(Field, ShiftSelectsBackwardsAndTypingReplacesTheSelection) {
    start("hello world");
    MoveCursor to_eight("a", 8);
    h.ui().operate(to_eight);
    for (int i = 0; i < 3; ++i) key(NamedKey::Left, kShift);
    EXPECT_EQ(cursor(), (TextCursor{8, 5}));
    EXPECT_EQ(cursor().start(), 5U);
    EXPECT_EQ(cursor().end(), 8U);
    // Left without Shift collapses to the selection's start.
    key(NamedKey::Left);
    EXPECT_EQ(cursor(), (TextCursor{5, 5}));

    for (int i = 0; i < 3; ++i) key(NamedKey::Right, kShift);
    type("X");
    EXPECT_EQ(values[0], "helloXrld");
    EXPECT_EQ(cursor(), (TextCursor{6, 6}));
}

TEST_F(Field, DraggingLeftwardsSelectsBackwards) {
    start("hello world");
    h.move_to(at_char(8));
    h.press();
    h.move_to(at_char(2));
    h.release();
    EXPECT_EQ(cursor(), (TextCursor{8, 2}));
    // What a mouse selection holds is offered to middle-click pastes.
    EXPECT_EQ(h.clipboard().selection, "llo wo");
}

TEST_F(Field, SelectRangeSelectsByIdInEitherDirection) {
    start("abcdef");
    SelectRange backwards("a", 5, 1);
    h.ui().operate(backwards);
    EXPECT_EQ(cursor(), (TextCursor{5, 1}));
    SelectRange clamped("a", 2, 40);
    h.ui().operate(clamped);
    EXPECT_EQ(cursor(), (TextCursor{2, 6}));
    SelectRange other("b", 0, 0);
    h.ui().operate(other);
    EXPECT_EQ(cursor(), (TextCursor{2, 6}));
}

TEST_F(Field, ControlMovesAndDeletesByWords) {
    start("one two three");
    key(NamedKey::End);
    key(NamedKey::Left, kControl);
    EXPECT_EQ(cursor().position, 8U);
    key(NamedKey::Left, kControl);
    EXPECT_EQ(cursor().position, 4U);
    key(NamedKey::Right, kControl);
    EXPECT_EQ(cursor().position, 7U);
    key(NamedKey::End);
    key(NamedKey::Backspace, kControl);
    EXPECT_EQ(values[0], "one two ");
    key(NamedKey::Home);
    key(NamedKey::Delete, kControl);
    EXPECT_EQ(values[0], " two ");
}

TEST_F(Field, DoubleClickSelectsAWordAndTripleClickEverything) {
    start("one two three");
    click(at_char(5));
    h.advance(100ms);
    click(at_char(5));
    EXPECT_EQ(cursor(), (TextCursor{4, 7}));
    h.advance(100ms);
    click(at_char(5));
    EXPECT_EQ(cursor(), (TextCursor{0, 13}));
    // Too slow for a double click: a plain caret again.
    h.advance(2s);
    click(at_char(5));
    EXPECT_EQ(cursor(), (TextCursor{5, 5}));
}

TEST_F(Field, SelectAllThenTypingReplacesEverything) {
    start("old text");
    control("a");
    EXPECT_EQ(cursor(), (TextCursor{0, 8}));
    type("new");
    EXPECT_EQ(values[0], "new");
}

// ---- clipboard and the paste hook ----

TEST_F(Field, CopyCutAndPasteGoThroughTheClipboard) {
    start("copy me");
    SelectRange word("a", 0, 4);
    h.ui().operate(word);
    control("c");
    EXPECT_EQ(h.clipboard().standard, "copy");
    EXPECT_EQ(values[0], "copy me");
    control("x");
    EXPECT_EQ(values[0], " me");
    key(NamedKey::End);
    control("v");
    EXPECT_EQ(values[0], " mecopy");
    // A pasted line break would make a second line: it turns into a space.
    h.clipboard().standard = "a\r\nb\tc";
    key(NamedKey::Insert, kShift);
    EXPECT_EQ(values[0], " mecopya b c");
}

TEST_F(Field, APasteWithAPasteMessagePublishesThatInsteadOfAnEdit) {
    paste_message = true;
    start("ab");
    key(NamedKey::End);
    h.clipboard().standard = "cd";
    control("v");
    EXPECT_EQ(pasted, (std::vector<std::string>{"abcd"}));
    EXPECT_TRUE(edits.empty());
}

TEST_F(Field, TheXcbControlCharacterForControlVPastes) {
    start("ab");
    key(NamedKey::End);
    h.clipboard().standard = "!";
    key(NamedKey::None, kControl, "\x16");
    EXPECT_EQ(values[0], "ab!");
    // Control characters are never typed in, whatever the modifiers say.
    key(NamedKey::None, {}, "\x16");
    EXPECT_EQ(values[0], "ab!");
}

struct PasteGesture {
    const char* name;
    std::function<void()> perform;
};

TEST_F(Field, EveryPasteGestureGoesToTheHookAndNothingIsInserted) {
    hook = true;
    const std::vector<PasteGesture> gestures{
        {"Control+V", [this] { control("v"); }},
        {"Control+Shift+V", [this] { control("V", kControlShift); }},
        {"Control+V as xcb sends it", [this] { control("\x16"); }},
        {"Shift+Insert", [this] { key(NamedKey::Insert, kShift); }},
    };
    for (const PasteGesture& g : gestures) {
        SCOPED_TRACE(g.name);
        requests.clear();
        edits.clear();
        start("hello world");
        h.clipboard().standard = "pasted";
        SelectRange backwards("a", 8, 2);
        h.ui().operate(backwards);
        g.perform();
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].source, PasteSource::Clipboard);
        EXPECT_EQ(requests[0].start, 2U);
        EXPECT_EQ(requests[0].end, 8U);
        EXPECT_FALSE(requests[0].text.has_value());
        EXPECT_TRUE(edits.empty());
        EXPECT_EQ(values[0], "hello world");
    }
}

TEST_F(Field, MiddleClickAndDropGoToTheHookAtThePointer) {
    hook = true;
    start("hello world");
    h.clipboard().selection = "primary";
    click(at_char(5), MouseButton::Middle);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0], (PasteRequest{PasteSource::Selection, 5, 5, std::nullopt}));

    h.move_to(at_char(3));
    send(TextDropped{"dropped"});
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1], (PasteRequest{PasteSource::Drop, 3, 3, std::string("dropped")}));
    EXPECT_TRUE(edits.empty());
    EXPECT_EQ(values[0], "hello world");
}

TEST_F(Field, WithoutTheHookMiddleClickPastesThePrimarySelectionAtThePointer) {
    start("ab cd");
    h.clipboard().selection = "XY";
    click(at_char(2), MouseButton::Middle);
    EXPECT_EQ(values[0], "abXY cd");
    h.move_to(at_char(0));
    send(TextDropped{"<"});
    EXPECT_EQ(values[0], "<abXY cd");
}

// ---- undo ----

TEST_F(Field, UndoTakesBackATypedRunAndRedoRestoresIt) {
    start("");
    type("ab");
    type(" ");
    type("cd");
    EXPECT_EQ(values[0], "ab cd");
    control("z");
    EXPECT_EQ(values[0], "ab ");
    control("z");
    control("z");
    EXPECT_EQ(values[0], "");
    control("z", kControlShift);
    EXPECT_EQ(values[0], "ab");
    control("y");
    control("y");
    EXPECT_EQ(values[0], "ab cd");
    EXPECT_EQ(cursor().position, 5U);
}

// ---- input method ----

TEST_F(Field, PreeditIsShownUnderlinedAtTheCaretAndTheCommitIsInserted) {
    start("abcd");
    MoveCursor to_two("a", 2);
    h.ui().operate(to_two);
    send(InputMethodPreedit{"ni", 2});
    EXPECT_TRUE(edits.empty()) << "composing text is not part of the value";

    testing::RecordingRenderer r;
    h.draw(r);
    ASSERT_FALSE(r.texts.empty());
    EXPECT_EQ(r.texts.back().content, "abnicd");
    // The underline runs under the two composed characters.
    bool underlined = false;
    for (const auto& q : r.quads) {
        const Rectangle b = q.quad.bounds;
        if (b.height <= 2 && b.x == 2 * kAdvance && b.width == 2 * kAdvance) underlined = true;
    }
    EXPECT_TRUE(underlined);

    send(InputMethodCommit{"\xE4\xBD\xA0"});
    send(InputMethodPreedit{"", std::nullopt});
    EXPECT_EQ(values[0], "ab\xE4\xBD\xA0" "cd");
    EXPECT_EQ(cursor().position, 3U);
    testing::RecordingRenderer after;
    h.draw(after);
    EXPECT_EQ(after.texts.back().content, "ab\xE4\xBD\xA0" "cd");
}

TEST_F(Field, ThePreeditReplacesASelectionAndInputMethodEventsNeedFocus) {
    start("abcd");
    SelectRange mid("a", 1, 3);
    h.ui().operate(mid);
    send(InputMethodPreedit{"x", 1});
    EXPECT_EQ(values[0], "ad");
    send(InputMethodCommit{"x"});
    EXPECT_EQ(values[0], "axd");

    Unfocus none;
    h.ui().operate(none);
    send(InputMethodCommit{"zz"});
    EXPECT_EQ(values[0], "axd");
}

TEST_F(Field, TheInputMethodAreaIsTheFocusedCaret) {
    start("abc");
    key(NamedKey::End);
    FindInputMethodArea find;
    h.ui().operate(find);
    ASSERT_TRUE(find.area().has_value());
    EXPECT_FLOAT_EQ(find.area()->caret.x, 3 * kAdvance);
    EXPECT_FALSE(find.area()->secure);

    Unfocus none;
    h.ui().operate(none);
    FindInputMethodArea nothing;
    h.ui().operate(nothing);
    EXPECT_FALSE(nothing.area().has_value());
}

// ---- focus ----

TEST_F(Field, FocusByIdTakesTheFocusFromTheOtherInput) {
    two = true;
    values[1] = "second";
    start("first");
    EXPECT_TRUE(state(0).focused);
    EXPECT_FALSE(state(1).focused);
    focus("b");
    EXPECT_FALSE(state(0).focused);
    EXPECT_TRUE(state(1).focused);
    key(NamedKey::End);
    type("!");
    EXPECT_EQ(values[0], "first");
    EXPECT_EQ(values[1], "second!");

    // A click on the first input moves the focus back.
    click({5, 10});
    EXPECT_TRUE(state(0).focused);
    EXPECT_FALSE(state(1).focused);
}

TEST_F(Field, KeysReachOnlyAFocusedInputAndEscapeLetsGo) {
    values[0] = "x";
    show();
    EXPECT_EQ(h.send(KeyPressed{NamedKey::None, "a", {}}), EventStatus::Ignored);
    apply();
    EXPECT_EQ(values[0], "x");
    focus("a");
    key(NamedKey::Enter);
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(h.send(KeyPressed{NamedKey::Escape, {}, {}}), EventStatus::Ignored);
    EXPECT_FALSE(state().focused);
}

TEST_F(Field, TheStatusFollowsFocusPointerAndHandlers) {
    start("");
    const auto* input = testing::find_widget<TextInput>(*h.ui().root(), [](const TextInput&) { return true; });
    ASSERT_NE(input, nullptr);
    const Layout layout = h.ui().layout().child(0);
    const Tree& tree = h.tree().children[0];
    EXPECT_EQ(input->status(tree, layout, Cursor::at({5, 5})), TextInputStatus::Focused);
    focus("none");
    EXPECT_EQ(input->status(tree, layout, Cursor::at({5, 5})), TextInputStatus::Hovered);
    EXPECT_EQ(input->status(tree, layout, Cursor::at({5, 90})), TextInputStatus::Active);
}

// ---- secure and read-only ----

TEST_F(Field, ASecureFieldNeverShowsOrGivesAwayItsText) {
    secure = true;
    start("hunter2");
    h.clipboard().standard = "before";
    control("a");
    control("c");
    control("x");
    key(NamedKey::Insert, kControl);
    EXPECT_EQ(h.clipboard().standard, "before");
    EXPECT_EQ(values[0], "hunter2");
    h.move_to(at_char(0));
    h.press();
    h.move_to(at_char(5));
    h.release();
    EXPECT_FALSE(h.clipboard().selection.has_value());

    testing::RecordingRenderer r;
    h.draw(r);
    ASSERT_FALSE(r.texts.empty());
    for (const auto& t : r.texts) EXPECT_EQ(t.content.find("hunter"), std::string::npos);
    std::string bullets;
    for (int i = 0; i < 7; ++i) bullets += "\xE2\x80\xA2";
    EXPECT_EQ(r.texts.back().content, bullets);

    // Typing still works, and the whole text is one word.
    key(NamedKey::End);
    type("!");
    EXPECT_EQ(values[0], "hunter2!");
    key(NamedKey::Left, kControl);
    EXPECT_EQ(cursor().position, 0U);
    FindInputMethodArea find;
    h.ui().operate(find);
    ASSERT_TRUE(find.area().has_value());
    EXPECT_TRUE(find.area()->secure);
}

TEST_F(Field, WithoutAnInputHandlerTheFieldIsReadOnly) {
    read_only = true;
    hook = true;
    start("fixed");
    const auto* input = testing::find_widget<TextInput>(*h.ui().root(), [](const TextInput&) { return true; });
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->is_read_only());
    EXPECT_EQ(input->status(h.tree().children[0], h.ui().layout().child(0), Cursor::at({5, 5})), TextInputStatus::Disabled);

    key(NamedKey::End);
    type("x");
    key(NamedKey::Backspace);
    control("v");
    click(at_char(1), MouseButton::Middle);
    send(InputMethodCommit{"y"});
    EXPECT_TRUE(edits.empty());
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(values[0], "fixed");
    // Reading is still allowed: select and copy.
    control("a");
    control("c");
    EXPECT_EQ(h.clipboard().standard, "fixed");
    FindInputMethodArea find;
    h.ui().operate(find);
    EXPECT_FALSE(find.area().has_value());
}

// ---- drawing and scrolling ----

TEST_F(Field, ThePlaceholderShowsWhileTheValueIsEmpty) {
    start("");
    testing::RecordingRenderer r;
    h.draw(r);
    ASSERT_EQ(r.texts.size(), 1U);
    EXPECT_EQ(r.texts[0].content, "Write here");
    EXPECT_EQ(r.texts[0].color, default_text_input_style(TextInputStatus::Focused).placeholder_color);
}

TEST_F(Field, TheLineScrollsToKeepTheCaretVisible) {
    narrow = true;
    start(std::string(50, 'w'));  // 400 px in a 100 px field
    key(NamedKey::End);
    auto caret_x = [&]() -> std::optional<float> {
        testing::RecordingRenderer r;
        h.draw(r);
        for (const auto& q : r.quads)
            if (q.quad.bounds.width == 1) return q.quad.bounds.x;
        return std::nullopt;
    };
    auto x = caret_x();
    ASSERT_TRUE(x.has_value());
    EXPECT_GE(*x, 0);
    EXPECT_LE(*x, 100);
    key(NamedKey::Home);
    x = caret_x();
    ASSERT_TRUE(x.has_value());
    EXPECT_FLOAT_EQ(*x, 0);
}

TEST_F(Field, TheCaretBlinksAndTypingShowsItAgain) {
    start("abc");
    auto caret_shown = [&] {
        testing::RecordingRenderer r;
        h.draw(r);
        for (const auto& q : r.quads)
            if (q.quad.bounds.width == 1) return true;
        return false;
    };
    h.redraw();
    EXPECT_TRUE(caret_shown());
    ASSERT_TRUE(h.redraw_at().has_value());
    h.advance(600ms);
    h.redraw();
    EXPECT_FALSE(caret_shown());
    type("d");
    h.redraw();
    EXPECT_TRUE(caret_shown());
}

// ---- real text ----

class RealText : public Field {
protected:
    TextEngine engine;
    void SetUp() override { h_real = std::make_unique<testing::Harness>(Size{300, 60}, &engine); }
    std::unique_ptr<testing::Harness> h_real;
};

struct HardText {
    const char* name;
    std::string text;
};

TEST_F(RealText, HardTextNeitherCrashesNorHangs) {
    std::string rtl;
    for (int i = 0; i < 50; ++i) rtl += "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ";  // Hebrew words
    std::string combining;
    for (int i = 0; i < 2000; ++i) combining += "a\xCC\x81\xCC\x82\xCC\x83";
    std::string emoji;
    for (int i = 0; i < 2000; ++i) emoji += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    std::string long_text;
    for (int i = 0; i < 10000; ++i) long_text += "word fill ";  // 100,000 characters
    const std::vector<HardText> cases{
        {"100,000 characters", long_text},
        {"one 10,000-character word", std::string(10000, 'x')},
        {"right to left", rtl},
        {"mixed directions", "abc " + rtl + " 123"},
        {"stacked combining marks", combining},
        {"emoji with skin tones", emoji},
        {"broken UTF-8", std::string("ok\xC3\x28\xFF") + "end"},
    };
    testing::Harness& hr = *h_real;
    for (const HardText& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value = c.text;
        auto show_real = [&] {
            hr.view(column({text_input("", value).id("a").on_input([](std::string v) { return Edited{"a", std::move(v)}; })}));
        };
        show_real();
        FocusById focus_a("a");
        hr.ui().operate(focus_a);
        auto step = [&](NamedKey k, Modifiers m = {}, std::string t = {}) {
            hr.key(k, std::move(t), m);
            for (const Edited& e : hr.take_messages_of<Edited>()) value = e.value;
            show_real();
        };
        step(NamedKey::End);
        step(NamedKey::None, {}, "\xE2\x9C\x93");
        step(NamedKey::Left, kControl);
        step(NamedKey::Home, kShift);
        step(NamedKey::End);
        step(NamedKey::Backspace);
        step(NamedKey::Backspace, kControl);
        hr.click({150, 20});
        hr.click({150, 20});
        (void)hr.render(engine);
        const auto snap = text_input_snapshot(hr.tree().children[0]);
        ASSERT_TRUE(snap.has_value());
        EXPECT_LE(snap->cursor.position, snap->length);
        EXPECT_LE(snap->cursor.anchor, snap->length);
        FindInputMethodArea find;
        hr.ui().operate(find);
        ASSERT_TRUE(find.area().has_value());
        EXPECT_TRUE(std::isfinite(find.area()->caret.x));
        EXPECT_GE(find.area()->caret.x, 0);
        EXPECT_LE(find.area()->caret.x, 301);
    }
}

TEST_F(RealText, ClicksLandBetweenTheGlyphsThatAreDrawn) {
    testing::Harness& hr = *h_real;
    hr.view(column({text_input("", "iiiiWWWW").id("a").padding(Padding{0}).on_input([](std::string v) { return Edited{"a", v}; })}));
    // Narrow letters first: a click just right of the fourth i lands before the first W.
    TextRun narrow_run;
    narrow_run.content = "iiii";
    narrow_run.wrapping = Wrapping::NoWrap;
    const float four_i = engine.measure(narrow_run, kInfinity).width;
    hr.click({four_i + 1, 10});
    auto snap = text_input_snapshot(hr.tree().children[0]);
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->cursor.position, 4U);
    hr.click({299, 10});
    snap = text_input_snapshot(hr.tree().children[0]);
    EXPECT_EQ(snap->cursor.position, 8U);
}

TEST_F(RealText, RightToLeftTextIsDrawnInsideTheField) {
    testing::Harness& hr = *h_real;
    const TextInputStyleFn plain = [](TextInputStatus) {
        TextInputStyle s;
        s.background = Color::white();
        s.value_color = Color::black();
        return s;
    };
    hr.view(column({text_input("", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D")
                        .padding(Padding{0})
                        .style(plain)}));
    const RgbaImage image = hr.render(engine, 1, Color::white());
    int inked = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4] < 128) ++inked;
    EXPECT_GT(inked, 20);
}

// ---- the input method through a Qt window ----

class QtInputMethod : public ::testing::Test {
protected:
    void SetUp() override {
        platform_ = make_qt_platform(engine_);
        Program program;
        program.update = [this](Message m) {
            if (const auto* e = m.get<Edited>()) value_ = e->value;
            return Task::none();
        };
        program.view = [this](WindowId) {
            return Element(column({text_input("", value_).id("a").padding(Padding{4}).on_input([](std::string v) {
                return Edited{"a", std::move(v)};
            })}));
        };
        runtime_ = std::make_unique<Runtime>(*platform_, std::move(program));
        WindowSettings settings;
        settings.title = "Input method test";
        settings.size = {320, 80};
        auto [id, open] = Task::open_window(std::move(settings));
        runtime_->start(Task::batch({std::move(open), Task::focus("a")}));
        QCoreApplication::processEvents();
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->title() == "Input method test") window_ = w;
    }
    void TearDown() override {
        runtime_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QVariant query(Qt::InputMethodQuery what) {
        QInputMethodQueryEvent q(what);
        QCoreApplication::sendEvent(window_, &q);
        return q.value(what);
    }

    TextEngine engine_;
    std::unique_ptr<Platform> platform_;
    std::unique_ptr<Runtime> runtime_;
    QWindow* window_ = nullptr;
    std::string value_ = "ab";
};

TEST_F(QtInputMethod, TheWindowAnswersQueriesAndForwardsPreeditAndCommit) {
    ASSERT_NE(window_, nullptr);
    EXPECT_TRUE(query(Qt::ImEnabled).toBool());
    const QRectF caret = query(Qt::ImCursorRectangle).toRectF();
    EXPECT_GT(caret.height(), 0);
    EXPECT_GE(caret.x(), 4);

    QList<QInputMethodEvent::Attribute> attributes{{QInputMethodEvent::Cursor, 1, 1, QVariant()}};
    QInputMethodEvent composing(QStringLiteral("n"), attributes);
    QCoreApplication::sendEvent(window_, &composing);
    EXPECT_EQ(value_, "ab");

    QInputMethodEvent done;
    done.setCommitString(QString::fromUtf8("\xE4\xBD\xA0"));
    QCoreApplication::sendEvent(window_, &done);
    EXPECT_EQ(value_, "\xE4\xBD\xA0" "ab");  // the caret was at the start
    EXPECT_GT(query(Qt::ImCursorRectangle).toRectF().x(), caret.x());

    Unfocus none;
    runtime_->interface(runtime_->windows().front())->operate(none);
    EXPECT_FALSE(query(Qt::ImEnabled).toBool());
}

}  // namespace
}  // namespace yurn::ui
