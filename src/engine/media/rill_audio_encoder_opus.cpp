/*
 * Encodes 20 ms PCM frames with one libopus encoder, which init creates once. encode copies a
 * frame into its sample area and encodes it into a fixed output area. It then passes the frame,
 * now pointing at that area, to the callback.
 */
#include "engine/media/rill_audio_encoder_opus.h"

#include <cstring>

#include "base/rill_log.h"

RillAudioEncoderOpus::~RillAudioEncoderOpus() {
    if (encoder_) opus_encoder_destroy(encoder_);
}

int RillAudioEncoderOpus::init(const RillAudioConfig* audio) {
    // A second call keeps the first encoder and its settings.
    if (encoder_) return 0;
    if (!audio) return -1;
    audio_ = *audio;
    int error = 0;
    encoder_ = opus_encoder_create(audio_.sample, audio_.channel, OPUS_APPLICATION_VOIP, &error);
    if (!encoder_) {
        rill_log_line(RILL_LOG_ERROR, "failed to create an Opus encoder: %s\n", opus_strerror(error));
        return -1;
    }
    opus_encoder_ctl(encoder_, OPUS_SET_VBR(0));
    if (audio_.usingMono) opus_encoder_ctl(encoder_, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_ctl(encoder_, OPUS_SET_LSB_DEPTH(16));
    // Each frame is 20 ms: 48,000 Hz gives 960 samples per channel, or 1,920 for stereo.
    samplesPerChannel_ = audio_.sample / 50;
    samplesPerFrame_ = samplesPerChannel_ * audio_.channel;
    samples_.assign(samplesPerFrame_, 0);
    return 0;
}

void RillAudioEncoderOpus::encode(RillMediaFrame* frame, RillEncoderCallback* callback) {
    if (!encoder_ || !frame || !frame->payload) return;
    // A short frame is completed with silence; a longer one is cut to 20 ms.
    const size_t bytes = samples_.size() * sizeof(opus_int16);
    const size_t copy = frame->length > 0 ? std::min(bytes, static_cast<size_t>(frame->length)) : 0;
    std::memcpy(samples_.data(), frame->payload, copy);
    std::memset(reinterpret_cast<uint8_t*>(samples_.data()) + copy, 0, bytes - copy);
    const opus_int32 length =
        opus_encode(encoder_, samples_.data(), samplesPerChannel_, output_.data(), kOutputAreaBytes);
    // On a negative libopus error or an empty packet, the frame is left untouched and the callback
    // is not called.
    if (length <= 0) return;
    // The payload now points into output_, so it is valid only until the next encode.
    frame->payload = output_.data();
    frame->length = length;
    if (callback) callback->onEncodedFrame(frame);
}
