// Transport-wide congestion control on the wire: the transport-wide sequence number every sent
// packet carries in a one-byte RTP header extension (RFC 8285), and the RTCP feedback a viewer
// returns with the arrival time of each of those packets (RTPFB, FMT 15:
// draft-holmer-rmcat-transport-wide-cc-extensions-01). Pure byte work: no clock, no sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtc {

constexpr uint8_t kRtcpTransportFeedbackFormat = 15;

// Adds the transport-wide sequence number (a 2-byte element of id 1..14) to an RTP packet of
// length bytes in a buffer of capacity bytes, or overwrites it when the packet already carries
// that id. A packet without a header extension gets a one-byte block (0xBEDE) of one word after
// its CSRCs; a packet with a one-byte block gets the element in the block's padding when there is
// room, else the block grows by a word. The payload (and RTP padding) moves behind the header.
// Returns the new packet length, or 0 when the packet is malformed, carries a two-byte block,
// carries the id with another length, or does not fit.
size_t writeTransportSequence(uint8_t* packet, size_t length, size_t capacity, uint8_t id, uint16_t sequence);
// Reads the element of that id from a one-byte block; false when there is none.
bool readTransportSequence(const uint8_t* packet, size_t length, uint8_t id, uint16_t& sequence);

// One transport-cc feedback packet. Its statuses cover baseSequence, baseSequence + 1, ... in
// order (sequence numbers wrap at 65535); a received packet's time is on the viewer's clock in
// microseconds: referenceTime × 64 ms plus the receive deltas up to and including its own. The
// reference time is a 24-bit signed field and wraps (about every 12 days of the viewer's
// clock); whoever compares two feedback packets unwraps it.
struct TransportFeedback {
    struct Packet {
        uint16_t sequence = 0;
        bool received = false;
        int64_t receiveTimeUs = 0;  // 0 when not received
    };
    uint32_t senderSsrc = 0;
    uint32_t mediaSsrc = 0;
    uint16_t baseSequence = 0;
    int32_t referenceTime = 0;  // 64 ms units, -2^23 .. 2^23 - 1
    uint8_t feedbackCount = 0;  // the viewer's count of feedback packets, wraps at 255
    std::vector<Packet> packets;
};

constexpr int64_t kFeedbackReferenceUnitUs = 64000;
constexpr int64_t kFeedbackDeltaUnitUs = 250;

// Parses one whole RTCP packet (common header, SSRCs, then the feedback fields) starting at data;
// length may run on past it (the rest of a compound packet), the packet's own length field says
// where it ends. Every read is bounds-checked; false for anything malformed: another type or
// format, a length beyond the data, no statuses, a run of zero, the reserved two-bit symbol,
// chunks or deltas cut short, more than three bytes after the deltas. out is reused (its packet
// vector keeps its capacity); a status count bounds it to 65,535 packets.
bool parseTransportFeedback(const uint8_t* data, size_t length, TransportFeedback& out);

// Writes feedback for the viewer side of tests and for fuzz inputs: packets[i].sequence must be
// baseSequence + i (1 to 65,535 of them). Runs of 14 or more equal statuses (or a run to the end)
// become run-length chunks, otherwise 14 one-bit symbols when the next 14 hold no large delta,
// else 7 two-bit symbols. A receive delta is rounded to 250 µs and measured from the rounded time
// before it, so rounding does not add up; 0 .. 63.75 ms is a one-byte delta, else two bytes
// signed (±8.19 s). Returns the packet length, or 0 when the input breaks these rules or the
// packet does not fit.
size_t writeTransportFeedback(uint8_t* out, size_t capacity, const TransportFeedback& feedback);

}  // namespace rtc
