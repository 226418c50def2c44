/*
 * Captures the X root window for the desktop source. open connects to the default display,
 * requires MIT-SHM, DAMAGE and XFIXES, and prepares a root-sized shared-memory image. grab reads
 * queued damage and resize events and the pointer, and fetches a picture only when the screen was
 * damaged, the pointer moved or changed, or the caller forces it. The picture is lent in place
 * when the root matches the asked size within one pixel; otherwise it is scaled or copied into the
 * caller's buffer.
 */
#include "engine/media/rill_x11_desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/rill_log.h"
#include "engine/media/rill_picture_ops.h"

namespace {

// Xlib's default error handler ends the process; a failed grab must only fail the attempt.
// The handler is process-wide, so it records the last error code for whoever checks.
std::atomic<int> g_lastXError{0};
// Returning 0 lets the client carry on; callers store 0 in g_lastXError before a request and read
// it after the reply or an XSync.
int recordXError(Display*, XErrorEvent* event) {
    g_lastXError.store(event->error_code);
    return 0;
}
void installErrorHandler() {
    static std::once_flag once;
    // Installed once per process, on the first open, and left in place.
    std::call_once(once, [] { XSetErrorHandler(recordXError); });
}

// One shared-memory XImage of a fixed size.
struct ShmImage {
    Display* display = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    bool attached = false;

    ~ShmImage() { release(); }
    bool create(Display* d, Visual* visual, int depth, int w, int h) {
        // Any earlier image is released first, so create also serves to resize the image after the
        // root changed.
        release();
        display = d;
        image = XShmCreateImage(d, visual, depth, ZPixmap, nullptr, &info, w, h);
        if (!image) return false;
        info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
        if (info.shmid < 0) return false;
        info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        // Marked for removal now: it goes away with the last detach, even after a crash.
        shmctl(info.shmid, IPC_RMID, nullptr);
        // shmat reports failure as (char*)-1, checked only after IPC_RMID so a failed attach
        // leaves no segment behind; release skips shmdt for that value.
        if (info.shmaddr == reinterpret_cast<char*>(-1)) {
            image->data = nullptr;
            return false;
        }
        info.readOnly = False;
        g_lastXError.store(0);
        // XShmAttach only queues the request; XSync waits until the server has handled it, so an
        // attach error reaches recordXError before the code is read.
        attached = XShmAttach(d, &info) && (XSync(d, False), g_lastXError.load() == 0);
        return attached;
    }
    void release() {
        if (!image) return;
        if (attached) XShmDetach(display, &info);
        if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
        // data is cleared first because XDestroyImage would otherwise free the shared memory as if
        // Xlib had allocated it.
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
        attached = false;
        info = XShmSegmentInfo{};
    }
    int width() const { return image ? image->width : 0; }
    int height() const { return image ? image->height : 0; }
};

}  // namespace

struct RillX11Desktop::X {
    Display* display = nullptr;
    Window root = 0;
    int depth = 0;
    Visual* visual = nullptr;
    int rootWidth = 0, rootHeight = 0;
    int damageEvent = 0, damageError = 0;
    Damage damage = 0;
    // Starts true so that the first grab fetches a picture without waiting for a damage event.
    bool damaged = true;
    ShmImage grab;  // root size
    // last pointer seen, and its image as 32-bit premultiplied ARGB
    int pointerX = -1, pointerY = -1, hotX = 0, hotY = 0, pointerW = 0, pointerH = 0;
    unsigned long pointerSerial = 0;
    std::vector<uint32_t> pointer;

    ~X() {
        grab.release();
        if (display) {
            if (damage) XDamageDestroy(display, damage);
            XCloseDisplay(display);
        }
    }

    // Reads queued events: damage and root size changes.
    void drainEvents() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damageEvent + XDamageNotify) {
                damaged = true;
            } else if (event.type == ConfigureNotify && event.xconfigure.window == root) {
                // Root resizes arrive because open selected StructureNotifyMask; the new size
                // makes the next grab recreate the image.
                rootWidth = event.xconfigure.width;
                rootHeight = event.xconfigure.height;
                damaged = true;
            }
        }
        // With XDamageReportNonEmpty the server reports only when the region turns non-empty;
        // subtracting the whole region empties it so the next change is reported again.
        if (damaged) XDamageSubtract(display, damage, None, None);
    }

    // True when the pointer moved or changed its image. Shapes larger than 128 × 128 are
    // ignored: the previous one stays.
    bool updatePointer() {
        XFixesCursorImage* cursor = XFixesGetCursorImage(display);
        if (!cursor) return false;
        // The first call counts as moved, since pointerX starts at -1; a new cursor_serial means a
        // new pointer image at the same place.
        const bool moved =
            cursor->x != pointerX || cursor->y != pointerY || cursor->cursor_serial != pointerSerial;
        pointerX = cursor->x;
        pointerY = cursor->y;
        pointerSerial = cursor->cursor_serial;
        // Larger shapes still update the position, so the previous image is drawn at the new place
        // with the previous hotspot.
        if (cursor->width <= 128 && cursor->height <= 128) {
            pointerW = cursor->width;
            pointerH = cursor->height;
            hotX = cursor->xhot;
            hotY = cursor->yhot;
            pointer.resize(static_cast<size_t>(pointerW) * pointerH);
            // X hands the pixels as longs, 32 significant bits each
            for (size_t i = 0; i < pointer.size(); ++i) pointer[i] = static_cast<uint32_t>(cursor->pixels[i]);
        }
        XFree(cursor);
        return moved;
    }

    void drawPointer(uint8_t* picture, int stride, int w, int h) {
        if (pointer.empty()) return;
        rill_blend_pointer(picture, stride, w, h, pointer.data(), pointerW, pointerH, pointerX - hotX,
                           pointerY - hotY);
    }
};

