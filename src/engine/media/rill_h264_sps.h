// The picture size a received H.264 sequence parameter set declares, read before a decoder
// sees it, and the largest picture the station accepts from a peer.
#pragma once

#include <cstdint>

// The largest received picture: H.264 level 5.1's frame size limit, 36,864 macroblocks (4096x2304;
// UHD 3840x2160 and DCI 4K 4096x2160 fit), and no side longer than 8,192 pixels. Screens the
// station can show are no larger; a peer that declares more only makes the receive path allocate
// (the decoded ring keeps 30 pictures of the declared size).
constexpr int32_t kRillMaxReceivedMacroblocks = 36864;
constexpr int32_t kRillMaxReceivedSide = 8192;
constexpr int64_t kRillMaxReceivedPixels = int64_t{kRillMaxReceivedMacroblocks} * 256;

struct RillSpsPicture {
    int32_t widthMbs = 0;   // coded width in macroblocks
    int32_t heightMbs = 0;  // coded height in macroblocks (frame, both fields counted)
    int64_t width() const { return int64_t{widthMbs} * 16; }
    int64_t height() const { return int64_t{heightMbs} * 16; }
};

// Reads the coded picture size from one SPS NAL unit (header byte first, emulation prevention
// bytes still in it). False when the unit is not an SPS or ends before the size.
bool rill_h264_sps_picture(const uint8_t* unit, int32_t length, RillSpsPicture* picture);

// Whether a picture of width x height pixels is within the received-picture bound.
bool rill_received_picture_fits(int64_t width, int64_t height);

// What one received Annex B frame says about its pictures' size: every SPS in it is read.
enum class RillSpsVerdict {
    None,        // no SPS in the frame
    Fits,        // every SPS declares a size within the bound (*picture: the last one)
    TooLarge,    // an SPS declares a larger picture (*picture: that one)
    Unreadable,  // an SPS ends before its size
};
RillSpsVerdict rill_h264_frame_sps(const uint8_t* frame, int32_t length, RillSpsPicture* picture);
