// Windows of the Qt platform on the offscreen display: the operations the runtime runs on them, the
// close request that stays a request, input reaching the widgets, and painting.

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/qt_platform.hpp"
#include "toolkit/runtime.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

struct Named {
    std::string name;
};
struct CloseAsked {
    WindowId window;
};

QWindow* find_window(const std::string& title) {
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->title() == QString::fromStdString(title) && w->isVisible()) return w;
    return nullptr;
}

// Counts the frames drawn with it.
// Counts the window's update requests: each one shows the frame image on the screen again.
struct UpdateCounter final : QObject {
    int updates = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::UpdateRequest) ++updates;
        return false;
    }
};

// Runs the event loop for about `ms` of real time, or until `done` holds.
void run_events(int ms, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms && !done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct FrameCounter final : Widget {
    int* frames;
    explicit FrameCounter(int* f) : frames(f) {}
    Length width() const override { return Length::fill(); }
    Length height() const override { return Length::fill(); }
    Node layout(Tree&, const Limits& limits, LayoutContext&) override { return Node(limits.max()); }
    void draw(const Tree&, Renderer& renderer, const InheritedStyle&, Layout layout, Cursor, const Rectangle&) const override {
        ++*frames;
        renderer.fill_quad({layout.bounds(), {}, {}}, Color::black());
    }
};

class QtWindows : public ::testing::Test {
protected:
    void SetUp() override {
        platform_ = make_qt_platform(engine_);
        Program program;
        program.update = [this](Message m) {
            if (const auto* n = m.get<Named>()) log_.push_back(n->name);
            if (const auto* c = m.get<CloseAsked>()) {
                log_.push_back("close asked");
                if (allow_close_) return Task::close_window(c->window);
            }
            return next_ ? std::exchange(next_, {})(m) : Task::none();
        };
        program.view = [this](WindowId) {
            return Element(column({button(text(label_)).on_press(Named{"pressed"}).width(100).height(40), text(note_),
                                   FrameCounter(&frames_)}));
        };
        program.subscription = [this] {
            return Subscription::batch(
                {Subscription::close_requests([](WindowId w) { return Message::of(CloseAsked{w}); }),
                 Subscription::events([this](const RuntimeEvent& e) -> std::optional<Message> {
                     if (const auto* input = std::get_if<Event>(&e.event)) inputs_.push_back(*input);
                     return std::nullopt;
                 })});
        };
        runtime_ = std::make_unique<Runtime>(*platform_, std::move(program));
        WindowSettings settings;
        settings.title = "Window test";
        settings.size = {640, 480};
        settings.min_size = Size{320, 240};
        auto [id, open] = Task::open_window(std::move(settings));
        id_ = id;
        runtime_->start(std::move(open));
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        runtime_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void send(Task task) {
        next_ = [t = std::move(task)](const Message&) mutable { return std::move(t); };
        runtime_->send(Message::of(Named{"run"}));
    }

    TextEngine engine_;
    std::unique_ptr<Platform> platform_;
    std::unique_ptr<Runtime> runtime_;
    WindowId id_;
    std::vector<std::string> log_;
    std::function<Task(const Message&)> next_;
    bool allow_close_ = false;
    int frames_ = 0;
    std::string label_ = "Press";
    std::string note_ = "A note";  // drawn straight on the window's background
    std::vector<Event> inputs_;
};

TEST_F(QtWindows, OpensWithItsSettingsAndFollowsWindowOperations) {
    QWindow* w = find_window("Window test");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), QSize(640, 480));
    EXPECT_EQ(w->minimumSize(), QSize(320, 240));

    send(Task::batch({Task::set_min_size(id_, Size{500, 480}), Task::resize_window(id_, {700, 500})}));
    QCoreApplication::processEvents();
    EXPECT_EQ(w->minimumSize(), QSize(500, 480));
    EXPECT_EQ(w->size(), QSize(700, 500));
    EXPECT_EQ(runtime_->interface(id_)->size(), (Size{700, 500}));

    std::optional<WindowInfo> info;
    next_ = [&](const Message&) {
        return Task::query_window(id_, [&info](WindowInfo i) {
            info = i;
            return Message();
        });
    };
    runtime_->send(Message::of(Named{"query"}));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (WindowInfo{{700, 500}, false}));
}

TEST_F(QtWindows, ACloseRequestIsInterceptedUntilATaskClosesTheWindow) {
    QWindow* w = find_window("Window test");
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(log_, (std::vector<std::string>{"close asked"}));

    allow_close_ = true;
    w->close();
    EXPECT_EQ(find_window("Window test"), nullptr);
    EXPECT_TRUE(runtime_->windows().empty());
}

TEST_F(QtWindows, MouseInputReachesTheWindowsWidgets) {
    QWindow* w = find_window("Window test");
    ASSERT_NE(w, nullptr);
    const QPointF at(20, 20);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
    EXPECT_EQ(log_, (std::vector<std::string>{"pressed"}));
}

