/*
 * Wraps one libopus decoder, which init creates once from the configured rate and channels. decode
 * writes each packet's PCM into a fixed 4,096-byte area that the next call reuses. It also hands
 * that PCM to the output ring when one is set.
 */
#include "engine/media/rill_audio_decoder_opus.h"

#include "base/rill_log.h"

RillAudioDecoderOpus::~RillAudioDecoderOpus() {
    if (decoder_) opus_decoder_destroy(decoder_);
}

int RillAudioDecoderOpus::init(const RillAudioConfig* audio) {
    if (decoder_) return 0;
    if (!audio) return -1;
    int error = 0;
    channels_ = audio->channel;
    decoder_ = opus_decoder_create(audio->sample, audio->channel, &error);
    if (!decoder_) {
        rill_log_line(RILL_LOG_ERROR, "failed to create an decoder: %s\n", opus_strerror(error));
        return -1;
    }
    return 0;
}

int RillAudioDecoderOpus::decode(const RillMediaFrame* frame) {
    if (!decoder_ || !frame || !frame->payload || frame->length <= 0) return OPUS_BAD_ARG;
    // The PCM area bounds the samples a packet may give (a 20 ms stereo frame is 3,840 bytes).
    const int maxSamples = kPcmAreaBytes / (2 * channels_);
    const int samples = opus_decode(decoder_, frame->payload, frame->length,
                                    reinterpret_cast<opus_int16*>(pcm_.data()), maxSamples, 0);
    if (samples < 0) return samples;
    // For example, 960 stereo samples give 960 × 2 × 2 = 3,840 bytes.
    const int bytes = samples * 2 * channels_;
    if (output_) {
        RillMediaFrame out;
        out.uid = frame->uid;
        out.pts = frame->pts;
        out.payload = pcm_.data();
        out.length = bytes;
        output_->putAudio(&out);
    }
    return bytes;
}
