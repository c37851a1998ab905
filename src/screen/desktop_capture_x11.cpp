#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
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
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>

// Xlib's macros collide with names used below.
#undef Status
#undef None
#undef Bool

#include "screen/desktop_capture.hpp"
#include "screen/screen_capturer.hpp"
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
    WebrtcCapturer(std::unique_ptr<webrtc::DesktopCapturer> capturer, ::rtc::scoped_refptr<webrtc::SharedXDisplay> display,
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
    ::rtc::scoped_refptr<webrtc::SharedXDisplay> display_;
    std::unique_ptr<webrtc::DesktopCapturer> capturer_;
    DesktopCaptureOptions options_;
    CaptureCallback callback_;
};

// Window capture of our own, for the common case: the server copies the window into a pixmap in
// shared memory, kept while the window keeps its size, and the conversion reads the pixels from
// there. The library's window capturer made, cleared and filled a fresh frame of the window's size
// for every capture. Windows it cannot take (no shared pixmaps, pixels other than 32-bit B, G, R,
// X; no Composite) go to the library's capturer, `fallback`.
class ShmWindowCapturer final : public DesktopCapturer {
public:
    ShmWindowCapturer(::rtc::scoped_refptr<webrtc::SharedXDisplay> display, std::unique_ptr<DesktopCapturer> fallback,
                      const DesktopCaptureOptions& options)
        : display_(std::move(display)), fallback_(std::move(fallback)), options_(options) {
        Display* x = display_->display();
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        // The version the library asks for.
        composite_ = XCompositeQueryExtension(x, &event_base, &error_base) &&
                     XCompositeQueryVersion(x, &major, &minor) && (major > 0 || minor >= 2);
        int shm_major = 0;
        int shm_minor = 0;
        int shared_pixmaps = 0;
        shm_ = XShmQueryExtension(x) && XShmQueryVersion(x, &shm_major, &shm_minor, &shared_pixmaps) &&
               shared_pixmaps && XShmPixmapFormat(x) == ZPixmap;
        wm_state_ = XInternAtom(x, "WM_STATE", False);
    }
    ~ShmWindowCapturer() override {
        webrtc::XErrorTrap trap(display_->display());
        release_image();
        trap.GetLastErrorAndDisable();
    }

    std::optional<std::vector<DesktopSource>> source_list() override {
        return client_list(display_->display(), options_.own_windows);
    }

    bool select_source(std::int64_t id) override {
        use_fallback_ = false;
        window_ = 0;
        Display* x = display_->display();
        const auto window = static_cast<::Window>(id);
        bool fits = false;
        {
            webrtc::XErrorTrap trap(x);
            release_image();
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(x, window, &attributes)) return false;
            window_ = window;
            fits = shm_ && composite_ && takes_format(attributes);
            if (fits) {
                // Drawn into a pixmap of its own, so that covered and off-screen parts are read too.
                // The server undoes this when our connection closes.
                XCompositeRedirectWindow(x, window, CompositeRedirectAutomatic);
                // Made here once, so that a server that cannot reach our memory (a display on
                // another machine, say) sends the window to the library's capturer. A size beyond
                // the limits gets no memory: the first capture refuses it.
                if (within_limits(attributes.width, attributes.height)) fits = make_image(attributes);
                XSync(x, False);
            }
            fits = trap.GetLastErrorAndDisable() == 0 && fits;
            // Outside the trap the process's own handler ignores the errors of what failed.
            if (!fits) release_image();
        }
        if (!fits) {
            window_ = 0;
            use_fallback_ = true;
            return fallback_->select_source(id);
        }
        return true;
    }

    void start(CaptureCallback callback) override {
        if (use_fallback_) {
            fallback_->start(std::move(callback));
            return;
        }
        callback_ = std::move(callback);
    }

    void capture_frame() override {
        if (use_fallback_) {
            fallback_->capture_frame();
            return;
        }
        if (!callback_) return;
        DesktopFrameView view;
        // The callback runs outside the error trap, which holds a lock of the library's.
        const CaptureResult result = grab(view);
        callback_(result, result == CaptureResult::Frame ? &view : nullptr);
    }

