// Chooses the encoder and its header builder from the configuration.
//   video: videoEncHwType ≠ 0 → FFmpeg hardware encoder; videoEncoderType 1 → H.265 (libx265,
//          not built: no encoder); otherwise the x264 software encoder.
//   audio: audioEncoderType 3 → Opus; the Speex, MP3 and AAC encoders are not built.
#pragma once

#include <memory>

#include "engine/media/rill_audio_encoder.h"
#include "engine/media/rill_video_encoder.h"

class RillEncoderFactory {
  public:
    // Null when the configured codec is not available in this build (logged).
    static std::unique_ptr<RillVideoEncoder> createVideoEncoder(const RillVideoConfig& video);
    static std::unique_ptr<RillVideoEncoderMeta> createVideoMeta(const RillVideoConfig& video);
    static std::unique_ptr<RillAudioEncoder> createAudioEncoder(const RillAudioConfig& audio);
};
