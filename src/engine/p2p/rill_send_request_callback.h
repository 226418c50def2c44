// Receiver of viewers' requests to the publisher (key-frame requests), called through the
// context's stream manager.
#pragma once

#include <cstdint>

class RillSendRequestCallback {
  public:
    virtual ~RillSendRequestCallback() = default;
    // `kind` is the request kind; kinds 0 to 2 ask for a key frame.
    virtual void onSendRequest(int32_t uid, int32_t value, int32_t kind) = 0;
};
