#include "toolkit/qt_platform.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QRasterWindow>
#include <QRegion>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "toolkit/image_renderer.hpp"
#include "toolkit/display_list.hpp"
#include "toolkit/image_renderer_qt.hpp"
#include "toolkit/text_engine.hpp"

namespace yurn::ui {
namespace {

// Logical pixels a wheel notch scrolls: three lines of 16 px text.
constexpr float kWheelStep = 48;

QSize qsize(Size s) {
    auto side = [](float v) { return std::isfinite(v) && v > 0 ? static_cast<int>(std::lround(v)) : 0; };
    return QSize(side(s.width), side(s.height));
}

Modifiers modifiers_of(Qt::KeyboardModifiers m) {
    return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier),
            m.testFlag(Qt::MetaModifier)};
}

NamedKey named_key(int key) {
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return NamedKey::Enter;
        case Qt::Key_Escape: return NamedKey::Escape;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return NamedKey::Tab;
        case Qt::Key_Backspace: return NamedKey::Backspace;
        case Qt::Key_Delete: return NamedKey::Delete;
        case Qt::Key_Space: return NamedKey::Space;
        case Qt::Key_Left: return NamedKey::Left;
        case Qt::Key_Right: return NamedKey::Right;
        case Qt::Key_Up: return NamedKey::Up;
        case Qt::Key_Down: return NamedKey::Down;
        case Qt::Key_Home: return NamedKey::Home;
        case Qt::Key_End: return NamedKey::End;
        case Qt::Key_PageUp: return NamedKey::PageUp;
        case Qt::Key_PageDown: return NamedKey::PageDown;
        case Qt::Key_Insert: return NamedKey::Insert;
        default: return NamedKey::None;
    }
}

// The characters a key stands for. With Control held the system gives a control character, so
// letters and digits are taken from the key itself (Control+V reads as "v").
std::string key_text(const QKeyEvent& e) {
    std::string text = e.text().toStdString();
    const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
    if (!control) return text;
    const int k = e.key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z) {
        const char c = static_cast<char>((e.modifiers() & Qt::ShiftModifier ? 'A' : 'a') + (k - Qt::Key_A));
        return std::string(1, c);
    }
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return std::string(1, static_cast<char>('0' + (k - Qt::Key_0)));
    return {};
}

Qt::CursorShape cursor_shape(MouseInteraction m) {
    switch (m) {
        case MouseInteraction::Pointer: return Qt::PointingHandCursor;
        case MouseInteraction::Grab: return Qt::OpenHandCursor;
        case MouseInteraction::Grabbing: return Qt::ClosedHandCursor;
        case MouseInteraction::Text: return Qt::IBeamCursor;
        case MouseInteraction::Crosshair: return Qt::CrossCursor;
        case MouseInteraction::NotAllowed: return Qt::ForbiddenCursor;
        case MouseInteraction::ResizingHorizontally: return Qt::SizeHorCursor;
        case MouseInteraction::ResizingVertically: return Qt::SizeVerCursor;
        case MouseInteraction::None:
        case MouseInteraction::Idle: return Qt::ArrowCursor;
    }
    return Qt::ArrowCursor;
}

std::optional<MouseButton> mouse_button(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton: return MouseButton::Left;
        case Qt::RightButton: return MouseButton::Right;
        case Qt::MiddleButton: return MouseButton::Middle;
        default: return std::nullopt;
    }
}

QImage qimage_of(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return {};
    return QImage(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888).copy();
}

RgbaImage rgba_of(const QImage& source) {
    const QImage straight = source.convertToFormat(QImage::Format_RGBA8888);
    RgbaImage out;
    out.width = straight.width();
    out.height = straight.height();
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) * 4,
                    straight.constScanLine(y), static_cast<std::size_t>(out.width) * 4);
    return out;
}

