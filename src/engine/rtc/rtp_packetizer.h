// RTP payload formats of the sending side: the 12-byte RTP header (RFC 3550), H.264 single NAL
// unit, FU-A and STAP-A packets (RFC 6184) and Opus packets (RFC 7587).
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtc {

constexpr size_t kRtpHeaderSize = 12;
constexpr size_t kMaxRtpPacket = 1500;  // every packet buffer; larger packets fail with 5011
constexpr size_t kMaxFragment = 1300;   // NAL bytes per packet
constexpr uint8_t kH264FuA = 28;
constexpr uint8_t kH264StapA = 24;

struct RtpHeader {
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
};

// One RTP payload of an H.264 frame: up to two prefix bytes (FU indicator and header) followed by
// a piece of the NAL unit.
struct H264Piece {
    uint8_t prefix[2] = {0, 0};
    size_t prefixLength = 0;
    const uint8_t* data = nullptr;
    size_t length = 0;
    bool marker = false;
};

// Enough pieces for a 1 MiB NAL unit (807 fragments).
constexpr size_t kMaxH264Pieces = 1024;

void writeRtpHeader(uint8_t* out, const RtpHeader& h);
bool readRtpHeader(const uint8_t* data, size_t length, RtpHeader& h, size_t* headerLength);

// Cuts one NAL unit (no start code) into payloads: a single NAL unit packet up to 1,300 bytes,
// else FU-A fragments of 1,300 bytes and a last one with the rest. A 1,301-byte unit would leave
// one fragment carrying both the start and the end bit, which RFC 6184 forbids: its 1,300
// remaining bytes are sent as two fragments of 650. Returns the piece count (0 for an empty or
// too large unit).
size_t planH264(const uint8_t* nal, size_t length, H264Piece* pieces, size_t maxPieces);

// STAP-A payload with the SPS and PPS of a sequence header (AVC decoder configuration in an FLV
// tag: SPS length at offset 12, SPS at 13, PPS length at 15 + SPS length, PPS at 16 + SPS length).
// Returns the payload length, or 0 when the header is malformed or the payload does not fit.
size_t writeStapAFromSequenceHeader(const uint8_t* header, size_t length, uint8_t* out, size_t capacity);

}  // namespace rtc
