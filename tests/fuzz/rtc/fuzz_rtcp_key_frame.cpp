// What the relay feed reads from a media server's RTCP port: whether a datagram asks for a key
// frame. The answer must agree with the full compound walk (a PLI it visits is a request) and may
// only turn from no to yes as more of the datagram arrives, never back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/rill_log.h"
#include "engine/rtc/rtcp_packets.h"

namespace {
struct PliSeen : rtc::RtcpVisitor {
    bool pli = false;
    void onNack(uint32_t, uint16_t, uint16_t) override {}
    void onPli(uint32_t) override { pli = true; }
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rill_log_set_threshold(-1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks where the datagram is cut for the prefix check.
    if (size == 0) return 0;
    const size_t cut = data[0] % size;
    ++data;
    --size;
    const bool asks = rtc::rtcpAsksKeyFrame(data, size);
    PliSeen walk;
    rtc::walkRtcpCompound(data, size, walk);
    if (walk.pli && !asks) std::abort();
    if (rtc::rtcpAsksKeyFrame(data, cut) && !asks) std::abort();
    return 0;
}
