#include "engine/media/rill_audio_encoder_handle.h"

#include <chrono>
#include <thread>

#include "engine/media/rill_encoder_factory.h"

RillAudioEncoderHandle::RillAudioEncoderHandle(const RillAudioConfig* audio)
    : audio_(audio ? *audio : RillAudioConfig{}) {
    loop_.store(1);
}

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

void RillAudioEncoderHandle::run() {
    started_.store(1);
    if (input_) input_->reset();
    if (output_) output_->reset();
    RillMediaFrame frame;
    while (loop_.load() == 1) {
        frame.payload = work_.data();
        if (!encoder_ || !input_ || input_->getAudio(&frame, static_cast<int32_t>(work_.size())) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        frame.uid = uid_;
        encoder_->encode(&frame, this);
    }
    started_.store(0);
}