class Window final : public QRasterWindow {
public:
    Window(WindowId id, const WindowSettings& settings, WindowHost& host, TextEngine& text)
        : id_(id), host_(&host), renderer_(Size{1, 1}, 1, text) {
        setTitle(QString::fromStdString(settings.title));
        resize(qsize(settings.size));
        if (settings.min_size) setMinimumSize(qsize(*settings.min_size));
        if (!settings.resizable) {
            setMinimumSize(qsize(settings.size));
            setMaximumSize(qsize(settings.size));
        }
        if (settings.position) setPosition(static_cast<int>(settings.position->x), static_cast<int>(settings.position->y));
        if (settings.icon) {
            const QImage icon = qimage_of(*settings.icon);
            if (!icon.isNull()) setIcon(QIcon(QPixmap::fromImage(icon)));
        }
        redraw_.setSingleShot(true);
        redraw_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&redraw_, &QTimer::timeout, this, [this] { render(); });
    }

    // The runtime let go of the window: no more reports.
    void detach() {
        host_ = nullptr;
        redraw_.stop();
    }

    void redraw_at(Instant when) {
        const auto now = std::chrono::steady_clock::now();
        // A frame due now still waits for the event loop's turn, so that a burst of requests
        // (each message of a drain, each pointer move) records one frame.
        if (redraw_.isActive() && deadline_ <= when) return;
        deadline_ = when;
        const auto wait = when <= now ? std::chrono::milliseconds(0) : std::chrono::ceil<std::chrono::milliseconds>(when - now);
        redraw_.start(static_cast<int>(std::min<std::int64_t>(wait.count(), 24 * 3600 * 1000)));
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        if (!host_) return;
        // An expose or a resize comes without a frame recorded for it.
        if (!rendered_ || !(rendered_size_ == logical_size())) record_frame();
        rendered_ = false;
        // Straight into the window's own buffer, which keeps what is outside the area: the
        // window's pixels are held once.
        paint_recorded_frame(renderer_, *this, e->region());
        sync_input_method();
    }

    void resizeEvent(QResizeEvent* e) override {
        QRasterWindow::resizeEvent(e);
        report(WindowResized{{static_cast<float>(width()), static_cast<float>(height())}});
    }
    void moveEvent(QMoveEvent* e) override {
        QRasterWindow::moveEvent(e);
        report(WindowMoved{{static_cast<float>(x()), static_cast<float>(y())}});
    }
    void focusInEvent(QFocusEvent*) override { report(WindowFocused{}); }
    void focusOutEvent(QFocusEvent*) override { report(WindowUnfocused{}); }
    void closeEvent(QCloseEvent* e) override {
        // The window stays: the application decides, and closes it with a task.
        e->ignore();
        report(WindowCloseRequested{});
    }

    void mouseMoveEvent(QMouseEvent* e) override {
        send(CursorMoved{{static_cast<float>(e->position().x()), static_cast<float>(e->position().y())}});
    }
    void mousePressEvent(QMouseEvent* e) override {
        send(CursorMoved{{static_cast<float>(e->position().x()), static_cast<float>(e->position().y())}});
        if (auto b = mouse_button(e->button())) send(ButtonPressed{*b});
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (auto b = mouse_button(e->button())) send(ButtonReleased{*b});
    }
    void wheelEvent(QWheelEvent* e) override {
        Vector delta;
        if (!e->pixelDelta().isNull()) {
            delta = {static_cast<float>(-e->pixelDelta().x()), static_cast<float>(-e->pixelDelta().y())};
        } else {
            delta = {-static_cast<float>(e->angleDelta().x()) / 120.0F * kWheelStep,
                     -static_cast<float>(e->angleDelta().y()) / 120.0F * kWheelStep};
        }
        send(WheelScrolled{delta});
    }
    void keyPressEvent(QKeyEvent* e) override {
        send(KeyPressed{named_key(e->key()), key_text(*e), modifiers_of(e->modifiers())});
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        send(KeyReleased{named_key(e->key()), key_text(*e), modifiers_of(e->modifiers())});
    }

    bool event(QEvent* e) override {
        switch (e->type()) {
            case QEvent::Leave: send(CursorLeft{}); break;
            case QEvent::DragEnter: {
                auto* drag = static_cast<QDragEnterEvent*>(e);
                if (drag->mimeData()->hasUrls() || drag->mimeData()->hasText()) drag->acceptProposedAction();
                return true;
            }
            case QEvent::DragMove: static_cast<QDragMoveEvent*>(e)->acceptProposedAction(); return true;
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(e);
                const auto urls = drop->mimeData()->urls();
                drop->acceptProposedAction();
                bool files = false;
                for (const QUrl& url : urls) {
                    if (!url.isLocalFile()) continue;
                    files = true;
                    report(FileDropped{url.toLocalFile().toStdString()});
                }
                // Dropped text goes to the widget under the pointer (a text input inserts it).
                if (!files && drop->mimeData()->hasText()) {
                    send(CursorMoved{{static_cast<float>(drop->position().x()), static_cast<float>(drop->position().y())}});
                    send(TextDropped{drop->mimeData()->text().toStdString()});
                }
                return true;
            }
            case QEvent::InputMethodQuery: answer_input_method(*static_cast<QInputMethodQueryEvent*>(e)); return true;
            case QEvent::InputMethod: {
                auto* im = static_cast<QInputMethodEvent*>(e);
                if (!im->commitString().isEmpty()) send(InputMethodCommit{im->commitString().toStdString()});
                const QString preedit = im->preeditString();
                std::optional<std::size_t> cursor;
                for (const QInputMethodEvent::Attribute& a : im->attributes()) {
                    if (a.type == QInputMethodEvent::Cursor && a.start >= 0 && a.start <= preedit.size())
                        cursor = static_cast<std::size_t>(preedit.left(a.start).toUtf8().size());
                }
                send(InputMethodPreedit{preedit.toStdString(), cursor});
                im->accept();
                return true;
            }
            default: break;
        }
        return QRasterWindow::event(e);
    }

