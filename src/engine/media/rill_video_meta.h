// Parameter-set record: the SPS and PPS of the running H.264 encoder (VPS too for H.265) and
// the sequence header built from them (an FLV video tag body holding an
// AVCDecoderConfigurationRecord). Filled once, before the encoder thread starts; read by the
// session layer, which sends the parameter sets ahead of every key frame.
#pragma once

#include <cstdint>

struct RillVideoMeta {
    int32_t ready = 0;
    int32_t vpsLength = 0;
    int32_t spsLength = 0;
    int32_t ppsLength = 0;
    uint8_t vps[128] = {};
    uint8_t sps[128] = {};
    uint8_t pps[64] = {};
    uint8_t sequenceHeader[128] = {};
    int32_t sequenceHeaderLength = 0;
};

// Copies SPS and PPS (NAL units without start code) into the record and writes the
// n + m + 16-byte H.264 sequence header; -1 (record left untouched) when a unit does not fit
// its field or the header.
int rill_video_meta_set_h264(RillVideoMeta* meta, const uint8_t* sps, int spsLength, const uint8_t* pps,
                             int ppsLength);
