// FFmpeg hardware encoders (videoEncHwType 1 VAAPI, 2 CUDA, 3 MediaCodec): the codec context
// they share with their header builder.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "engine/core/rill_media_config.h"

// Owns an opened hardware encoder context and its device.
struct RillFfmpegHwEncoder {
    AVCodecContext* codec = nullptr;
    AVBufferRef* device = nullptr;
    ~RillFfmpegHwEncoder();

    // 0 when the encoder of the configured hardware type and codec is open; otherwise the
    // failure is printed ("\nhw create error!..ret=%d\n" or "avcodec_open2 failure") and the
    // FFmpeg error code returned.
    int open(const RillVideoConfig& video);
};
