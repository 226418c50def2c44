// The X11 side of the screen capture, used on the capture thread only: MIT-SHM grabs of the
// root window (every monitor is already composed there), XDamage to learn whether anything
// changed, XFixes for the pointer image and position, root size changes from ConfigureNotify.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/media/rill_desktop_source.h"

class RillX11Desktop : public RillDesktopSource {
  public:
    RillX11Desktop();
    ~RillX11Desktop() override;
    RillX11Desktop(const RillX11Desktop&) = delete;
    RillX11Desktop& operator=(const RillX11Desktop&) = delete;

    // Connects to $DISPLAY and sets up the extensions; Retry on failure (logged when
    // `logFailure`): a display can still appear.
    Open open(bool logFailure, const std::function<bool()>& keepWaiting = {}) override;
    // X error code of the last failed grab.
    static int lastError();
    bool isOpen() const;
    // Current root size.
    int width() const override;
    int height() const override;

    // Grabs the desktop (width × height BGRA) with the pointer drawn when `drawPointer`.
    // Without `force`, Unchanged when neither the screen nor the pointer changed since the last
    // grab. `*result` and `*resultStride` give the picture: the shared-memory image itself
    // (valid until the next grab) while the root has the picture's size, else `picture`
    // (stride width × 4), into which a root of another size is placed top-left (scaled down,
    // nearest neighbour, aspect kept, when it grew).
    Grab grab(uint8_t* picture, int width, int height, bool drawPointer, bool force, const uint8_t** result,
              int* resultStride) override;
    std::string failureText() const override;

  private:
    struct X;
    std::unique_ptr<X> x_;
};
