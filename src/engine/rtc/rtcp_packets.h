// RTCP (RFC 3550, RFC 4585, RFC 3611): walking a compound packet and writing the packets the
// transport sends (PLI, generic NACK, receiver report, XR receiver reference time), and REMB
// (draft-alvestrand-rmcat-remb-03), read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/rtc/transport_cc.h"

namespace rtc {

enum : uint8_t { kRtcpSr = 200, kRtcpRr = 201, kRtcpRtpfb = 205, kRtcpPsfb = 206, kRtcpXr = 207 };

struct ReceptionReport {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;
    uint32_t extendedHighestSequence = 0;
    uint32_t jitter = 0;
    uint32_t lastSenderReport = 0;            // middle 32 bits of the last SR's NTP time
    uint32_t delaySinceLastSenderReport = 0;  // 1/65536 s
};

// A receiver's estimate of the bit rate it can take (PSFB, FMT 15, "REMB"), and the SSRCs it
// applies to (the count field is 8 bits: at most 255).
struct Remb {
    uint32_t senderSsrc = 0;
    uint64_t bitrateBps = 0;
    std::vector<uint32_t> ssrcs;
};

class RtcpVisitor {
  public:
    virtual ~RtcpVisitor() = default;
    virtual void onSenderReport(uint32_t /*ssrc*/, uint32_t /*ntpMiddle*/) {}
    virtual void onReceiverReport(uint32_t /*ssrc*/) {}
    // Each report block of a receiver or sender report: what the peer says of one of our streams.
    virtual void onReceptionReport(const ReceptionReport& /*report*/) {}
    // One generic NACK item: the packet id and the bitmask of the 16 following lost packets.
    virtual void onNack(uint32_t mediaSsrc, uint16_t pid, uint16_t blp) = 0;
    virtual void onPli(uint32_t mediaSsrc) = 0;
    // Transport-wide feedback (RTPFB FMT 15). The object is the walk's scratch: read it during
    // the call only.
    virtual void onTransportFeedback(const TransportFeedback& /*feedback*/) {}
    virtual void onRemb(const Remb& /*remb*/) {}
};

// Walks a compound packet packet by packet; a malformed packet ("decode rtcp type=%u rc=%u")
// ends the walk. A transport feedback or REMB packet that does not parse, an application
// feedback other than REMB and report blocks beyond the packet's length are skipped; the walk
// goes on with the next packet. SLI and RPSI are logged; an unknown PSFB format returns 5007
// after the walk. Returns 0 or the last error.
int walkRtcpCompound(const uint8_t* data, size_t length, RtcpVisitor& visitor);

// Parses one whole PSFB packet starting at data (length may run on past it; the packet's length
// field says where it ends): false unless it is FMT 15 with the "REMB" identifier and its SSRC
// list fits inside the packet, or when the bit rate does not fit in 64 bits. out is reused.
bool parseRemb(const uint8_t* data, size_t length, Remb& out);
// Writes a REMB (bit rate as an 18-bit mantissa and a 6-bit exponent, rounded down; at most 255
// SSRCs): the packet length, or 0 when it does not fit.
size_t writeRemb(uint8_t* out, size_t capacity, uint32_t senderSsrc, uint64_t bitrateBps,
                 const std::vector<uint32_t>& ssrcs);

// Lost sequence numbers of NACK items (PID and BLP).
void expandNack(uint16_t pid, uint16_t blp, std::vector<uint16_t>& out);

// Each writer returns the packet length (0 when it does not fit).
size_t writePli(uint8_t* out, size_t capacity, uint32_t senderSsrc, uint32_t mediaSsrc);
// Sequence numbers must be sorted; items are formed from runs of 17.
size_t writeNack(uint8_t* out, size_t capacity, uint32_t senderSsrc, uint32_t mediaSsrc,
                 const std::vector<uint16_t>& lost);

size_t writeReceiverReport(uint8_t* out, size_t capacity, uint32_t senderSsrc, const ReceptionReport& report);
size_t writeXrReceiverReferenceTime(uint8_t* out, size_t capacity, uint32_t senderSsrc, uint64_t ntpTime);
// A sender report without report blocks (28 bytes): what a plain RTP sender tells a media server,
// which also learns from it where to send its key-frame requests.
size_t writeSenderReport(uint8_t* out, size_t capacity, uint32_t ssrc, uint64_t ntpTime,
                         uint32_t rtpTimestamp, uint32_t packets, uint32_t octets);

// Whether a compound packet holds a key-frame request: a PLI (PSFB FMT 1) or a FIR (PSFB FMT 4).
// The walk stops at the first packet whose length runs past the datagram.
bool rtcpAsksKeyFrame(const uint8_t* data, size_t length);

// NTP time (RFC 5905 64-bit format) of a wall clock in microseconds since 1970.
uint64_t ntpFromUnixMicros(int64_t micros);

}  // namespace rtc
