// The send loop's own parameter-set extractor, used when the encoder does not write the
// parameter-set record itself (createMeta 0): it finds the parameter sets at the head of an
// Annex B key frame.
#pragma once

#include <cstdint>

// Where the parameter sets at the head of an Annex B key frame end: the offset of the start
// code of the first NAL unit after them, and that start code's length (3 or 4). Leading
// units that are not parameter sets (access unit delimiter, SEI) may come first. -1 when the
// frame holds no parameter set or nothing follows them. codec 0 H.264 (SPS 7, PPS 8), 1 H.265
// (VPS 32, SPS 33, PPS 34).
int32_t rill_parameter_sets_end(const uint8_t* frame, int32_t length, int32_t codec,
                                int32_t* startCodeLength);

// Writes the H.264 sequence header (the video tag body with the AVC decoder configuration
// record that the encoder's parameter-set record holds) built from the key frame's first SPS
// and PPS. Returns its length, or -1 when either is missing or the header does not fit outSize.
int32_t rill_h264_sequence_header(const uint8_t* frame, int32_t length, uint8_t* out, int32_t outSize);

class RillParameterSetExtractor {
  public:
    static constexpr int32_t kHeaderSize = 512;

    explicit RillParameterSetExtractor(int32_t codec) : codec_(codec) {}
    // Builds the header from the first key frame that has one; later calls keep it. H.265
    // streams are not handled: false, and the frame is dropped by the caller.
    bool extract(const uint8_t* frame, int32_t length);
    const uint8_t* bytes() const { return header_; }
    int32_t length() const { return length_; }

  private:
    int32_t codec_;
    uint8_t header_[kHeaderSize] = {};
    int32_t length_ = 0;
};
