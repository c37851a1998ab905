// Another program on the test display's clipboard, as a browser or an image editor would be:
//
//     yurn_clipboard_peer offer <mime type> <file>   offers the file's bytes as that type, prints
//                                                    "offered" and serves requests until ended
//     yurn_clipboard_peer read <mime type> <file>    writes the clipboard's data of that type to the
//                                                    file; exits 3 when there is none

#include <QByteArray>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "offer") != 0 && std::strcmp(argv[1], "read") != 0)) {
        std::fprintf(stderr, "usage: yurn_clipboard_peer offer|read <mime type> <file>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QString type = QString::fromLocal8Bit(argv[2]);
    QFile file(QString::fromLocal8Bit(argv[3]));
    if (std::strcmp(argv[1], "offer") == 0) {
        if (!file.open(QIODevice::ReadOnly)) return 2;
        auto* data = new QMimeData;
        data->setData(type, file.readAll());
        QGuiApplication::clipboard()->setMimeData(data);
        std::printf("offered\n");
        std::fflush(stdout);
        return QGuiApplication::exec();
    }
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const QByteArray bytes = data ? data->data(type) : QByteArray();
    if (bytes.isEmpty()) return 3;
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return 2;
    return 0;
}
