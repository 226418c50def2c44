// What the session manager calls back on the P2P handle.
#pragma once

#include <cstddef>
#include <cstdint>

class RillP2pRtcI {
  public:
    virtual ~RillP2pRtcI() = default;
    // A session whose peer sent media was removed; receivingCount is what remains.
    virtual void removeUser(int32_t uid, int32_t receivingCount) = 0;
    // A session was added, or moves to another rung of the video ladder: it must start with a key
    // frame of that rung.
    virtual void requestKeyFrame(size_t rung) = 0;
    // Bit r set: rung r has viewers (or a viewer waiting to move onto it).
    virtual void setWatchedRungs(uint32_t mask) = 0;
};
