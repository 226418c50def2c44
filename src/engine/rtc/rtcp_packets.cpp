/*
 * Reads and writes RTCP packets byte by byte in network order. walkRtcpCompound steps through a
 * compound datagram by each packet's length field and hands the parsed parts to an RtcpVisitor,
 * reusing thread-local scratch objects for transport feedback and REMB. Each writer checks its
 * capacity, fills the common header through header() and returns the bytes written or 0.
 * expandNack and writeNack convert between lists of sequence numbers and PID/BLP items, and
 * ntpFromUnixMicros gives the clock value the reports carry.
 */
#include "engine/rtc/rtcp_packets.h"

#include "base/rill_log.h"
#include "engine/rtc/rtc_bytes.h"
#include "engine/rtc/rtc_errors.h"

namespace rtc {

namespace {

// Version 2 goes in the top bits; the length field counts 32-bit words minus one, so a 12-byte PLI
// gets 2.
void header(uint8_t* p, uint8_t countOrFormat, uint8_t type, size_t totalLength) {
    p[0] = static_cast<uint8_t>(0x80 | countOrFormat);
    p[1] = type;
    writeU16(p + 2, static_cast<uint16_t>(totalLength / 4 - 1));
}

}  // namespace

namespace {

constexpr size_t kReportBlock = 24;
constexpr size_t kRembHeader = 20;  // common header, two SSRCs, "REMB", count, exponent, mantissa

ReceptionReport readReportBlock(const uint8_t* b) {
    ReceptionReport r;
    r.ssrc = readU32(b);
    r.fractionLost = b[4];
    const uint32_t lost = static_cast<uint32_t>(b[5]) << 16 | static_cast<uint32_t>(b[6]) << 8 | b[7];
    // Flipping bit 23 and subtracting 0x800000 sign-extends: 0xFFFFFF becomes -1, and 0x000005
    // stays 5.
    r.cumulativeLost = static_cast<int32_t>(lost ^ 0x800000) - 0x800000;  // 24 bits, signed
    r.extendedHighestSequence = readU32(b + 8);
    r.jitter = readU32(b + 12);
    r.lastSenderReport = readU32(b + 16);
    r.delaySinceLastSenderReport = readU32(b + 20);
    return r;
}

// The report blocks that follow `first` bytes of a report; a count that runs past the packet
// stops at its end.
void visitReportBlocks(const uint8_t* p, size_t size, size_t first, uint8_t count, RtcpVisitor& visitor) {
    // A block is read only while all 24 of its bytes lie inside the packet.
    for (size_t i = 0, at = first; i < count && at + kReportBlock <= size; ++i, at += kReportBlock)
        visitor.onReceptionReport(readReportBlock(p + at));
}

}  // namespace

int walkRtcpCompound(const uint8_t* data, size_t length, RtcpVisitor& visitor) {
    // The parsed feedback keeps its capacity from packet to packet on the receive thread.
    thread_local TransportFeedback feedback;
    thread_local Remb remb;
    int result = 0;
    size_t pos = 0;
    while (pos + 4 <= length) {
        const uint8_t* p = data + pos;
        const uint8_t rc = p[0] & 0x1F;
        const uint8_t type = p[1];
        // Length field 6 gives (6 + 1) * 4 = 28 bytes, a sender report with no blocks.
        const size_t size = (static_cast<size_t>(p[2] << 8 | p[3]) + 1) * 4;
        // The subtraction cannot underflow, because the loop keeps pos + 4 <= length. A bad
        // version or an overlong packet abandons the rest of the datagram.
        if ((p[0] >> 6) != 2 || size > length - pos) {
            rill_log_line(RILL_LOG_WARNING, "decode rtcp type=%u rc=%u", type, rc);
            break;
        }
        // Advancing before the switch lets every case simply break to reach the next packet.
        pos += size;
        switch (type) {
            case kRtcpSr:
                if (size >= 28) {
                    // The SSRC sits at offset 4 and the NTP time at 8..15; offset 10 takes its
                    // middle 32 bits, the value a report block echoes as lastSenderReport.
                    visitor.onSenderReport(readU32(p + 4), readU32(p + 10));
                    visitReportBlocks(p, size, 28, rc, visitor);
                }
                break;
            case kRtcpRr:
                if (size >= 8) {
                    visitor.onReceiverReport(readU32(p + 4));
                    visitReportBlocks(p, size, 8, rc, visitor);
                }
                break;
            case kRtcpRtpfb: {
                // In feedback packets the count field holds the FMT.
                if (rc == kRtcpTransportFeedbackFormat) {
                    if (parseTransportFeedback(p, size, feedback)) visitor.onTransportFeedback(feedback);
                    break;
                }
                if (size < 12) break;
                const uint32_t media = readU32(p + 8);
                // Each 4-byte item after the 12-byte header and media SSRC is one PID/BLP pair.
                for (size_t i = 12; i + 4 <= size; i += 4)
                    visitor.onNack(media, static_cast<uint16_t>(p[i] << 8 | p[i + 1]),
                                   static_cast<uint16_t>(p[i + 2] << 8 | p[i + 3]));
                break;
            }
            case kRtcpPsfb: {
                if (rc == 15) {  // application layer feedback: only REMB is read
                    if (parseRemb(p, size, remb)) visitor.onRemb(remb);
                    break;
                }
                if (size < 12) break;
                switch (rc) {
                    case 1:
                        visitor.onPli(readU32(p + 8));
                        break;
                    case 2:
                        rill_log_line(RILL_LOG_INFO, "sli");
                        break;
                    case 3:
                        rill_log_line(RILL_LOG_INFO, "rpsi");
                        break;
                    default:
                        // The walk goes on; the code is returned once it ends.
                        result = rill_log_error_code(RTC_ERROR_RTCP_FEEDBACK,
                                                     "unknown payload specific feedback=%u", rc);
                }
                break;
            }
            default:
                break;
        }
    }
    return result;
}

bool parseRemb(const uint8_t* data, size_t length, Remb& out) {
    // Cleared first, so a false return leaves no stale SSRCs.
    out.ssrcs.clear();
    if (!data || length < kRembHeader) return false;
    if ((data[0] >> 6) != 2 || (data[0] & 0x1F) != 15 || data[1] != kRtcpPsfb) return false;
    const size_t end = (static_cast<size_t>(readU16(data + 2)) + 1) * 4;
    if (end > length || end < kRembHeader) return false;
    if (data[12] != 'R' || data[13] != 'E' || data[14] != 'M' || data[15] != 'B') return false;
    const size_t count = data[16];
    // 255 SSRCs need 20 + 1,020 bytes inside the packet's declared length.
    if (kRembHeader + 4 * count > end) return false;
    const unsigned exponent = data[17] >> 2;
    const uint64_t mantissa = static_cast<uint64_t>(data[17] & 0x03) << 16 | readU16(data + 18);
    // The shift fits only when the mantissa's top exponent bits are zero; exponent 0 is left out,
    // since shifting by 64 is undefined.
    if (exponent > 0 && (mantissa >> (64 - exponent)) != 0) return false;  // would not fit
    out.senderSsrc = readU32(data + 4);
    out.bitrateBps = mantissa << exponent;
    for (size_t i = 0; i < count; ++i) out.ssrcs.push_back(readU32(data + kRembHeader + 4 * i));
    return true;
}

size_t writeRemb(uint8_t* out, size_t capacity, uint32_t senderSsrc, uint64_t bitrateBps,
                 const std::vector<uint32_t>& ssrcs) {
    const size_t total = kRembHeader + 4 * ssrcs.size();
    if (!out || ssrcs.size() > 255 || capacity < total) return 0;
    unsigned exponent = 0;
    uint64_t mantissa = bitrateBps;
    // Dropping low bits until the mantissa fits in 18 bits rounds down: 1,000,001 bit/s becomes
    // mantissa 250,000 with exponent 2, read back as 1,000,000.
    while (mantissa > 0x3FFFF) {
        mantissa >>= 1;
        ++exponent;
    }
    header(out, 15, kRtcpPsfb, total);
    writeU32(out + 4, senderSsrc);
    writeU32(out + 8, 0);  // media source: unused
    out[12] = 'R';
    out[13] = 'E';
    out[14] = 'M';
    out[15] = 'B';
    out[16] = static_cast<uint8_t>(ssrcs.size());
    // Byte 17 carries the exponent in its top six bits and mantissa bits 17 and 16 below them.
    out[17] = static_cast<uint8_t>(exponent << 2 | mantissa >> 16);
    writeU16(out + 18, static_cast<uint16_t>(mantissa));
    for (size_t i = 0; i < ssrcs.size(); ++i) writeU32(out + kRembHeader + 4 * i, ssrcs[i]);
    return total;
}

void expandNack(uint16_t pid, uint16_t blp, std::vector<uint16_t>& out) {
    out.push_back(pid);
    for (int bit = 0; bit < 16; ++bit)
        if (blp & (1u << bit)) out.push_back(static_cast<uint16_t>(pid + bit + 1));
}

size_t writePli(uint8_t* out, size_t capacity, uint32_t senderSsrc, uint32_t mediaSsrc) {
    if (capacity < 12) return 0;
    header(out, 1, kRtcpPsfb, 12);
    writeU32(out + 4, senderSsrc);
    writeU32(out + 8, mediaSsrc);
    return 12;
}

size_t writeNack(uint8_t* out, size_t capacity, uint32_t senderSsrc, uint32_t mediaSsrc,
                 const std::vector<uint16_t>& lost) {
    size_t pos = 12;
    size_t i = 0;
    while (i < lost.size()) {
        if (pos + 4 > capacity) return 0;
        const uint16_t pid = lost[i++];
        uint16_t blp = 0;
        while (i < lost.size()) {
            // The 16-bit difference survives wraparound: pid 65535 followed by 0 gives d = 1. A
            // duplicate (d = 0) or a gap beyond 16 starts a new item.
            const uint16_t d = static_cast<uint16_t>(lost[i] - pid);
            if (d == 0 || d > 16) break;
            blp = static_cast<uint16_t>(blp | (1u << (d - 1)));
            ++i;
        }
        writeU16(out + pos, pid);
        writeU16(out + pos + 2, blp);
        pos += 4;
    }
    // An empty list writes nothing.
    if (pos == 12 || capacity < pos) return 0;
    header(out, 1, kRtcpRtpfb, pos);
    writeU32(out + 4, senderSsrc);
    writeU32(out + 8, mediaSsrc);
    return pos;
}

size_t writeReceiverReport(uint8_t* out, size_t capacity, uint32_t senderSsrc, const ReceptionReport& r) {
    if (capacity < 32) return 0;
    header(out, 1, kRtcpRr, 32);
    writeU32(out + 4, senderSsrc);
    writeU32(out + 8, r.ssrc);
    // The 24-bit field keeps the low bits of cumulativeLost in two's complement, the inverse of
    // readReportBlock.
    const uint32_t lost = static_cast<uint32_t>(r.cumulativeLost) & 0xFFFFFF;
    writeU32(out + 12, static_cast<uint32_t>(r.fractionLost) << 24 | lost);
    writeU32(out + 16, r.extendedHighestSequence);
    writeU32(out + 20, r.jitter);
    writeU32(out + 24, r.lastSenderReport);
    writeU32(out + 28, r.delaySinceLastSenderReport);
    return 32;
}

size_t writeXrReceiverReferenceTime(uint8_t* out, size_t capacity, uint32_t senderSsrc, uint64_t ntpTime) {
    if (capacity < 20) return 0;
    header(out, 0, kRtcpXr, 20);
    writeU32(out + 4, senderSsrc);
    out[8] = 4;  // block type: receiver reference time
    out[9] = 0;
    // Block length in 32-bit words: the 8-byte NTP timestamp makes 2.
    writeU16(out + 10, 2);
    writeU32(out + 12, static_cast<uint32_t>(ntpTime >> 32));
    writeU32(out + 16, static_cast<uint32_t>(ntpTime));
    return 20;
}

size_t writeSenderReport(uint8_t* out, size_t capacity, uint32_t ssrc, uint64_t ntpTime,
                         uint32_t rtpTimestamp, uint32_t packets, uint32_t octets) {
    if (capacity < 28) return 0;
    header(out, 0, kRtcpSr, 28);
    writeU32(out + 4, ssrc);
    writeU32(out + 8, static_cast<uint32_t>(ntpTime >> 32));
    writeU32(out + 12, static_cast<uint32_t>(ntpTime));
    writeU32(out + 16, rtpTimestamp);
    writeU32(out + 20, packets);
    writeU32(out + 24, octets);
    return 28;
}

bool rtcpAsksKeyFrame(const uint8_t* data, size_t length) {
    size_t at = 0;
    while (data != nullptr && at + 4 <= length) {
        const uint8_t* p = data + at;
        if ((p[0] >> 6) != 2) return false;
        const size_t size = (static_cast<size_t>(p[2]) << 8 | p[3]) * 4 + 4;
        // A bad version or an overlong packet ends the search with false.
        if (at + size > length) return false;
        const uint8_t fmt = p[0] & 0x1F;
        if (p[1] == kRtcpPsfb && (fmt == 1 || fmt == 4)) return true;
        at += size;
    }
    return false;
}

uint64_t ntpFromUnixMicros(int64_t micros) {
    // 2208988800 is the number of seconds from the NTP epoch, 1900, to 1970.
    const uint64_t seconds = static_cast<uint64_t>(micros / 1000000) + 2208988800ULL;
    // The fraction scales microseconds to units of 2^-32 s: 500,000 µs gives 2^31.
    const uint64_t fraction = (static_cast<uint64_t>(micros % 1000000) << 32) / 1000000;
    return seconds << 32 | fraction;
}

}  // namespace rtc
