#include "engine/media/rill_audio_encoder_handle.h"

#include <chrono>

#include "engine/media/rill_encoder_factory.h"

RillAudioEncoderHandle::RillAudioEncoderHandle(const RillAudioConfig* audio)
    : audio_(audio ? *audio : RillAudioConfig{}) {}

RillAudioEncoderHandle::~RillAudioEncoderHandle() {
    stopAndWait();
}

int RillAudioEncoderHandle::initEncoder() {
    if (encoder_) return 0;
    std::unique_ptr<RillAudioEncoder> encoder = RillEncoderFactory::createAudioEncoder(audio_);
    if (!encoder || encoder->init(&audio_) != 0) return -1;
    encoder_ = std::move(encoder);
    return 0;
}

void RillAudioEncoderHandle::onEncodedFrame(RillMediaFrame* frame) {
    if (output_) output_->putFrame(frame);
}

void RillAudioEncoderHandle::stop() {
    loop_.store(0);
    if (input_) input_->wakeup()->ring();
    idle_->ring();
}

void RillAudioEncoderHandle::run() {
    if (input_) input_->reset();
    if (output_) output_->reset();
    RillMediaFrame frame;
    while (loop_.load() == 1) {
        // Read before looking at the ring: a frame stored in between rings after it.
        const std::shared_ptr<RillWakeup> bell = input_ ? input_->wakeup() : idle_;
        const uint64_t rings = bell->rings();
        frame.payload = work_.data();
        const int taken =
            encoder_ && input_ ? input_->getAudio(&frame, static_cast<int32_t>(work_.size())) : 1;
        if (taken < 0) continue;  // longer than the work area: dropped
        if (taken > 0) {
            // Woken by the next frame or by stop; the limit is only a backstop.
            bell->waitAfter(rings, std::chrono::milliseconds(100));
            continue;
        }
        frame.uid = uid_;
        encoder_->encode(&frame, this);
    }
}
