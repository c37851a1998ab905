#include "toolkit/application.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QThread>
#include <optional>

#include "toolkit/qt_platform.hpp"
#include "toolkit/text_engine.hpp"

namespace yurn::ui {

Result<int> run_application(int& argc, char** argv, const TextSettings& text, const std::function<Booted()>& boot) {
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

    TextEngine engine;
    auto platform = make_qt_platform(engine);
    int status = 0;
    std::optional<std::string> failure;
    {
        Booted booted = boot();
        std::optional<Runtime> runtime;
        try {
            runtime.emplace(*platform, std::move(booted.program));
        } catch (const std::exception& e) {
            return fail(std::string("could not create the async runtime: ") + e.what());
        }
        runtime->start(std::move(booted.task));
        if (!runtime->failure()) status = QGuiApplication::exec();
        failure = runtime->failure();
    }
    // Closed windows are deleted from the event loop; let it do that before it goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (failure) return fail(*failure);
    return status;
}

}  // namespace yurn::ui
