/*
 * Turns device PCM into fixed 20 ms blocks. setInputFormat records the device's rate and channel
 * count, and builds a resampler only when the rate differs from the output rate. Each push then
 * maps the channels, resamples, and queues bytes until whole blocks can be handed to the sink.
 * push drops all input until setInputFormat has succeeded.
 */
#include "engine/media/rill_audio_capture_data.h"

#include <speex/speex_resampler.h>

#include <cstring>

RillAudioCaptureData::RillAudioCaptureData(int outRate, int outChannels)
    : outRate_(outRate), outChannels_(outChannels), blockBytes_(outRate / 50 * outChannels * 2) {}

RillAudioCaptureData::~RillAudioCaptureData() {
    if (resampler_) speex_resampler_destroy(resampler_);
}

int RillAudioCaptureData::setInputFormat(int rate, int channels) {
    if (rate <= 0 || channels <= 0) return -1;
    if (resampler_) speex_resampler_destroy(resampler_);
    resampler_ = nullptr;
    inRate_ = rate;
    inChannels_ = channels;
    if (rate != outRate_) {
        int error = 0;
        // The resampler works on outChannels_ because channels are mapped before the rate is
        // converted.
        resampler_ = speex_resampler_init(outChannels_, rate, outRate_, 10, &error);
        if (!resampler_) return -1;
        speex_resampler_skip_zeros(resampler_);
    }
    queue_.clear();
    return 0;
}

void RillAudioCaptureData::push(const int16_t* samples, int frames, const BlockSink& sink) {
    if (inRate_ == 0 || frames <= 0) return;
    channelled_.resize(static_cast<size_t>(frames) * outChannels_);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < outChannels_; ++c)
            channelled_[i * outChannels_ + c] =
                samples[i * inChannels_ + (c < inChannels_ ? c : inChannels_ - 1)];

    const int16_t* out = channelled_.data();
    spx_uint32_t outFrames = frames;
    if (resampler_) {
        spx_uint32_t inFrames = frames;
        // The output bound is the rate ratio plus 16 frames of headroom: 441 frames at 44.1 kHz
        // give 496.
        outFrames = static_cast<spx_uint32_t>(static_cast<int64_t>(frames) * outRate_ / inRate_ + 16);
        resampled_.resize(static_cast<size_t>(outFrames) * outChannels_);
        speex_resampler_process_interleaved_int(resampler_, channelled_.data(), &inFrames, resampled_.data(),
                                                &outFrames);
        out = resampled_.data();
    }
    const size_t bytes = static_cast<size_t>(outFrames) * outChannels_ * 2;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(out);
    queue_.insert(queue_.end(), raw, raw + bytes);
    size_t used = 0;
    while (queue_.size() - used >= static_cast<size_t>(blockBytes_)) {
        sink(queue_.data() + used, blockBytes_);
        used += blockBytes_;
    }
    // Bytes short of a full block wait here for the next push.
    queue_.erase(queue_.begin(), queue_.begin() + used);
}