TEST_F(QtWindows, KeysCarryTheirTextAndModifiers) {
    QWindow* w = find_window("Window test");
    ASSERT_NE(w, nullptr);
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        NamedKey named;
        std::string expected_text;
    };
    const std::vector<Case> cases{
        {Qt::Key_A, Qt::NoModifier, "a", NamedKey::None, "a"},
        // With Control the system sends a control character; the letter is what widgets match.
        {Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)), NamedKey::None, "v"},
        {Qt::Key_Return, Qt::ShiftModifier, "\r", NamedKey::Enter, ""},
        {Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1b)), NamedKey::Escape, ""},
        {Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xc3\xa9"), NamedKey::None, "\xc3\xa9"},
    };
    for (const Case& c : cases) {
        inputs_.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
        QCoreApplication::sendEvent(w, &press);
        ASSERT_EQ(inputs_.size(), 1U);
        const auto* key = std::get_if<KeyPressed>(&inputs_[0]);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->key, c.named);
        EXPECT_EQ(key->text, c.expected_text);
        EXPECT_EQ(key->modifiers.control, c.modifiers.testFlag(Qt::ControlModifier));
        EXPECT_EQ(key->modifiers.shift, c.modifiers.testFlag(Qt::ShiftModifier));
    }
}

TEST_F(QtWindows, TheWheelTowardsTheUserScrollsDown) {
    QWindow* w = find_window("Window test");
    ASSERT_NE(w, nullptr);
    const QPointF at(20, 20);
    QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(w, &wheel);
    ASSERT_EQ(inputs_.size(), 1U);
    const auto* scrolled = std::get_if<WheelScrolled>(&inputs_[0]);
    ASSERT_NE(scrolled, nullptr);
    EXPECT_GT(scrolled->delta.y, 0);
    EXPECT_EQ(scrolled->delta.x, 0);
}

TEST_F(QtWindows, PaintsTheInterfaceWhenARedrawIsDue) {
    ASSERT_NE(find_window("Window test"), nullptr);
    // Painting goes through the event loop; a bounded number of rounds, not a wait.
    for (int i = 0; i < 50 && frames_ == 0; ++i) QCoreApplication::processEvents();
    EXPECT_GT(frames_, 0);
}

// A frame is recorded whenever one is due, but the window shows it again only where it changed:
// an idle tick that changes nothing costs no update of the screen.
TEST_F(QtWindows, AFrameThatLooksAsTheLastOneIsNotShownAgain) {
    QWindow* window = find_window("Window test");
    ASSERT_NE(window, nullptr);
    run_events(2000, [&] { return frames_ > 0; });
    ASSERT_GT(frames_, 0);
    run_events(100);
    UpdateCounter counter;
    window->installEventFilter(&counter);

    const int frames = frames_;
    runtime_->send(Message::of(Named{"nothing changes"}));
    run_events(2000, [&] { return frames_ > frames; });
    EXPECT_GT(frames_, frames);
    // The old way asked for an update of the whole window within a refresh or two.
    run_events(200);
    EXPECT_EQ(counter.updates, 0);

    label_ = "Pressed";
    runtime_->send(Message::of(Named{"the label changes"}));
    run_events(2000, [&] { return counter.updates > 0; });
    EXPECT_GT(counter.updates, 0);
    window->removeEventFilter(&counter);
}

// The window paints its frames straight into its own buffer: after the note changes, what the
// window shows is what a whole repaint of the same frame shows.
TEST_F(QtWindows, AChangedFrameShowsAsAWholeRepaintShowsIt) {
    QWindow* window = find_window("Window test");
    ASSERT_NE(window, nullptr);
    auto shown = [&] { return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32); };
    // What the window shows once it stops changing between two looks.
    auto settled = [&](const std::function<bool(const QImage&)>& wanted) {
        QImage last;
        run_events(3000, [&] {
            QImage now = shown();
            const bool same = !now.isNull() && now == last && wanted(now);
            last = std::move(now);
            return same;
        });
        return last;
    };
    run_events(2000, [&] { return frames_ > 0; });
    const QImage before = settled([](const QImage& i) { return i.size() == QSize(640, 480); });
    ASSERT_EQ(before.size(), QSize(640, 480));

    UpdateCounter counter;
    window->installEventFilter(&counter);
    note_ = "Another note";
    runtime_->send(Message::of(Named{"the note changes"}));
    const QImage partly = settled([&](const QImage& i) { return counter.updates > 0 && i != before; });
    window->removeEventFilter(&counter);
    ASSERT_NE(partly, before);

    // Another size and back: every pixel is painted again.
    send(Task::resize_window(id_, {700, 500}));
    settled([](const QImage& i) { return i.size() == QSize(700, 500); });
    send(Task::resize_window(id_, {640, 480}));
    run_events(3000, [&] { return shown() == partly; });
    EXPECT_EQ(shown(), partly);
}

}  // namespace
}  // namespace yurn::ui
