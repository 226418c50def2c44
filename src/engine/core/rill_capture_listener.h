// The host's view of the screen capture: told once, on the capture thread, when the desktop
// cannot be captured (the person refused the portal's question, no portal backend, a backend
// that cannot capture), with the kind of refusal and the reason as the log says it. The station
// goes on with sound.
#pragma once

#include <string>

enum class RillCaptureOff {
    Cancelled,    // the person cancelled the desktop's question
    Refused,      // the desktop's screen-cast service refused or failed
    Unavailable,  // the screen cannot be read at all
};

class RillCaptureListener {
  public:
    virtual ~RillCaptureListener() = default;
    virtual void onScreenCaptureOff(RillCaptureOff kind, const std::string& reason) = 0;
};
