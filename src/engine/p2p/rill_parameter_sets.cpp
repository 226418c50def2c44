/*
 * Scans an Annex B buffer for NAL units by their start codes and classifies each by its header's
 * type bits. forEachNal drives both entry points: nextStartCode finds each start code, and the
 * unit it hands to the visitor runs up to the next start code or the buffer end. The visitor can
 * stop the walk early. The results are where the leading parameter sets end, or an AVC decoder
 * configuration record built from the first H.264 SPS and PPS.
 */
#include "engine/p2p/rill_parameter_sets.h"

#include <cstring>

#include "engine/core/rill_codec.h"

namespace {

// A unit's bytes exclude its start code, so with a 4-byte code begin is startCode + 4.
struct NalUnit {
    int32_t startCode;   // offset of the start code
    int32_t codeLength;  // 3 or 4
    int32_t begin;       // first byte of the unit (its header)
    int32_t end;         // one past its last byte
};

// The next start code at or after `from`; false when there is none.
bool nextStartCode(const uint8_t* p, int32_t length, int32_t from, int32_t* at, int32_t* codeLength) {
    // i + 3 <= length keeps p[i + 2] in range. For example, 00 00 00 01 at offset 0 first matches
    // at i = 1, and the zero at 0 makes it a 4-byte code at 0.
    for (int32_t i = from; i + 3 <= length; ++i) {
        if (p[i] != 0 || p[i + 1] != 0) continue;
        if (p[i + 2] == 1) {
            // A zero before "00 00 01" makes it a 4-byte start code.
            if (i > from && p[i - 1] == 0) {
                *at = i - 1;
                *codeLength = 4;
            } else {
                *at = i;
                *codeLength = 3;
            }
            return true;
        }
    }
    return false;
}

// Calls visit(unit) for every NAL unit in order; stops when visit returns false.
template <class Visit>
void forEachNal(const uint8_t* p, int32_t length, Visit visit) {
    int32_t at = 0, code = 0;
    // Bytes before the first start code belong to no unit. A buffer with no start code gets no
    // visit.
    if (p == nullptr || length <= 0 || !nextStartCode(p, length, 0, &at, &code)) return;
    while (true) {
        NalUnit u{at, code, at + code, length};
        int32_t nextAt = 0, nextCode = 0;
        const bool more = nextStartCode(p, length, u.begin, &nextAt, &nextCode);
        if (more) u.end = nextAt;
        if (!visit(u) || !more) return;
        at = nextAt;
        code = nextCode;
    }
}

bool isParameterSet(const uint8_t* p, const NalUnit& u, int32_t codec) {
    if (u.begin >= u.end) return false;
    if (codec == RILL_VIDEO_H265) {
        // H.265 keeps the type in bits 1 to 6 of the first header byte; H.264 keeps it in the low
        // five bits.
        const int type = (p[u.begin] >> 1) & 0x3F;
        return type == 32 || type == 33 || type == 34;
    }
    const int type = p[u.begin] & 0x1F;
    return type == 7 || type == 8;
}

}  // namespace

int32_t rill_parameter_sets_end(const uint8_t* frame, int32_t length, int32_t codec,
                                int32_t* startCodeLength) {
    bool seen = false;
    int32_t end = -1;
    forEachNal(frame, length, [&](const NalUnit& u) {
        if (isParameterSet(frame, u, codec)) {
            seen = true;
            return true;
        }
        if (!seen) return true;  // delimiter or SEI ahead of the parameter sets
        // The first other unit after a parameter set ends the walk. For AUD, SPS, PPS, IDR this
        // returns the IDR's start code offset; if nothing follows the sets, end stays -1.
        end = u.startCode;
        if (startCodeLength != nullptr) *startCodeLength = u.codeLength;
        return false;
    });
    return end;
}

int32_t rill_h264_sequence_header(const uint8_t* frame, int32_t length, uint8_t* out, int32_t outSize) {
    NalUnit sps{}, pps{};
    bool haveSps = false, havePps = false;
    forEachNal(frame, length, [&](const NalUnit& u) {
        if (u.begin >= u.end) return true;
        const int type = frame[u.begin] & 0x1F;
        // Only the first SPS and the first PPS are kept, and the walk stops once both are found.
        if (type == 7 && !haveSps) {
            sps = u;
            haveSps = true;
        } else if (type == 8 && !havePps) {
            pps = u;
            havePps = true;
        }
        return !(haveSps && havePps);
    });
    if (!haveSps || !havePps) return -1;
    const int32_t spsLength = sps.end - sps.begin;
    const int32_t ppsLength = pps.end - pps.begin;
    // The record stores each length in 16 bits and needs profile, compatibility and level.
    if (spsLength < 4 || spsLength > 0xFFFF || ppsLength < 1 || ppsLength > 0xFFFF) return -1;
    // 11 head bytes, 2 for the SPS length, 1 for the PPS count and 2 for the PPS length. For
    // example, a 20-byte SPS and a 4-byte PPS give 40.
    const int32_t total = 16 + spsLength + ppsLength;
    if (out == nullptr || total > outSize) return -1;

    const uint8_t* s = frame + sps.begin;
    // Frame type 1 with codec 7 (AVC), packet type 0 and a zero composition time. Then record
    // version 1, the SPS's profile, compatibility and level bytes, 0xFF for 4-byte NAL lengths and
    // 0xE1 for one SPS.
    const uint8_t head[11] = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, s[1], s[2], s[3], 0xFF, 0xE1};
    std::memcpy(out, head, sizeof head);
    out[11] = static_cast<uint8_t>(spsLength >> 8);
    out[12] = static_cast<uint8_t>(spsLength);
    std::memcpy(out + 13, s, spsLength);
    uint8_t* q = out + 13 + spsLength;
    q[0] = 0x01;
    q[1] = static_cast<uint8_t>(ppsLength >> 8);
    q[2] = static_cast<uint8_t>(ppsLength);
    std::memcpy(q + 3, frame + pps.begin, ppsLength);
    return total;
}

bool RillParameterSetExtractor::extract(const uint8_t* frame, int32_t length) {
    // Once a header is stored, every later call succeeds without reading the frame.
    if (length_ > 0) return true;
    if (codec_ != RILL_VIDEO_H264) return false;
    const int32_t n = rill_h264_sequence_header(frame, length, header_, kHeaderSize);
    if (n <= 0) return false;
    length_ = n;
    return true;
}