private:
    // Tells the input method when the focused input, or its caret, changed.
    void sync_input_method() {
        std::optional<InputMethodArea> area = host_ ? host_->input_method_area(id_) : std::nullopt;
        if (area == input_area_) return;
        input_area_ = std::move(area);
        if (QGuiApplication::focusWindow() == this)
            QGuiApplication::inputMethod()->update(Qt::ImEnabled | Qt::ImCursorRectangle | Qt::ImHints);
    }

    void answer_input_method(QInputMethodQueryEvent& query) {
        const std::optional<InputMethodArea> area = host_ ? host_->input_method_area(id_) : std::nullopt;
        const Qt::InputMethodQueries asked = query.queries();
        if (asked & Qt::ImEnabled) query.setValue(Qt::ImEnabled, area.has_value());
        if (area) {
            const QRectF caret(area->caret.x, area->caret.y, area->caret.width, area->caret.height);
            if (asked & Qt::ImCursorRectangle) query.setValue(Qt::ImCursorRectangle, caret);
            if (asked & Qt::ImAnchorRectangle) query.setValue(Qt::ImAnchorRectangle, caret);
            if (asked & Qt::ImHints) {
                const Qt::InputMethodHints hints =
                    area->secure ? Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase
                                 : Qt::ImhNone;
                query.setValue(Qt::ImHints, static_cast<int>(hints));
            }
        }
        query.accept();
    }

    Size logical_size() const { return {static_cast<float>(width()), static_cast<float>(height())}; }

    // Records the frame and tells what changed since the last one; painting waits for the window's
    // paint event.
    FrameDamage record_frame() {
        const Size logical = logical_size();
        frame_.clear();
        host_->paint(id_, frame_);
        FrameDamage damage =
            renderer_.record_frame(frame_, logical, static_cast<float>(devicePixelRatio()), host_->background(id_));
        frame_.clear();
        rendered_ = true;
        rendered_size_ = logical;
        return damage;
    }

    // A frame that came due: the window shows again only the areas that changed, and nothing when
    // the frame looks as the last one did (an idle tick). A hidden window records nothing until
    // it is shown.
    void render() {
        if (!host_) return;
        if (!isExposed()) {
            update();
            return;
        }
        const FrameDamage damage = record_frame();
        if (damage.everything) {
            update();
            return;
        }
        QRegion region;
        for (const Rectangle& r : damage.areas) {
            const int left = static_cast<int>(std::floor(r.x));
            const int top = static_cast<int>(std::floor(r.y));
            region += QRect(left, top, static_cast<int>(std::ceil(r.x + r.width)) - left,
                            static_cast<int>(std::ceil(r.y + r.height)) - top);
        }
        if (!region.isEmpty()) update(region);
    }

    void report(const WindowEvent& event) {
        if (host_) host_->window_event(id_, event);
    }
    void send(const Event& event) {
        if (host_) host_->input(id_, event);
    }

    WindowId id_;
    WindowHost* host_;
    ImageRenderer renderer_;
    DisplayList frame_{&renderer_};
    QTimer redraw_;
    Instant deadline_{};
    bool rendered_ = false;  // a frame was recorded since the last paint
    Size rendered_size_;
    std::optional<InputMethodArea> input_area_;
};

