#include <unistd.h>

#include <mutex>
#include <utility>

#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "modules/desktop_capture/linux/x11/shared_x_display.h"
#include "modules/desktop_capture/linux/x11/x_error_trap.h"
#include "rtc_base/logging.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Xlib's macros collide with names used below.
#undef Status
#undef None
#undef Bool

#include "screen/desktop_capture.hpp"
#include "util/unicode.hpp"

namespace yurn::screen {
namespace {

// Bounds on what another client may have put in a property: a client list of more windows than any
// desktop holds, and titles far longer than the picker shows.
constexpr long kMaxClientListWindows = 4096;
constexpr long kMaxTitleBytes = 64 * 1024;

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};

// One property of one window, at most `max_items` items of `format` bits; nothing when the window
// or the property is missing or has another type.
struct Property {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    std::unique_ptr<unsigned char, XFreeDeleter> data;
};

std::optional<Property> read_property(Display* display, ::Window window, Atom name, Atom type, long max_bytes) {
    Atom actual_type = 0;
    int actual_format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    // The length is in 32-bit units.
    const int status = XGetWindowProperty(display, window, name, 0, (max_bytes + 3) / 4, False, type, &actual_type,
                                          &actual_format, &items, &remaining, &raw);
    Property property;
    property.data.reset(raw);
    if (status != Success || raw == nullptr || actual_type != type) return std::nullopt;
    property.type = actual_type;
    property.format = actual_format;
    property.items = items;
    return property;
}

std::string window_title(Display* display, ::Window window, Atom net_wm_name, Atom utf8_string) {
    if (auto name = read_property(display, window, net_wm_name, utf8_string, kMaxTitleBytes); name && name->format == 8) {
        return clean_utf8(std::string_view(reinterpret_cast<const char*>(name->data.get()), name->items));
    }
    // Older clients: WM_NAME in Latin-1 or compound text, converted by Xlib.
    XTextProperty text{};
    if (!XGetWMName(display, window, &text) || text.value == nullptr) return {};
    std::unique_ptr<unsigned char, XFreeDeleter> value(text.value);
    if (text.nitems > static_cast<unsigned long>(kMaxTitleBytes)) text.nitems = kMaxTitleBytes;
    char** list = nullptr;
    int count = 0;
    std::string title;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list != nullptr) {
        if (count > 0 && list[0] != nullptr) title = clean_utf8(list[0]);
        XFreeStringList(list);
    }
    return title;
}

// The top-level windows as the window manager lists them, in its order.
std::optional<std::vector<DesktopSource>> client_list(Display* display, bool own_windows) {
    webrtc::XErrorTrap trap(display);
    const Atom client_list_atom = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
    std::vector<DesktopSource> sources;
    const int screens = ScreenCount(display);
    for (int screen = 0; screen < screens; ++screen) {
        const ::Window root = RootWindow(display, screen);
        // Format-32 items come as longs.
        auto list = read_property(display, root, client_list_atom, XA_WINDOW,
                                  kMaxClientListWindows * static_cast<long>(sizeof(std::uint32_t)));
        if (!list || list->format != 32) continue;
        const auto* windows = reinterpret_cast<const unsigned long*>(list->data.get());
        for (unsigned long i = 0; i < list->items; ++i) {
            const ::Window window = windows[i];
            XWindowAttributes attributes{};
            // A window that closed since the manager listed it is left out.
            if (!XGetWindowAttributes(display, window, &attributes)) continue;
            if (!own_windows) {
                auto pid = read_property(display, window, net_wm_pid, XA_CARDINAL, 4);
                if (pid && pid->format == 32 && pid->items == 1 &&
                    *reinterpret_cast<const unsigned long*>(pid->data.get()) == static_cast<unsigned long>(getpid())) {
                    continue;
                }
            }
            sources.push_back(DesktopSource{static_cast<std::int64_t>(window),
                                            window_title(display, window, net_wm_name, utf8_string)});
        }
    }
    trap.GetLastErrorAndDisable();
    return sources;
}

