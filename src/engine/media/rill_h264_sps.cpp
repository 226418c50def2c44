/*
 * Reads just enough of an H.264 SPS to get the picture size in macroblocks, and judges whether a
 * received frame's SPS describes a picture within the receive limits. BitReader walks the unit
 * with emulation prevention bytes removed. rill_h264_sps_picture reads the fields in the
 * standard's order and skips those it does not keep. rill_h264_frame_sps splits an Annex B frame,
 * or takes the whole frame as one unit, and checks each SPS. Running out of data anywhere gives
 * false, never a size.
 */
#include "engine/media/rill_h264_sps.h"

#include "engine/media/rill_nal_split.h"

namespace {

// Bits of an RBSP read straight from the NAL unit: "00 00 03" drops the 03.
class BitReader {
  public:
    BitReader(const uint8_t* data, int32_t length) : data_(data), length_(length) {}

    // Refills from the next byte once the current one is spent and returns false at the end of the
    // data. Bits come most significant first.
    bool bit(uint32_t* v) {
        if (bitsLeft_ == 0 && !nextByte()) return false;
        --bitsLeft_;
        *v = (current_ >> bitsLeft_) & 1u;
        return true;
    }
    bool bits(int n, uint32_t* v) {
        uint32_t r = 0, b = 0;
        for (int i = 0; i < n; ++i) {
            if (!bit(&b)) return false;
            r = r << 1 | b;
        }
        *v = r;
        return true;
    }
    // ue(v); values above 2^31 - 2 are refused (no field read here is that large).
    bool ue(uint32_t* v) {
        int zeros = 0;
        uint32_t b = 0;
        while (true) {
            if (!bit(&b)) return false;
            if (b) break;
            // Exp-Golomb: n leading zeros, then n bits. For 00111, zeros is 2 and rest is 3, so
            // the value is 4 - 1 + 3 = 6. More than 31 zeros is refused.
            if (++zeros > 31) return false;
        }
        uint32_t rest = 0;
        if (!bits(zeros, &rest)) return false;
        const uint64_t value = (uint64_t{1} << zeros) - 1 + rest;
        if (value > 0x7FFFFFFEu) return false;
        *v = static_cast<uint32_t>(value);
        return true;
    }
    bool se(int32_t* v) {
        uint32_t u = 0;
        if (!ue(&u)) return false;
        *v = (u & 1) ? static_cast<int32_t>((u + 1) / 2) : -static_cast<int32_t>(u / 2);
        return true;
    }

  private:
    bool nextByte() {
        if (pos_ >= length_) return false;
        // After two zero bytes a 03 is dropped, and the zero count restarts. So 00 00 03 01 reads
        // as 00 00 01.
        if (zeros_ >= 2 && data_[pos_] == 3) {
            zeros_ = 0;
            if (++pos_ >= length_) return false;
        }
        current_ = data_[pos_++];
        zeros_ = current_ == 0 ? zeros_ + 1 : 0;
        bitsLeft_ = 8;
        return true;
    }

