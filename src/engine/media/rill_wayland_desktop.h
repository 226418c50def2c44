// The Wayland side of the screen capture: the ScreenCast portal picks the monitor (asking the
// person once; the portal's restore token in the run directory skips the question on later
// runs) and hands over a PipeWire stream, whose newest picture a grab lends to the capture
// loop in place (converted straight from the compositor's buffer). The compositor sends
// pictures only when the screen changed, so an unchanged screen costs nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/media/rill_desktop_source.h"

class RillPortalScreenCast;
class RillPipeWireStream;

class RillWaylandDesktop : public RillDesktopSource {
  public:
    // The restore token's file, relative to the run directory (the working directory).
    static constexpr const char* kTokenFile = "rill_screencast_token";

    RillWaylandDesktop();
    ~RillWaylandDesktop() override;
    RillWaylandDesktop(const RillWaylandDesktop&) = delete;
    RillWaylandDesktop& operator=(const RillWaylandDesktop&) = delete;

    // Ready once the stream settled on its picture format (the first picture may come only
    // with the screen's next change: until then grab() finds nothing, forced or not); Refused
    // when the portal or its backend said no or failed (the reason is logged, whatever
    // `logFailure` says: it is said only once).
    Open open(bool logFailure, const std::function<bool()>& keepWaiting) override;
    int width() const override { return width_; }
    int height() const override { return height_; }
    Grab grab(uint8_t* picture, int width, int height, bool drawPointer, bool force, const uint8_t** result,
              int* resultStride) override;
    void releasePicture() override;
    std::string failureText() const override;
    RillCaptureOff refusalKind() const override { return refusalKind_; }

    // The stream's pixel format ("BGRx", …), for tests and figures.
    std::string formatName() const;

  private:
    // Declared so that the stream goes before the portal session that feeds it.
    std::unique_ptr<RillPortalScreenCast> portal_;
    std::unique_ptr<RillPipeWireStream> stream_;
    std::vector<uint8_t> scratch_;  // an RGBx picture turned BGRA before it is placed
    uint64_t sequence_ = 0;
    int width_ = 0, height_ = 0;
    bool leased_ = false;
    std::string refusal_;  // the log line of a refusal
    RillCaptureOff refusalKind_ = RillCaptureOff::Refused;
};
