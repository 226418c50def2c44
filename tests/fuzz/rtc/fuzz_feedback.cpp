// The parsers of what a viewer says of its link: transport-wide feedback and REMB. What parses is
// written again and must read back the same; parsed feedback also goes through an estimator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/rill_log.h"
#include "engine/rtc/bandwidth_estimator.h"
#include "engine/rtc/rtcp_packets.h"
#include "engine/rtc/transport_cc.h"

namespace {

void checkFeedback(const uint8_t* data, size_t size) {
    static rtc::TransportFeedback parsed, again;
    if (!rtc::parseTransportFeedback(data, size, parsed)) return;
    // 65,535 statuses of two-byte deltas in 7-symbol chunks at most.
    static std::vector<uint8_t> out(200000);
    const size_t n = rtc::writeTransportFeedback(out.data(), out.size(), parsed);
    if (n == 0) abort();
    if (!rtc::parseTransportFeedback(out.data(), n, again)) abort();
    if (again.baseSequence != parsed.baseSequence || again.referenceTime != parsed.referenceTime ||
        again.packets.size() != parsed.packets.size())
        abort();
    for (size_t i = 0; i < parsed.packets.size(); ++i) {
        const auto &a = parsed.packets[i], &b = again.packets[i];
        if (a.sequence != b.sequence || a.received != b.received || a.receiveTimeUs != b.receiveTimeUs)
            abort();
    }
    // An estimator that sent the packets the feedback names, 1 ms apart.
    rtc::BandwidthEstimator estimator{rtc::BandwidthEstimator::Config{}};
    int64_t now = 0;
    for (const auto& p : parsed.packets) estimator.onPacketSent(p.sequence, 1200, now += 1000);
    estimator.onTransportFeedback(parsed, now + 50000);
    estimator.onTimeout(now + 3000000);
    if (estimator.targetBitrateBps() <= 0) abort();
}

void checkRemb(const uint8_t* data, size_t size) {
    static rtc::Remb parsed, again;
    if (!rtc::parseRemb(data, size, parsed)) return;
    uint8_t out[20 + 4 * 255];
    const size_t n = rtc::writeRemb(out, sizeof out, parsed.senderSsrc, parsed.bitrateBps, parsed.ssrcs);
    if (n == 0 || !rtc::parseRemb(out, n, again)) abort();
    if (again.bitrateBps != parsed.bitrateBps || again.ssrcs != parsed.ssrcs) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rill_log_set_threshold(-1);
    checkFeedback(data, size);
    checkRemb(data, size);
    return 0;
}
