// Receiver of encoded frames (audio and video encoder threads implement it).
#pragma once

#include "engine/core/rill_media_frame.h"

class RillEncoderCallback {
  public:
    virtual ~RillEncoderCallback() = default;
    // `frame->payload` points into the encoder's output area and is valid during the call.
    virtual void onEncodedFrame(RillMediaFrame* frame) = 0;
};
