// The host's view of the screen capture: told once, on the capture thread, when the desktop
// cannot be captured (the person refused the portal's question, no portal backend, a backend
// that cannot capture), with the reason as the log says it. The station goes on with sound.
#pragma once

#include <string>

class RillCaptureListener {
  public:
    virtual ~RillCaptureListener() = default;
    virtual void onScreenCaptureOff(const std::string& reason) = 0;
};
