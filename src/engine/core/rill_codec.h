// Codec ids, as the media configuration writes them ([audio] audioEncoderType and
// audioDecoderType, [video] videoEncoderType and videoDecoderType) and as the engine passes them
// between its layers.
#pragma once

#include <cstdint>

enum RillVideoCodec : int32_t {
    RILL_VIDEO_UNKNOWN = -1,  // an offer without a usable video payload
    RILL_VIDEO_H264 = 0,
    RILL_VIDEO_H265 = 1,
};

// audioEncoderType picks Opus for 3 and treats every other value as AAC, which this program
// does not encode; audioDecoderType reads 0 as AAC, 2 as Speex and anything else as Opus.
enum RillAudioCodec : int32_t {
    RILL_AUDIO_AAC = 0,
    RILL_AUDIO_MP3 = 1,
    RILL_AUDIO_SPEEX = 2,
    RILL_AUDIO_OPUS = 3,
};
