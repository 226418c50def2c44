// The frame record that every producer and consumer of a ring exchanges.
#pragma once

#include <cstdint>

struct RillMediaFrame {
    int32_t reserved = 0;   // copied along; producers leave it 0
    int32_t uid = 0;        // 0 for local capture and encoding, the remote uid for received frames
    int32_t frameType = 0;  // 0 ordinary, 1 key frame, 9 codec parameter-set record
    int32_t length = 0;     // payload bytes
    int64_t pts = 0;        // presentation time stamp (captured video: microseconds since capture start)
    int64_t dts = 0;
    uint8_t* payload = nullptr;
};

enum RillFrameType : int32_t {
    RILL_FRAME_ORDINARY = 0,
    RILL_FRAME_KEY = 1,
    RILL_FRAME_PARAMETER_SETS = 9,
};
