/*
 * Checks the SPS and PPS lengths against the record's fixed fields, copies both units, then builds
 * the sequence header from a 13-byte head, the SPS, three bytes leading in the PPS, and the PPS.
 */
#include "engine/media/rill_video_meta.h"

#include <cstring>

int rill_video_meta_set_h264(RillVideoMeta* meta, const uint8_t* sps, int spsLength, const uint8_t* pps,
                             int ppsLength) {
    // At least 4 SPS bytes are needed because bytes 1 to 3 are copied into the head; every check
    // runs before any write.
    if (!meta || spsLength < 4 || ppsLength < 1 || spsLength > static_cast<int>(sizeof(meta->sps)) ||
        ppsLength > static_cast<int>(sizeof(meta->pps)) ||
        spsLength + ppsLength + 16 > static_cast<int>(sizeof(meta->sequenceHeader)))
        return -1;
    std::memcpy(meta->sps, sps, spsLength);
    std::memcpy(meta->pps, pps, ppsLength);
    meta->spsLength = spsLength;
    meta->ppsLength = ppsLength;

    uint8_t* h = meta->sequenceHeader;
    const uint8_t head[13] = {0x17,
                              0x00,
                              0x00,
                              0x00,
                              0x00,
                              0x01,
                              sps[1],
                              sps[2],
                              sps[3],
                              0xFF,
                              0xE1,
                              0x00,
                              static_cast<uint8_t>(spsLength)};
    std::memcpy(h, head, sizeof(head));
    std::memcpy(h + 13, sps, spsLength);
    h[13 + spsLength] = 0x01;
    h[14 + spsLength] = 0x00;
    h[15 + spsLength] = static_cast<uint8_t>(ppsLength);
    // A 25-byte SPS and a 4-byte PPS put the PPS at offset 41 and give 45 bytes in all.
    std::memcpy(h + 16 + spsLength, pps, ppsLength);
    meta->sequenceHeaderLength = spsLength + ppsLength + 16;
    meta->ready = 1;
    return 0;
}
