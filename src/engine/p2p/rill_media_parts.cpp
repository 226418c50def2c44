/*
 * Fills the P2P parts with the media library's pieces: a publisher per context, decoder factories
 * that wrap the FFmpeg video decoder and the Opus audio decoder behind the receive path's
 * interfaces, and, for a full station, a transport session factory.
 */
#include "engine/p2p/rill_media_parts.h"

#include "engine/core/rill_codec.h"
#include "engine/media/rill_audio_decoder_opus.h"
#include "engine/media/rill_video_decoder_ffmpeg.h"
#include "engine/p2p/rill_p2p_publish.h"
#include "engine/p2p/rill_transport_session.h"

namespace {

// Forwards every call unchanged to the FFmpeg decoder it owns.
class VideoDecoder : public RillVideoDecoderI {
  public:
    int init(int codec, int hwType) override { return decoder_.init(codec, hwType); }
    void setOutputBuffer(RillVideoBuffer* ring) override { decoder_.setOutputBuffer(ring); }
    int decode(const RillMediaFrame* frame) override { return decoder_.decode(frame); }
    int width() const override { return decoder_.width(); }
    int height() const override { return decoder_.height(); }

  private:
    RillVideoDecoderFfmpeg decoder_;
};

class AudioDecoder : public RillAudioDecoderI {
  public:
    int init(const RillAudioConfig* audio) override { return decoder_.init(audio); }
    void setOutputBuffer(RillAudioBuffer* ring) override { decoder_.setOutputBuffer(ring); }
    int decode(const RillMediaFrame* frame) override { return decoder_.decode(frame); }

  private:
    RillAudioDecoderOpus decoder_;
};

}  // namespace

void rill_add_media_parts(RillP2pParts* parts) {
    // Each call makes a new publisher bound to the given context.
    parts->createPublisher = [](RillContext* context) -> std::unique_ptr<RillP2pPublisherI> {
        return std::make_unique<RillP2pPublish>(context);
    };
    parts->decoders.createVideo = []() -> std::unique_ptr<RillVideoDecoderI> {
        return std::make_unique<VideoDecoder>();
    };
    // Speex and AAC are not built; any other value is Opus.
    parts->decoders.createAudio = [](int32_t type) -> std::unique_ptr<RillAudioDecoderI> {
        // These codecs get no decoder object, because the factory returns null for them.
        if (type == RILL_AUDIO_AAC || type == RILL_AUDIO_SPEEX) return nullptr;
        return std::make_unique<AudioDecoder>();
    };
}

// Adds the media parts first, then the sessions factory that the caller would otherwise fill.
RillP2pParts rill_station_parts() {
    RillP2pParts parts;
    rill_add_media_parts(&parts);
    parts.sessions = std::make_shared<RillTransportSessionFactory>();
    return parts;
}
