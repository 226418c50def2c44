/*
 * Maps the configuration to encoder objects. A nonzero hardware type always picks FFmpeg, whatever
 * the codec; otherwise H.265 has no software encoder and gives null, and anything else gets x264.
 * createVideoMeta makes the same choice, so the encoder and its header builder always match. Audio
 * knows only Opus.
 */
#include "engine/media/rill_encoder_factory.h"

#include "base/rill_log.h"
#include "engine/core/rill_codec.h"
#include "engine/media/rill_audio_encoder_opus.h"
#include "engine/media/rill_h264_encoder_meta.h"
#include "engine/media/rill_h264_encoder_soft.h"
#include "engine/media/rill_video_encoder_ffmpeg.h"

std::unique_ptr<RillVideoEncoder> RillEncoderFactory::createVideoEncoder(const RillVideoConfig& video) {
    // The hardware check comes first, so H.265 with a hardware type still gets an encoder.
    if (video.videoEncHwType != 0) return std::make_unique<RillVideoEncoderFfmpeg>();
    if (video.videoEncoderType == RILL_VIDEO_H265) {
        rill_log_line(RILL_LOG_ERROR, "H.265 software encoder not available");
        return nullptr;
    }
    return std::make_unique<RillH264EncoderSoft>();
}

std::unique_ptr<RillVideoEncoderMeta> RillEncoderFactory::createVideoMeta(const RillVideoConfig& video) {
    if (video.videoEncHwType != 0) return std::make_unique<RillFfmpegEncoderMeta>();
    // Returns null without logging; createVideoEncoder has already logged the same case.
    if (video.videoEncoderType == RILL_VIDEO_H265) return nullptr;
    return std::make_unique<RillH264EncoderMeta>();
}

std::unique_ptr<RillAudioEncoder> RillEncoderFactory::createAudioEncoder(const RillAudioConfig& audio) {
    if (audio.audioEncoderType == RILL_AUDIO_OPUS) return std::make_unique<RillAudioEncoderOpus>();
    // Any type but Opus returns null after this line.
    rill_log_line(RILL_LOG_ERROR, "audio encoder type %d not available", audio.audioEncoderType);
    return nullptr;
}