RillX11Desktop::RillX11Desktop() = default;
RillX11Desktop::~RillX11Desktop() = default;

bool RillX11Desktop::isOpen() const {
    return x_ != nullptr;
}
int RillX11Desktop::width() const {
    return x_ ? x_->rootWidth : 0;
}
int RillX11Desktop::height() const {
    return x_ ? x_->rootHeight : 0;
}

// Each failure returns Retry and drops the local X, which closes the display; logFailure only
// decides whether the reason is logged.
RillDesktopSource::Open RillX11Desktop::open(bool logFailure, const std::function<bool()>&) {
    if (x_) return Open::Ready;
    installErrorHandler();
    auto x = std::make_unique<X>();
    x->display = XOpenDisplay(nullptr);
    if (!x->display) {
        const char* name = getenv("DISPLAY");
        if (logFailure) rill_log_line(RILL_LOG_ERROR, "cannot open X display \"%s\"", name ? name : "");
        return Open::Retry;
    }
    int major = 0, minor = 0, fixesEvent = 0, fixesError = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(x->display, &major, &minor, &pixmaps)) {
        if (logFailure) rill_log_line(RILL_LOG_ERROR, "X display has no MIT-SHM extension");
        return Open::Retry;
    }
    if (!XDamageQueryExtension(x->display, &x->damageEvent, &x->damageError) ||
        !XFixesQueryExtension(x->display, &fixesEvent, &fixesError)) {
        if (logFailure) rill_log_line(RILL_LOG_ERROR, "X display lacks the DAMAGE or XFIXES extension");
        return Open::Retry;
    }
    const int screen = DefaultScreen(x->display);
    x->root = RootWindow(x->display, screen);
    x->depth = DefaultDepth(x->display, screen);
    x->visual = DefaultVisual(x->display, screen);
    XWindowAttributes attributes;
    XGetWindowAttributes(x->display, x->root, &attributes);
    x->rootWidth = attributes.width;
    x->rootHeight = attributes.height;
    XSelectInput(x->display, x->root, StructureNotifyMask);
    x->damage = XDamageCreate(x->display, x->root, XDamageReportNonEmpty);
    // 32 bits per pixel is required because the copies in grab move 4 bytes per pixel.
    if (!x->grab.create(x->display, x->visual, x->depth, x->rootWidth, x->rootHeight) ||
        x->grab.image->bits_per_pixel != 32) {
        if (logFailure)
            rill_log_line(RILL_LOG_ERROR, "cannot create a shared-memory image of the X root window");
        return Open::Retry;
    }
    x_ = std::move(x);
    return Open::Ready;
}

RillX11Desktop::Grab RillX11Desktop::grab(uint8_t* picture, int width, int height, bool drawPointer,
                                          bool force, const uint8_t** result, int* resultStride) {
    if (!x_) return Grab::Failed;
    X& x = *x_;
    x.drainEvents();
    const bool pointerChanged = x.updatePointer();
    if (!force && !x.damaged && !pointerChanged) return Grab::Unchanged;

    ShmImage& image = x.grab;
    // The image follows the root size recorded by drainEvents; a failed recreation fails this
    // grab.
    if (image.width() != x.rootWidth || image.height() != x.rootHeight) {
        if (!image.create(x.display, x.visual, x.depth, x.rootWidth, x.rootHeight)) return Grab::Failed;
    }
    g_lastXError.store(0);
    if (!XShmGetImage(x.display, x.root, image.image, 0, 0, AllPlanes) || g_lastXError.load() != 0)
        return Grab::Failed;
    // Cleared only after a successful fetch, so a failed grab is tried again on the next call.
    x.damaged = false;

    uint8_t* src = reinterpret_cast<uint8_t*>(image.image->data);
    const int srcStride = image.image->bytes_per_line;
    const int stride = width * 4;
    // The pointer is blended into the shared image itself; the next XShmGetImage overwrites it.
    if (drawPointer) x.drawPointer(src, srcStride, image.width(), image.height());
    *result = picture;
    *resultStride = stride;
    // Asked for 1920×1080, a 1921×1081 root is lent in place with the server's stride, 2560×1440
    // is scaled into picture, and 1280×720 is copied to its top-left corner, the rest of picture
    // left unwritten; a root larger in only one dimension is scaled.
    if (image.width() - width <= 1 && image.width() >= width && image.height() - height <= 1 &&
        image.height() >= height) {
        // the root as the loop started (an odd last row or column left out): used in place
        *result = src;
        *resultStride = srcStride;
    } else if (image.width() > width || image.height() > height) {
        rill_log_text(RILL_LOG_TRACE, "\nscaledWidth==%ld,scaledHeight=%ld", static_cast<long>(width),
                      static_cast<long>(height));
        rill_scale_nearest_top_left(src, srcStride, image.width(), image.height(), picture, stride, width,
                                    height);
    } else {
        for (int row = 0; row < image.height(); ++row)
            std::memcpy(picture + static_cast<size_t>(row) * stride,
                        src + static_cast<size_t>(row) * srcStride, static_cast<size_t>(image.width()) * 4);
    }
    return Grab::Picture;
}

// The code last stored by recordXError, or 0 when nothing failed since the last reset.
int RillX11Desktop::lastError() {
    return g_lastXError.load();
}

std::string RillX11Desktop::failureText() const {
    char text[64];
    // Reports the recorded X error code as eight hex digits.
    std::snprintf(text, sizeof text, "GetOutputBits failed with hr=0x%08x",
                  static_cast<unsigned>(lastError()));
    return text;
}
