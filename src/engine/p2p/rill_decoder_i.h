// The decoders of the receive path, as its threads use them. The media library's FFmpeg video
// decoder and Opus audio decoder fit these shapes; without them the receive path decodes with
// the discarding decoders below (nothing in this program shows or plays what peers send).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/core/rill_audio_buffer.h"
#include "engine/core/rill_media_config.h"
#include "engine/core/rill_media_frame.h"
#include "engine/core/rill_video_buffer.h"

class RillVideoDecoderI {
  public:
    virtual ~RillVideoDecoderI() = default;
    // codec 0 H.264, 1 H.265; 0 on success.
    virtual int init(int codec, int hwType) = 0;
    virtual void setOutputBuffer(RillVideoBuffer* ring) = 0;
    // 0 when taken, -1 when the decoder needs more input before a picture comes out, 2 when it
    // refused the frame (the sender is then asked for a key frame); other values are failures.
    virtual int decode(const RillMediaFrame* frame) = 0;
    // Size of the last decoded picture; 0 before the first.
    virtual int width() const = 0;
    virtual int height() const = 0;
};

class RillAudioDecoderI {
  public:
    virtual ~RillAudioDecoderI() = default;
    // Sample rate and channels from the audio record; 0 on success.
    virtual int init(const RillAudioConfig* audio) = 0;
    virtual void setOutputBuffer(RillAudioBuffer* ring) = 0;
    // The PCM bytes written to the output ring, or a negative error.
    virtual int decode(const RillMediaFrame* frame) = 0;
};

// Accepts every frame and produces nothing.
class RillDiscardVideoDecoder : public RillVideoDecoderI {
  public:
    int init(int, int) override { return 0; }
    void setOutputBuffer(RillVideoBuffer*) override {}
    int decode(const RillMediaFrame*) override { return 0; }
    int width() const override { return 0; }
    int height() const override { return 0; }
};

class RillDiscardAudioDecoder : public RillAudioDecoderI {
  public:
    int init(const RillAudioConfig*) override { return 0; }
    void setOutputBuffer(RillAudioBuffer*) override {}
    int decode(const RillMediaFrame*) override { return 0; }
};

// How the receive path makes its decoders; an empty function means the discarding decoder.
struct RillDecoderFactory {
    std::function<std::unique_ptr<RillVideoDecoderI>()> createVideo;
    // The RillAudioCodec of the received audio (the configured audioDecoderType when the
    // stream's is unknown): 2 Speex, 0 AAC, other values Opus.
    std::function<std::unique_ptr<RillAudioDecoderI>(int32_t codec)> createAudio;
};