    const uint8_t* data_;
    int32_t length_;
    int32_t pos_ = 0;
    int zeros_ = 0;
    uint32_t current_ = 0;
    int bitsLeft_ = 0;
};

// Only consumes the list. A next value of 0 means the remaining entries repeat the last one and
// read nothing more. A delta outside -128..127 fails.
bool skipScalingList(BitReader& r, int size) {
    int32_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            int32_t delta = 0;
            if (!r.se(&delta) || delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

// These are the profile_idc values for which the SPS carries chroma_format_idc, bit depths and
// scaling matrices.
bool highProfile(uint32_t profile) {
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool rill_h264_sps_picture(const uint8_t* unit, int32_t length, RillSpsPicture* picture) {
    // The low five bits of the header byte equal to 7 mean an SPS. The reader starts after that
    // header byte.
    if (unit == nullptr || length < 4 || (unit[0] & 0x1F) != 7) return false;
    BitReader r(unit + 1, length - 1);
    uint32_t profile = 0, skip = 0, v = 0;
    // Reads profile_idc, then the constraint flags and level_idc as one 16-bit read, then
    // seq_parameter_set_id.
    if (!r.bits(8, &profile) || !r.bits(16, &skip) || !r.ue(&v)) return false;  // flags, level, id
    if (highProfile(profile)) {
        uint32_t chroma = 0;
        if (!r.ue(&chroma) || chroma > 3) return false;
        if (chroma == 3 && !r.bit(&v)) return false;  // separate colour planes
        uint32_t scaling = 0;
        // Reads the luma and chroma bit depths, the transform bypass flag, then the scaling matrix
        // present flag.
        if (!r.ue(&v) || !r.ue(&v) || !r.bit(&v) || !r.bit(&scaling)) return false;
        if (scaling) {
            // There are 8 lists, or 12 when chroma_format_idc is 3. The first 6 have 16 entries
            // and the rest have 64.
            const int lists = chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                uint32_t present = 0;
                if (!r.bit(&present)) return false;
                if (present && !skipScalingList(r, i < 6 ? 16 : 64)) return false;
            }
        }
    }
    uint32_t pocType = 0;
    // POC type 0 carries one more value. Type 1 carries a cycle of at most 255 offsets, and type 2
    // carries nothing. Any other type is refused.
    if (!r.ue(&v) || !r.ue(&pocType)) return false;  // log2_max_frame_num_minus4, poc type
    if (pocType == 0) {
        if (!r.ue(&v)) return false;
    } else if (pocType == 1) {
        int32_t s = 0;
        uint32_t cycle = 0;
        if (!r.bit(&v) || !r.se(&s) || !r.se(&s) || !r.ue(&cycle) || cycle > 255) return false;
        for (uint32_t i = 0; i < cycle; ++i)
            if (!r.se(&s)) return false;
    } else if (pocType != 2) {
        return false;
    }
    uint32_t widthMbs = 0, heightUnits = 0, frameMbsOnly = 0;
    // Reads max_num_ref_frames, the gaps flag, the width in macroblocks and the height in map
    // units.
    if (!r.ue(&v) || !r.bit(&v) || !r.ue(&widthMbs) || !r.ue(&heightUnits) || !r.bit(&frameMbsOnly))
        return false;
    const uint64_t width = uint64_t{widthMbs} + 1;
    // Without frame_mbs_only, map units are field pairs. A stored value of 33 then gives (33 + 1)
    // × 2 = 68 macroblock rows. Cropping is not read, so sizes are whole macroblocks.
    const uint64_t height = (uint64_t{heightUnits} + 1) * (frameMbsOnly ? 1 : 2);
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    if (picture != nullptr) {
        picture->widthMbs = static_cast<int32_t>(width);
        picture->heightMbs = static_cast<int32_t>(height);
    }
    return true;
}

// A zero or negative side is refused, as is a side or an area over its limit.
bool rill_received_picture_fits(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kRillMaxReceivedSide && height <= kRillMaxReceivedSide &&
           width * height <= kRillMaxReceivedPixels;
}

RillSpsVerdict rill_h264_frame_sps(const uint8_t* frame, int32_t length, RillSpsPicture* picture) {
    RillSpsVerdict verdict = RillSpsVerdict::None;
    if (frame == nullptr || length <= 0) return verdict;
    auto visit = [&](const uint8_t* unit, int size) {
        // Once a unit is TooLarge or Unreadable, later SPS units are ignored, so a later fitting
        // one cannot clear that verdict. A Fits verdict can still be replaced by a later unit's.
        if (size < 1 || (unit[0] & 0x1F) != 7 || verdict == RillSpsVerdict::TooLarge ||
            verdict == RillSpsVerdict::Unreadable)
            return;
        RillSpsPicture p;
        if (!rill_h264_sps_picture(unit, size, &p)) {
            verdict = RillSpsVerdict::Unreadable;
            return;
        }
        verdict = rill_received_picture_fits(p.width(), p.height()) ? RillSpsVerdict::Fits
                                                                    : RillSpsVerdict::TooLarge;
        if (picture != nullptr) *picture = p;
    };
    // The decoder takes a frame without a start code as one NAL unit; so does this.
    const bool annexB =
        length >= 4 && frame[0] == 0 && frame[1] == 0 && (frame[2] == 1 || (frame[2] == 0 && frame[3] == 1));
    if (annexB)
        rill_for_each_nal(frame, length, visit);
    else
        visit(frame, length);
    // The result is None when the frame holds no SPS.
    return verdict;
}
