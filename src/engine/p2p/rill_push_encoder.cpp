#include "engine/p2p/rill_push_encoder.h"

RillPushEncoder::RillPushEncoder(RillContext* context)
    : context_(context), videoInfo_(&context->config.video) {}

RillPushEncoder::~RillPushEncoder() {
    stopEncoders();
    // The thread objects join their threads in their destructors, before the rings go.
    audioEncoder_.reset();
    videoEncoder_.reset();
}

int RillPushEncoder::initAudioEncoder() {
    if (!audioRing_)
        audioRing_ = std::make_unique<RillAudioEncoderBuffer>(context_->config.audio.audioCacheNum);
    if (audioEncoder_) return 0;
    auto encoder = std::make_unique<RillAudioEncoderHandle>(&context_->config.audio);
    encoder->setOutputBuffer(audioRing_.get());
    if (encoder->initEncoder() != 0) return -1;
    audioEncoder_ = std::move(encoder);
    return 0;
}

void RillPushEncoder::initVideoEncoder() {
    if (!videoRing_)
        videoRing_ = std::make_unique<RillVideoEncoderBuffer>(context_->config.video.evideoCacheNum);
    // The encoder thread fills the record before its first frame (see RillVideoEncoderHandle).
    if (context_->config.enc.createMeta && !meta_) meta_ = std::make_unique<RillVideoMeta>();
    if (videoEncoder_) return;
    videoEncoder_ = std::make_unique<RillVideoEncoderHandle>(context_, videoInfo_);
    videoEncoder_->setOutputBuffer(videoRing_.get());
    videoEncoder_->setVideoMetaRecord(meta_.get());
}

void RillPushEncoder::setAudioInput(RillAudioBuffer* ring) {
    if (audioEncoder_) audioEncoder_->setInputBuffer(ring);
}

void RillPushEncoder::setVideoInput(RillVideoBuffer* ring) {
    if (videoEncoder_) videoEncoder_->setInputBuffer(ring);
}

void RillPushEncoder::startAudioEncoder() {
    if (!audioEncoder_ || audioEncoder_->isStarted()) return;
    audioEncoder_->start();
}

void RillPushEncoder::startVideoEncoder() {
    if (!videoEncoder_ || videoEncoder_->isStarted()) return;
    videoEncoder_->resetRings();
    videoEncoder_->start();
}

void RillPushEncoder::stopEncoders() {
    if (audioEncoder_ && audioEncoder_->isStarted()) audioEncoder_->stop();
    if (videoEncoder_ && videoEncoder_->isStarted()) videoEncoder_->stop();
}

void RillPushEncoder::requestKeyFrame(int32_t kind) {
    if (videoEncoder_) videoEncoder_->requestKeyFrame(kind);
}