class WebrtcCapturer final : public DesktopCapturer, private webrtc::DesktopCapturer::Callback {
public:
    WebrtcCapturer(std::unique_ptr<webrtc::DesktopCapturer> capturer, rtc::scoped_refptr<webrtc::SharedXDisplay> display,
                   const DesktopCaptureOptions& options)
        : display_(std::move(display)), capturer_(std::move(capturer)), options_(options) {}

    std::optional<std::vector<DesktopSource>> source_list() override {
        if (options_.type == DesktopSourceType::Window) return client_list(display_->display(), options_.own_windows);
        webrtc::DesktopCapturer::SourceList list;
        if (!capturer_->GetSourceList(&list)) return std::nullopt;
        std::vector<DesktopSource> sources;
        sources.reserve(list.size());
        for (const auto& source : list) sources.push_back(DesktopSource{source.id, clean_utf8(source.title)});
        return sources;
    }

    bool select_source(std::int64_t id) override {
        return capturer_->SelectSource(static_cast<webrtc::DesktopCapturer::SourceId>(id));
    }

    void start(CaptureCallback callback) override {
        callback_ = std::move(callback);
        capturer_->Start(this);
    }

    void capture_frame() override { capturer_->CaptureFrame(); }

private:
    void OnCaptureResult(webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> frame) override {
        if (!callback_) return;
        switch (result) {
        case webrtc::DesktopCapturer::Result::SUCCESS:
            if (frame) {
                DesktopFrameView view;
                view.width = frame->size().width();
                view.height = frame->size().height();
                view.stride = frame->stride();
                view.data = frame->data();
                view.size = view.height > 0 && view.stride > 0
                                ? static_cast<std::size_t>(view.stride) * static_cast<std::size_t>(view.height)
                                : 0;
                callback_(CaptureResult::Frame, &view);
            } else {
                callback_(CaptureResult::TemporaryError, nullptr);
            }
            return;
        case webrtc::DesktopCapturer::Result::ERROR_TEMPORARY:
            callback_(CaptureResult::TemporaryError, nullptr);
            return;
        case webrtc::DesktopCapturer::Result::ERROR_PERMANENT:
            callback_(CaptureResult::PermanentError, nullptr);
            return;
        }
    }

    // Declared before the capturer so that the display outlives it.
    rtc::scoped_refptr<webrtc::SharedXDisplay> display_;
    std::unique_ptr<webrtc::DesktopCapturer> capturer_;
    DesktopCaptureOptions options_;
    CaptureCallback callback_;
};

// Xlib's own handler ends the process on any protocol error, and a window may close between two
// requests about it at any time. The library's error traps set their own handler while they run
// and put this one back.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class X11DesktopCapture final : public DesktopCapture {
public:
    X11DesktopCapture() {
        static std::once_flag once;
        std::call_once(once, [] {
            XSetErrorHandler(&ignore_x_error);
        });
    }

    std::unique_ptr<DesktopCapturer> create(const DesktopCaptureOptions& options) override {
        ::rtc::LogMessage::LogToDebug(::rtc::LS_NONE);
        auto display = webrtc::SharedXDisplay::CreateDefault();
        if (!display) return nullptr;
        webrtc::DesktopCaptureOptions webrtc_options;
        webrtc_options.set_x_display(display);
        webrtc_options.set_use_update_notifications(options.update_notifications);
        webrtc_options.set_allow_pipewire(false);
        std::unique_ptr<webrtc::DesktopCapturer> capturer =
            options.type == DesktopSourceType::Window ? webrtc::DesktopCapturer::CreateWindowCapturer(webrtc_options)
                                                      : webrtc::DesktopCapturer::CreateScreenCapturer(webrtc_options);
        if (!capturer) return nullptr;
        return std::make_unique<WebrtcCapturer>(std::move(capturer), std::move(display), options);
    }
};

}  // namespace

std::shared_ptr<DesktopCapture> x11_desktop_capture() { return std::make_shared<X11DesktopCapture>(); }

}  // namespace yurn::screen
