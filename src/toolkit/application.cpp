#include "toolkit/application.hpp"

#include <utility>

#include <boost/asio/thread_pool.hpp>

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QThread>

namespace yurn::ui {
namespace {

class PlainWindow final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0x1e, 0x1f, 0x22));
    }
};

}  // namespace

Result<int> run_window(int& argc, char** argv, const TextSettings& text, const WindowSettings& window) {
    if (QCoreApplication::instance()) return fail("the event loop already exists");
    QGuiApplication app(argc, argv);
    if (QThread::currentThread() != app.thread()) return fail("the event loop must run on the main thread");

    for (const auto& font : text.embedded_fonts) {
        if (QFontDatabase::addApplicationFont(QString::fromStdString(font)) < 0)
            return fail("could not load the embedded font " + font);
    }
    QFont font(QString::fromStdString(text.default_family));
    font.setPixelSize(text.text_size);
    font.setWeight(QFont::Normal);
    font.setStretch(QFont::Unstretched);
    font.setStyle(QFont::StyleNormal);
    font.setStyleStrategy(text.antialiasing ? QFont::PreferAntialias : QFont::NoAntialias);
    QGuiApplication::setFont(font);

    std::optional<boost::asio::thread_pool> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& e) {
        return fail(std::string("could not create the async runtime: ") + e.what());
    }

    PlainWindow main_window;
    main_window.setTitle(QString::fromStdString(window.title));
    main_window.resize(window.width, window.height);
    main_window.setMinimumSize(QSize(window.min_width, window.min_height));
    main_window.show();
    if (!main_window.handle()) return fail("could not create the window");

    const int status = QGuiApplication::exec();
    runtime->stop();
    runtime->join();
    if (status != 0) return fail("the event loop ended with status " + std::to_string(status));
    return 0;
}

}  // namespace yurn::ui
