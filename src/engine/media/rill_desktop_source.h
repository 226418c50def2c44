// Where the screen capture gets its desktop pictures from: the X root window, or a Wayland
// compositor's screen cast through the portal. The capture loop (RillScreenCaptureImpl) polls
// one of these at its own pace and does the conversion, the pacing and the rings itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/rill_capture_listener.h"

class RillDesktopSource {
  public:
    enum class Grab { Picture, Unchanged, Failed };
    // What open() found: Retry when the desktop may appear later (no display yet), Refused
    // when it will not (the person said no, no portal backend, a backend that cannot capture):
    // asking again would only ask the person again.
    enum class Open { Ready, Retry, Refused };

    virtual ~RillDesktopSource() = default;

    // Connects to the desktop; a failure is logged when `logFailure`. `keepWaiting` is
    // polled while open() waits for something outside (a person answering the portal's
    // question) and ends the wait when it turns false.
    virtual Open open(bool logFailure, const std::function<bool()>& keepWaiting) = 0;
    // Desktop size now.
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Grabs the desktop into a width × height BGRA picture with the pointer drawn when
    // `drawPointer` (where the source can choose). Without `force`, Unchanged when nothing
    // changed since the last grab. `*result` and `*resultStride` give the picture: a buffer
    // of the source (valid until the next grab) or `picture` (stride width × 4). A desktop of
    // another size is placed top-left, scaled down (nearest neighbour, aspect kept) when larger.
    virtual Grab grab(uint8_t* picture, int width, int height, bool drawPointer, bool force,
                      const uint8_t** result, int* resultStride) = 0;
    // The picture of the last grab (a buffer of the source) is no longer read: call after
    // each Picture, before the next grab.
    virtual void releasePicture() {}
    // A line for the log about the last failed grab, or about why open() refused.
    virtual std::string failureText() const = 0;
    // What kind of refusal open() met.
    virtual RillCaptureOff refusalKind() const { return RillCaptureOff::Unavailable; }
};

// The capture layer in use: the [video] key captureLayer of rill_config.ini ("x11",
// "wayland" or "auto"), where auto means Wayland when the session says it is one
// (XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY set) and X11 otherwise.
enum class RillCaptureLayer { Auto = 0, X11 = 1, Wayland = 2 };
RillCaptureLayer rill_capture_layer_from_text(const char* text);
RillCaptureLayer rill_choose_capture_layer(RillCaptureLayer configured, const char* sessionType,
                                           const char* waylandDisplay);
const char* rill_capture_layer_name(RillCaptureLayer layer);

std::unique_ptr<RillDesktopSource> rill_make_desktop_source(RillCaptureLayer layer);
