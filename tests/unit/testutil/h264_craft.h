// Hand-made H.264 streams of any picture size: an SPS and PPS (baseline, or high profile with
// scaling lists) and an IDR slice whose macroblocks are all flat grey (I_16x16, DC prediction, no
// coefficients; eight bits each), so that a real decoder produces a picture of the declared size
// from a few bytes per macroblock.
#pragma once

#include <cstdint>
#include <vector>

namespace h264craft {

class BitWriter {
  public:
    void bit(uint32_t b) {
        current_ = static_cast<uint8_t>(current_ << 1 | (b & 1));
        if (++count_ == 8) {
            bytes_.push_back(current_);
            current_ = 0;
            count_ = 0;
        }
    }
    void bits(int n, uint32_t v) {
        for (int i = n - 1; i >= 0; --i) bit(v >> i & 1);
    }
    void ue(uint32_t v) {
        const uint64_t x = uint64_t{v} + 1;
        int length = 0;
        while ((x >> length) > 1) ++length;
        for (int i = 0; i < length; ++i) bit(0);
        for (int i = length; i >= 0; --i) bit(static_cast<uint32_t>(x >> i & 1));
    }
    void se(int32_t v) { ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
    // rbsp_trailing_bits, then the NAL unit with its start code and emulation prevention.
    std::vector<uint8_t> unit(uint8_t header) {
        bit(1);
        while (count_ != 0) bit(0);
        std::vector<uint8_t> out = {0, 0, 0, 1, header};
        int zeros = 0;
        for (uint8_t b : bytes_) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

  private:
    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    int count_ = 0;
};

struct Shape {
    uint32_t widthMbs = 4, heightMbs = 4;
    bool highProfile = false;  // profile 100 with a scaling matrix in the SPS
    bool frameMbsOnly = true;  // false: the SPS counts field pairs (SPS only, no slice written)
};

inline std::vector<uint8_t> sps(const Shape& s) {
    BitWriter w;
    w.bits(8, s.highProfile ? 100 : 66);
    w.bits(8, s.highProfile ? 0 : 0xC0);  // constraint flags
    w.bits(8, 51);                        // level 5.1
    w.ue(0);                              // seq_parameter_set_id
    if (s.highProfile) {
        w.ue(1);  // 4:2:0
        w.ue(0);  // bit depths
        w.ue(0);
        w.bit(0);  // qpprime_y_zero_transform_bypass
        w.bit(1);  // seq_scaling_matrix_present
        for (int i = 0; i < 8; ++i) {
            const bool present = i == 0 || i == 6;
            w.bit(present);
            if (!present) continue;
            const int size = i < 6 ? 16 : 64;
            for (int j = 0; j < size; ++j) w.se(j == 0 ? 8 : (j % 3) - 1);  // a list that varies
        }
    }
    w.ue(0);  // log2_max_frame_num_minus4
    w.ue(0);  // pic_order_cnt_type
    w.ue(0);  // log2_max_pic_order_cnt_lsb_minus4
    w.ue(1);  // max_num_ref_frames
    w.bit(0);
    w.ue(s.widthMbs - 1);
    w.ue(s.frameMbsOnly ? s.heightMbs - 1 : s.heightMbs / 2 - 1);
    w.bit(s.frameMbsOnly);
    if (!s.frameMbsOnly) w.bit(0);  // mb_adaptive_frame_field
    w.bit(1);                       // direct_8x8_inference
    w.bit(0);                       // frame_cropping
    w.bit(0);                       // vui
    return w.unit(0x67);
}

inline std::vector<uint8_t> pps() {
    BitWriter w;
    w.ue(0);   // pps id
    w.ue(0);   // sps id
    w.bit(0);  // CAVLC
    w.bit(0);  // bottom_field_pic_order_in_frame_present
    w.ue(0);   // one slice group
    w.ue(0);   // num_ref_idx_l0_default_active_minus1
    w.ue(0);
    w.bit(0);  // weighted_pred
    w.bits(2, 0);
    w.se(0);  // pic_init_qp_minus26
    w.se(0);
    w.se(0);   // chroma_qp_index_offset
    w.bit(0);  // deblocking_filter_control_present
    w.bit(0);  // constrained_intra_pred
    w.bit(0);  // redundant_pic_cnt_present
    return w.unit(0x68);
}

inline std::vector<uint8_t> idrSlice(const Shape& s) {
    BitWriter w;
    w.ue(0);       // first_mb_in_slice
    w.ue(7);       // I slice, all of the picture
    w.ue(0);       // pps id
    w.bits(4, 0);  // frame_num
    w.ue(0);       // idr_pic_id
    w.bits(4, 0);  // pic_order_cnt_lsb
    w.bit(0);      // no_output_of_prior_pics
    w.bit(0);      // long_term_reference
    w.se(0);       // slice_qp_delta
    for (uint64_t mb = 0; mb < uint64_t{s.widthMbs} * s.heightMbs; ++mb) {
        w.ue(3);   // I_16x16, DC prediction, no coded blocks
        w.ue(0);   // chroma DC prediction
        w.se(0);   // mb_qp_delta
        w.bit(1);  // luma DC: no coefficients
    }
    return w.unit(0x65);
}

// SPS, PPS and (for frame-coded shapes) the IDR slice: one received key frame.
inline std::vector<uint8_t> keyFrame(const Shape& s) {
    std::vector<uint8_t> out = sps(s);
    const std::vector<uint8_t> p = pps();
    out.insert(out.end(), p.begin(), p.end());
    if (s.frameMbsOnly) {
        const std::vector<uint8_t> slice = idrSlice(s);
        out.insert(out.end(), slice.begin(), slice.end());
    }
    return out;
}

}  // namespace h264craft
