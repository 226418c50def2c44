/*
 * Turns the captureLayer configuration text into a layer and settles Auto from the session's
 * environment values. It also names layers for log lines and builds the desktop source for a
 * layer. rill_make_desktop_source does not settle Auto itself: given Auto, it builds the X11
 * source.
 */
#include "engine/media/rill_desktop_source.h"

#include <strings.h>

#include "engine/media/rill_wayland_desktop.h"
#include "engine/media/rill_x11_desktop.h"

// The match ignores case, and null, empty or any other text gives Auto.
RillCaptureLayer rill_capture_layer_from_text(const char* text) {
    if (text && strcasecmp(text, "x11") == 0) return RillCaptureLayer::X11;
    if (text && strcasecmp(text, "wayland") == 0) return RillCaptureLayer::Wayland;
    return RillCaptureLayer::Auto;
}

RillCaptureLayer rill_choose_capture_layer(RillCaptureLayer configured, const char* sessionType,
                                           const char* waylandDisplay) {
    // An explicit configuration wins over whatever the session reports.
    if (configured != RillCaptureLayer::Auto) return configured;
    // A Wayland session usually also has an X server (XWayland) whose root window shows only
    // the X programs' windows: the session type decides, not whether DISPLAY is set.
    const bool wayland = (sessionType && strcasecmp(sessionType, "wayland") == 0) ||
                         (waylandDisplay && waylandDisplay[0] != '\0');
    return wayland ? RillCaptureLayer::Wayland : RillCaptureLayer::X11;
}

// The default branch covers Auto. The texts are worded to sit inside a log sentence.
const char* rill_capture_layer_name(RillCaptureLayer layer) {
    switch (layer) {
        case RillCaptureLayer::X11:
            return "the X11 root window";
        case RillCaptureLayer::Wayland:
            return "the Wayland ScreenCast portal";
        default:
            return "auto";
    }
}

// Every layer but Wayland, Auto included, gets the X11 source.
std::unique_ptr<RillDesktopSource> rill_make_desktop_source(RillCaptureLayer layer) {
    if (layer == RillCaptureLayer::Wayland) return std::make_unique<RillWaylandDesktop>();
    return std::make_unique<RillX11Desktop>();
}