class QtWindow final : public NativeWindow {
public:
    explicit QtWindow(Window* window) : window_(window) {}
    ~QtWindow() override {
        // The runtime may close a window from inside one of its own event handlers; Qt deletes it
        // once control is back in the event loop.
        window_->detach();
        window_->hide();
        window_->deleteLater();
    }

    void resize(Size size) override { window_->resize(qsize(size)); }
    void set_min_size(std::optional<Size> size) override { window_->setMinimumSize(size ? qsize(*size) : QSize(0, 0)); }
    WindowInfo info() const override {
        return {{static_cast<float>(window_->width()), static_cast<float>(window_->height())},
                window_->windowStates().testFlag(Qt::WindowMinimized)};
    }
    void set_title(const std::string& title) override { window_->setTitle(QString::fromStdString(title)); }
    void request_redraw_at(Instant when) override { window_->redraw_at(when); }
    void set_mouse_interaction(MouseInteraction interaction) override {
        const Qt::CursorShape shape = cursor_shape(interaction);
        if (shape != shape_) {
            shape_ = shape;
            window_->setCursor(QCursor(shape));
        }
    }

private:
    Window* window_;
    Qt::CursorShape shape_ = Qt::ArrowCursor;
};

class QtTimer final : public Timer {
public:
    QtTimer(std::chrono::nanoseconds period, std::function<void()> tick) {
        const auto ms = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(period).count());
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(static_cast<int>(std::min<std::int64_t>(ms, 24 * 3600 * 1000)));
        QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
        timer_.start();
    }

private:
    QTimer timer_;
};

class QtPlatform final : public Platform {
public:
    explicit QtPlatform(TextEngine& text) : text_(text) {}

    Instant now() const override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<Timer> start_timer(std::chrono::nanoseconds period, std::function<void()> tick) override {
        return std::make_unique<QtTimer>(period, std::move(tick));
    }
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(&context_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
    }
    TextMeasure& text() override { return text_; }

    Result<std::unique_ptr<NativeWindow>> open_window(WindowId id, const WindowSettings& settings,
                                                      WindowHost& host) override {
        auto* window = new Window(id, settings, host, text_);
        auto native = std::make_unique<QtWindow>(window);
        window->show();
        if (!window->handle()) return fail("could not create the window \"" + settings.title + "\"");
        return std::unique_ptr<NativeWindow>(std::move(native));
    }

    void write_clipboard_text(const std::string& text) override {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    }
    std::optional<std::string> read_clipboard_text() override {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }
    void write_selection_text(const std::string& text) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) clipboard->setText(QString::fromStdString(text), QClipboard::Selection);
    }
    std::optional<std::string> read_selection_text() override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->supportsSelection()) return std::nullopt;
        const QMimeData* data = clipboard->mimeData(QClipboard::Selection);
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }
    void write_clipboard_image(const RgbaImage& image) override {
        const QImage q = qimage_of(image);
        if (!q.isNull()) QGuiApplication::clipboard()->setImage(q);
    }
    std::optional<RgbaImage> read_clipboard_image() override {
        const QImage q = QGuiApplication::clipboard()->image();
        if (q.isNull()) return std::nullopt;
        return rgba_of(q);
    }
    std::optional<std::vector<std::uint8_t>> read_clipboard_picture() override {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data) return std::nullopt;
        for (const char* type : {"image/png", "image/jpeg", "image/webp", "image/gif", "image/bmp"}) {
            const QByteArray bytes = data->data(QString::fromLatin1(type));
            if (!bytes.isEmpty()) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }
        // A picture this process put there is held decoded; it is handed on as PNG, fast to write.
        if (!data->hasImage()) return std::nullopt;
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull()) return std::nullopt;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG", 80)) return std::nullopt;  // zlib level 1: fast, still compressed
        return std::vector<std::uint8_t>(png.begin(), png.end());
    }

    Status open_url(const std::string& url) override {
        if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)))
            return fail("could not open " + url);
        return {};
    }

    void exit(int status) override {
        // Queued, so that an exit asked for before the loop runs still ends it.
        QMetaObject::invokeMethod(&context_, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
    }

private:
    TextEngine& text_;
    QObject context_;
};

}  // namespace

std::unique_ptr<Platform> make_qt_platform(TextEngine& text) { return std::make_unique<QtPlatform>(text); }

}  // namespace yurn::ui
