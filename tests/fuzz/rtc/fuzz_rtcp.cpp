// Walking an RTCP compound packet and expanding its NACK items.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/rill_log.h"
#include "engine/rtc/rtcp_packets.h"

namespace {
struct Visitor : rtc::RtcpVisitor {
    std::vector<uint16_t> lost;
    void onNack(uint32_t, uint16_t pid, uint16_t blp) override {
        // The cap keeps a compound packet full of NACK items from growing the list without bound;
        // the check comes before each expansion, so the list can pass 100,000 by one item's ids.
        if (lost.size() < 100000) rtc::expandNack(pid, blp, lost);
    }
    void onPli(uint32_t) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rill_log_set_threshold(-1);
    Visitor v;
    rtc::walkRtcpCompound(data, size, v);
    return 0;
}
