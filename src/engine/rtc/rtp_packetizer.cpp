/*
 * Writes and reads fixed RTP headers and splits H.264 for sending. planH264 copies nothing: each
 * piece is a short prefix plus a slice of the caller's NAL unit, either the whole unit or FU-A
 * fragments, so the pieces are valid only while that unit is. writeStapAFromSequenceHeader copies
 * one SPS and one PPS out of a fixed-layout sequence header into a single STAP-A payload.
 */
#include "engine/rtc/rtp_packetizer.h"

#include <cstring>

namespace rtc {

void writeRtpHeader(uint8_t* out, const RtpHeader& h) {
    // Version 2 with no padding, extension or CSRCs; the header is 12 bytes.
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((h.marker ? 0x80 : 0) | (h.payloadType & 0x7F));
    out[2] = static_cast<uint8_t>(h.sequence >> 8);
    out[3] = static_cast<uint8_t>(h.sequence);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<uint8_t>(h.timestamp >> (24 - 8 * i));
        out[8 + i] = static_cast<uint8_t>(h.ssrc >> (24 - 8 * i));
    }
}

bool readRtpHeader(const uint8_t* data, size_t length, RtpHeader& h, size_t* headerLength) {
    if (length < kRtpHeaderSize || (data[0] >> 6) != 2) return false;
    // Skips the CSRC list: 4 bytes for each CSRC counted in the low nibble.
    size_t pos = kRtpHeaderSize + 4 * static_cast<size_t>(data[0] & 0x0F);
    if (pos > length) return false;
    if (data[0] & 0x10) {  // header extension
        if (pos + 4 > length) return false;
        // The extension's length counts 32-bit words after its own 4-byte header.
        size_t words = static_cast<size_t>(data[pos + 2] << 8 | data[pos + 3]);
        pos += 4 + 4 * words;
        if (pos > length) return false;
    }
    size_t end = length;
    if (data[0] & 0x20) {  // padding
        size_t pad = data[length - 1];
        // The last byte counts the padding bytes, itself included; zero, or more than lies after
        // the header, is rejected.
        if (pad == 0 || pad > end - pos) return false;
        end -= pad;
    }
    h.marker = (data[1] & 0x80) != 0;
    h.payloadType = data[1] & 0x7F;
    h.sequence = static_cast<uint16_t>(data[2] << 8 | data[3]);
    h.timestamp = static_cast<uint32_t>(data[4]) << 24 | static_cast<uint32_t>(data[5]) << 16 |
                  static_cast<uint32_t>(data[6]) << 8 | data[7];
    h.ssrc = static_cast<uint32_t>(data[8]) << 24 | static_cast<uint32_t>(data[9]) << 16 |
             static_cast<uint32_t>(data[10]) << 8 | data[11];
    *headerLength = pos;
    return end >= pos;
}

size_t planH264(const uint8_t* nal, size_t length, H264Piece* pieces, size_t maxPieces) {
    if (!nal || length == 0 || maxPieces == 0) return 0;
    // A unit that fits goes out whole, its own header included, with the marker set.
    if (length <= kMaxFragment) {
        pieces[0] = H264Piece{};
        pieces[0].data = nal;
        pieces[0].length = length;
        pieces[0].marker = true;
        return 1;
    }
    const uint8_t h = nal[0];
    // The FU indicator keeps the F and NRI bits of the NAL header; the FU header below carries the
    // original type, with start bit 0x80 and end bit 0x40.
    const uint8_t indicator = static_cast<uint8_t>((h & 0xE0) | kH264FuA);
    const uint8_t type = h & 0x1F;
    const uint8_t* rest = nal + 1;
    size_t remaining = length - 1;
    size_t fragment = kMaxFragment;
    // With remaining equal to kMaxFragment, fragment becomes half of it and count 2, so no
    // fragment is both first and last.
    if (remaining <= kMaxFragment) fragment = (remaining + 1) / 2;  // the 1,301-byte unit
    const size_t count = (remaining + fragment - 1) / fragment;
    // Too many pieces yields 0 before anything is written.
    if (count > maxPieces) return 0;
    for (size_t i = 0; i < count; ++i) {
        H264Piece& p = pieces[i];
        p = H264Piece{};
        p.prefix[0] = indicator;
        p.prefix[1] = static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i + 1 == count ? 0x40 : 0) | type);
        p.prefixLength = 2;
        p.data = rest + i * fragment;
        p.length = i + 1 == count ? remaining - i * fragment : fragment;
        p.marker = i + 1 == count;
    }
    return count;
}

size_t writeStapAFromSequenceHeader(const uint8_t* header, size_t length, uint8_t* out, size_t capacity) {
    if (!header || length < 16) return 0;
    // Only the low byte of each length is read: the SPS length at 12, the SPS from 13, the PPS
    // length at 15 + spsLength, the PPS from 16 + spsLength.
    const size_t spsLength = header[12];
    if (spsLength == 0 || 16 + spsLength > length) return 0;
    const size_t ppsLength = header[15 + spsLength];
    if (ppsLength == 0 || 16 + spsLength + ppsLength > length) return 0;
    const uint8_t* sps = header + 13;
    const uint8_t* pps = header + 16 + spsLength;
    const size_t total = 1 + 2 + spsLength + 2 + ppsLength;
    if (total > capacity) return 0;
    size_t pos = 0;
    // The STAP-A header takes F and NRI from the SPS header byte; each unit follows as a 16-bit
    // big-endian size and its bytes.
    out[pos++] = static_cast<uint8_t>((sps[0] & 0xF8) | kH264StapA);
    out[pos++] = 0;
    out[pos++] = static_cast<uint8_t>(spsLength);
    memcpy(out + pos, sps, spsLength);
    pos += spsLength;
    out[pos++] = 0;
    out[pos++] = static_cast<uint8_t>(ppsLength);
    memcpy(out + pos, pps, ppsLength);
    return pos + ppsLength;
}

}  // namespace rtc
