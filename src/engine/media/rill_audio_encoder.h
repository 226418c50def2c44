// Audio encoders behind one interface.
#pragma once

#include "engine/core/rill_media_config.h"
#include "engine/media/rill_encoder_callback.h"

class RillAudioEncoder {
  public:
    virtual ~RillAudioEncoder() = default;
    // 0 on success; a non-zero result means the codec cannot be used.
    virtual int init(const RillAudioConfig* audio) = 0;
    virtual void encode(RillMediaFrame* frame, RillEncoderCallback* callback) = 0;

  protected:
    RillAudioConfig audio_;
};
