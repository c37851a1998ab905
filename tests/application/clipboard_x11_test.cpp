// The clipboard across processes, on a display of this test's own: a picture that another program
// offers is pasted and made ready to attach, and a picture copied here is read by another program,
// pixel for pixel. The other program is the test peer, a plain Qt client of the display.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "application/image_tasks.hpp"
#include "support/child_process.hpp"
#include "support/private_x_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_images.hpp"
#include "toolkit/image_renderer.hpp"
#include "toolkit/platform.hpp"
#include "toolkit/qt_platform.hpp"
#include "toolkit/text_engine.hpp"

namespace yurn {
namespace {

// Only a bound for a peer that hangs; nothing waits for it to pass.
constexpr auto kPeerBound = std::chrono::seconds(30);

// The peer's exit status. Meanwhile this process answers the display's requests for the clipboard
// it owns, which the peer is reading.
std::optional<int> exit_status(test::ChildProcess& peer) {
    const auto until = std::chrono::steady_clock::now() + kPeerBound;
    while (true) {
        if (auto status = peer.exited()) return status;
        if (!peer.running() || std::chrono::steady_clock::now() >= until) return std::nullopt;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The display tells every client when the clipboard changes hands; Qt takes the display's time from
// that news, and a client that claims the clipboard with an older time is refused. So each change
// is waited for before the next step.
class ClipboardChanges {
public:
    ClipboardChanges() {
        connection_ = QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard) ++seen_;
        });
    }
    ~ClipboardChanges() { QObject::disconnect(connection_); }

    // True once the clipboard has changed hands since the last change waited for.
    bool next() {
        const auto until = std::chrono::steady_clock::now() + kPeerBound;
        while (seen_ == waited_ && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (seen_ == waited_) return false;
        waited_ = seen_;
        return true;
    }

private:
    QMetaObject::Connection connection_;
    int seen_ = 0;
    int waited_ = 0;
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Pixels that differ by more than `tolerance` in a channel from the pattern; at most a few listed.
int differing_pixels(const test::DecodedPicture& picture, int tolerance) {
    int wrong = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::uint32_t got = picture.at(x, y);
            const std::uint32_t want = test::pattern_pixel(x, y, picture.width, picture.height);
            for (int shift = 0; shift < 32; shift += 8) {
                const int a = static_cast<int>((got >> shift) & 0xff);
                const int b = static_cast<int>((want >> shift) & 0xff);
                if (std::abs(a - b) > tolerance) {
                    if (wrong++ < 3) ADD_FAILURE() << "at " << x << "," << y << std::hex << ": " << got << " for " << want;
                    break;
                }
            }
        }
    return wrong;
}

class ClipboardAcrossProcesses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new test::PrivateXServer;
        if (!server_->running()) return;
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "yurn_clipboard_x11_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
        text_ = new ui::TextEngine;
        platform_ = ui::make_qt_platform(*text_).release();
    }
    static void TearDownTestSuite() {
        delete platform_;
        delete text_;
        delete app_;
        delete server_;
    }
    void SetUp() override { ASSERT_TRUE(server_->running()) << "Xvfb did not start"; }

    static inline test::PrivateXServer* server_ = nullptr;
    static inline QGuiApplication* app_ = nullptr;
    static inline ui::TextEngine* text_ = nullptr;
    static inline ui::Platform* platform_ = nullptr;
};

TEST_F(ClipboardAcrossProcesses, PastesThePictureAnotherProgramOffers) {
    struct Case {
        const char* type;
        const char* format;
        int tolerance;  // JPEG is lossy
    };
    const Case cases[] = {{"image/png", "PNG", 0}, {"image/bmp", "BMP", 0}, {"image/jpeg", "JPEG", 12}};
    test::TempDir dir;
    ClipboardChanges changes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const auto file = dir / "offered";
        write_file(file, test::pattern_file(97, 61, c.format));
        test::ChildProcess peer({YURN_CLIPBOARD_PEER, "offer", c.type, file.string()});
        ASSERT_EQ(peer.read_line(kPeerBound), "offered");
        ASSERT_TRUE(changes.next());

        const auto picture = platform_->read_clipboard_picture();
        ASSERT_TRUE(picture);
        const PreparedOutcome prepared = clipboard_worker(*picture);
        ASSERT_TRUE(std::holds_alternative<PreparedImage>(prepared)) << std::get<std::string>(prepared);
        const PreparedImage& image = std::get<PreparedImage>(prepared);
        EXPECT_EQ(image.width, 97u);
        EXPECT_EQ(image.height, 61u);
        EXPECT_EQ(differing_pixels(test::decode_picture(image.png), c.tolerance), 0);
        peer.end();
        ASSERT_TRUE(changes.next());  // the clipboard is nobody's again
    }
}

TEST_F(ClipboardAcrossProcesses, AnotherProgramReadsThePictureCopiedHere) {
    const std::string png = test::pattern_file(133, 71);
    auto pixels = ui::decode_rgba(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    ASSERT_TRUE(pixels);
    platform_->write_clipboard_image(*pixels);

    test::TempDir dir;
    const auto file = dir / "read.png";
    test::ChildProcess peer({YURN_CLIPBOARD_PEER, "read", "image/png", file.string()});
    ASSERT_EQ(exit_status(peer), 0);
    const test::DecodedPicture picture = test::decode_picture(read_file(file));
    ASSERT_EQ(picture.width, 133);
    ASSERT_EQ(picture.height, 71);
    EXPECT_EQ(differing_pixels(picture, 0), 0);
}

}  // namespace
}  // namespace yurn
