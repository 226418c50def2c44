// RTCP (RFC 3550, RFC 4585, RFC 3611): walking a compound packet and writing the packets the
// transport sends (PLI, generic NACK, receiver report, XR receiver reference time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtc {

enum : uint8_t { kRtcpSr = 200, kRtcpRr = 201, kRtcpRtpfb = 205, kRtcpPsfb = 206, kRtcpXr = 207 };

class RtcpVisitor {
  public:
    virtual ~RtcpVisitor() = default;
    virtual void onSenderReport(uint32_t /*ssrc*/, uint32_t /*ntpMiddle*/) {}
    virtual void onReceiverReport(uint32_t /*ssrc*/) {}
    // One generic NACK item: the packet id and the bitmask of the 16 following lost packets.
    virtual void onNack(uint32_t mediaSsrc, uint16_t pid, uint16_t blp) = 0;
    virtual void onPli(uint32_t mediaSsrc) = 0;
};

// Walks a compound packet packet by packet; a malformed packet ("decode rtcp type=%u rc=%u")
// ends the walk. SLI, RPSI and AFB are logged; an unknown PSFB format returns 5007 after the
// walk. Returns 0 or the last error.
int walkRtcpCompound(const uint8_t* data, size_t length, RtcpVisitor& visitor);

// Lost sequence numbers of NACK items (PID and BLP).
void expandNack(uint16_t pid, uint16_t blp, std::vector<uint16_t>& out);

// Each writer returns the packet length (0 when it does not fit).
size_t writePli(uint8_t* out, size_t capacity, uint32_t senderSsrc, uint32_t mediaSsrc);
// Sequence numbers must be sorted; items are formed from runs of 17.
size_t writeNack(uint8_t* out, size_t capacity, uint32_t senderSsrc, uint32_t mediaSsrc,
                 const std::vector<uint16_t>& lost);

struct ReceptionReport {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;
    uint32_t extendedHighestSequence = 0;
    uint32_t jitter = 0;
    uint32_t lastSenderReport = 0;            // middle 32 bits of the last SR's NTP time
    uint32_t delaySinceLastSenderReport = 0;  // 1/65536 s
};
size_t writeReceiverReport(uint8_t* out, size_t capacity, uint32_t senderSsrc, const ReceptionReport& report);
size_t writeXrReceiverReferenceTime(uint8_t* out, size_t capacity, uint32_t senderSsrc, uint64_t ntpTime);

// NTP time (RFC 5905 64-bit format) of a wall clock in microseconds since 1970.
uint64_t ntpFromUnixMicros(int64_t micros);

}  // namespace rtc
