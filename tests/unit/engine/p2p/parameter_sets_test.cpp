/*
 * Table tests for the parameter-set helpers. rill_parameter_sets_end gives the offset where the
 * parameter sets in a key frame end, plus the start-code length there. rill_h264_sequence_header
 * builds a record from an SPS and a PPS, and refuses cut-off input or too little room.
 * RillParameterSetExtractor keeps the first header it finds and refuses codec 1. Each table row is
 * named through SCOPED_TRACE, so a failure shows which row broke.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/p2p/rill_parameter_sets.h"

namespace {

struct EndCase {
    const char* name;
    std::vector<uint8_t> frame;
    int32_t codec;
    int32_t end;  // -1: not found
    // The start-code length of the unit that follows the sets; it is compared only when end is
    // found.
    int32_t codeLength;
};

TEST(ParameterSets, EndOfTheParameterSetsInsideAKeyFrame) {
    // end is the offset of the start code after the last set. In the first row the SPS runs from 0
    // to 5, the PPS start code from 6 to 9 and the PPS over 10 and 11, so the slice's four-byte
    // code begins at 12. In the second row the three-byte codes shift this to 11, with a length of
    // 3.
    const EndCase cases[] = {
        {"sps pps idr", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88}, 0, 12, 4},
        {"three-byte start code before the slice",
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65},
         0,
         11,
         3},
        {"delimiter and sei first",
         {0, 0,    0, 1, 0x09, 0xF0, 0, 0,    0, 1, 0x06, 5, 0, 0,   0,
          1, 0x67, 1, 0, 0,    0,    1, 0x68, 2, 0, 0,    0, 1, 0x65},
         0,
         24,
         4},
        {"no parameter sets", {0, 0, 0, 1, 0x65, 0x88}, 0, -1, 0},
        {"nothing after them", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}, 0, -1, 0},
        {"h265 vps sps pps idr",
         {0, 0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x42, 1, 0, 0, 0, 1, 0x44, 1, 0, 0, 0, 1, 0x26, 1},
         1,
         18,
         4},
        {"empty", {}, 0, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t codeLength = 0;
        EXPECT_EQ(c.end, rill_parameter_sets_end(c.frame.data(), static_cast<int32_t>(c.frame.size()),
                                                 c.codec, &codeLength));
        // On -1 the reported code length is not checked.
        if (c.end >= 0) {
            EXPECT_EQ(c.codeLength, codeLength);
        }
    }
}

TEST(ParameterSets, SequenceHeaderNeedsBothSetsAndRoom) {
    const std::vector<uint8_t> frame = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC,
                                        0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
    uint8_t out[64];
    const int32_t n =
        rill_h264_sequence_header(frame.data(), static_cast<int32_t>(frame.size()), out, sizeof out);
    const std::vector<uint8_t> expected = {0x17, 0,    0, 0,    0,    1,    0x64, 0x00, 0x28,
                                           0xFF, 0xE1, 0, 5,    0x67, 0x64, 0x00, 0x28, 0xAC,
                                           1,    0,    4, 0x68, 0xEE, 0x3C, 0x80};
    ASSERT_EQ(static_cast<int32_t>(expected.size()), n);
    EXPECT_EQ(expected, std::vector<uint8_t>(out, out + n));

    // The record in expected is 25 bytes long, so room for 24 is one byte short and gives -1.
    EXPECT_EQ(-1, rill_h264_sequence_header(frame.data(), static_cast<int32_t>(frame.size()), out, 24));
    EXPECT_EQ(-1, rill_h264_sequence_header(frame.data(), 12, out, sizeof out));  // PPS cut off
    const std::vector<uint8_t> shortSps = {0, 0, 1, 0x67, 0x64, 0, 0, 1, 0x68, 0xEE};
    EXPECT_EQ(-1, rill_h264_sequence_header(shortSps.data(), static_cast<int32_t>(shortSps.size()), out,
                                            sizeof out));
}

TEST(ParameterSets, ExtractorKeepsTheFirstHeaderAndDoesNotHandleH265) {
    const std::vector<uint8_t> key = {0, 0, 0,    1,    0x67, 0x42, 0xC0, 0x1F, 0,   0,
                                      0, 1, 0x68, 0xCE, 0,    0,    0,    1,    0x65};
    RillParameterSetExtractor h264(0);
    // Starts at offset 8, after the SPS, so only a PPS and a slice are seen and there is no header
    // yet.
    EXPECT_FALSE(h264.extract(key.data() + 8, 11));  // no SPS yet
    ASSERT_TRUE(h264.extract(key.data(), static_cast<int32_t>(key.size())));
    const int32_t length = h264.length();
    // Three bytes holding only the slice still return true, because a header is already held, and
    // its length is unchanged.
    EXPECT_TRUE(h264.extract(key.data() + 16, 3));
    EXPECT_EQ(length, h264.length());

    RillParameterSetExtractor h265(1);
    EXPECT_FALSE(h265.extract(key.data(), static_cast<int32_t>(key.size())));
}

}  // namespace
