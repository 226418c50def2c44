// What the session manager calls back on the P2P handle.
#pragma once

#include <cstdint>

class RillP2pRtcI {
  public:
    virtual ~RillP2pRtcI() = default;
    // A session whose peer sent media was removed; receivingCount is what remains.
    virtual void removeUser(int32_t uid, int32_t receivingCount) = 0;
    // A session was added: it must start with a key frame.
    virtual void requestKeyFrame() = 0;
};