private:
    static bool within_limits(int width, int height) {
        const auto side_ok = [](int side) { return side >= 1 && side <= static_cast<int>(capture_max_side); };
        return side_ok(width) && side_ok(height) &&
               static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= capture_max_pixels;
    }

    // Only pixels the conversion reads as they are.
    static bool takes_format(const XWindowAttributes& attributes) {
        const Visual* visual = attributes.visual;
        return visual != nullptr && (attributes.depth == 24 || attributes.depth == 32) &&
               visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
    }

    CaptureResult grab(DesktopFrameView& view) {
        // A window selected by the fallback never comes here; one that could not be selected has none.
        if (window_ == 0) return CaptureResult::PermanentError;
        Display* x = display_->display();
        webrtc::XErrorTrap trap(x);
        XWindowAttributes attributes{};
        // Gone: the share ends.
        if (!XGetWindowAttributes(x, window_, &attributes)) return CaptureResult::PermanentError;
        // Minimized or hidden: nothing new to show until it comes back, and the share goes on. (The
        // library gave a minimized window as one pixel, which the size check refuses: the share
        // ended as too large.)
        if (attributes.map_state != IsViewable || minimized()) return CaptureResult::TemporaryError;
        const int width = attributes.width;
        const int height = attributes.height;
        if (!within_limits(width, height)) {
            // No memory for it: the conversion refuses the size with its sentence.
            view = DesktopFrameView{width, height, 0, nullptr, 0};
            return CaptureResult::Frame;
        }
        if (image_ == nullptr || image_->width != width || image_->height != height || image_depth_ != attributes.depth) {
            release_image();
            if (!takes_format(attributes) || !make_image(attributes)) return CaptureResult::TemporaryError;
        }
        // A copy from a window, not a GetImage: that refuses any window not wholly on the screen.
        // The window draws into its own pixmap, so covered and off-screen parts come too.
        XCopyArea(x, window_, pixmap_, gc_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0);
        XSync(x, False);
        // A window that closed or changed since the attributes fails here; the next capture sees why.
        if (trap.GetLastErrorAndDisable() != 0) return CaptureResult::TemporaryError;
        view.width = width;
        view.height = height;
        view.stride = image_->bytes_per_line;
        view.data = reinterpret_cast<const std::uint8_t*>(image_->data);
        view.size = static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(height);
        return CaptureResult::Frame;
    }

    bool minimized() {
        auto state = read_property(display_->display(), window_, wm_state_, wm_state_, 8);
        return state && state->format == 32 && state->items >= 1 &&
               *reinterpret_cast<const unsigned long*>(state->data.get()) == IconicState;
    }

    // Called inside the caller's error trap too.
    bool make_image(const XWindowAttributes& attributes) {
        Display* x = display_->display();
        XImage* image = XShmCreateImage(x, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                        nullptr, &segment_, static_cast<unsigned>(attributes.width),
                                        static_cast<unsigned>(attributes.height));
        if (image == nullptr) return false;
        if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst ||
            image->bytes_per_line < attributes.width * 4) {
            XDestroyImage(image);
            return false;
        }
        const auto bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height);
        segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (segment_.shmid < 0) {
            XDestroyImage(image);
            return false;
        }
        void* address = shmat(segment_.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(segment_.shmid, IPC_RMID, nullptr);
            XDestroyImage(image);
            return false;
        }
        segment_.shmaddr = image->data = static_cast<char*>(address);
        segment_.readOnly = False;
        const bool attached = XShmAttach(x, &segment_) != 0;
        XSync(x, False);
        // Marked for removal at once: the segment goes when both sides let go, even after a crash.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        image_ = image;
        image_depth_ = attributes.depth;
        attached_ = attached;
        if (attached) {
            pixmap_ = XShmCreatePixmap(x, attributes.root, image->data, &segment_, static_cast<unsigned>(attributes.width),
                                       static_cast<unsigned>(attributes.height),
                                       static_cast<unsigned>(attributes.depth));
            XGCValues values{};
            values.subwindow_mode = IncludeInferiors;
            gc_ = XCreateGC(x, pixmap_, GCSubwindowMode, &values);
            XSync(x, False);
        }
        if (!attached || pixmap_ == 0 || gc_ == nullptr) {
            release_image();
            return false;
        }
        return true;
    }

    // Called inside the caller's error trap (the library's traps do not nest).
    void release_image() {
        if (image_ == nullptr) return;
        Display* x = display_->display();
        if (gc_ != nullptr) XFreeGC(x, gc_);
        if (pixmap_ != 0) XFreePixmap(x, pixmap_);
        gc_ = nullptr;
        pixmap_ = 0;
        if (attached_) {
            XShmDetach(x, &segment_);
            XSync(x, False);
        }
        shmdt(segment_.shmaddr);
        image_->data = nullptr;  // not Xlib's to free
        XDestroyImage(image_);
        image_ = nullptr;
        attached_ = false;
        segment_ = XShmSegmentInfo{};
    }

    ::rtc::scoped_refptr<webrtc::SharedXDisplay> display_;
    std::unique_ptr<DesktopCapturer> fallback_;
    DesktopCaptureOptions options_;
    CaptureCallback callback_;
    bool composite_ = false;
    bool shm_ = false;
    Atom wm_state_ = 0;
    bool use_fallback_ = false;
    ::Window window_ = 0;
    XImage* image_ = nullptr;
    int image_depth_ = 0;
    XShmSegmentInfo segment_{};
    bool attached_ = false;
    Pixmap pixmap_ = 0;
    GC gc_ = nullptr;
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
        auto library = std::make_unique<WebrtcCapturer>(std::move(capturer), display, options);
        if (options.type == DesktopSourceType::Window) {
            return std::make_unique<ShmWindowCapturer>(std::move(display), std::move(library), options);
        }
        return library;
    }
};

}  // namespace

std::shared_ptr<DesktopCapture> x11_desktop_capture() { return std::make_shared<X11DesktopCapture>(); }

}  // namespace yurn::screen
