// Builds the H.264 parameter-set record: opens an x264 encoder with the encoder's own
// parameters, takes its SPS and PPS and writes the sequence header.
#pragma once

#include "engine/media/rill_video_encoder.h"

class RillH264EncoderMeta : public RillVideoEncoderMeta {
  public:
    int buildVideoMeta(RillVideoMeta* meta, const RillVideoConfig* video, const RillEncConfig* enc) override;
};
