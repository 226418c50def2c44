/*
 * Owns the audio ring, one video ring and record slot per ladder rung, and the two encoder threads
 * that fill them. The init calls create those, the set/start calls wire inputs and run the
 * threads, and the getters hand the rings and records to readers. Each forwarding call does
 * nothing until its init has run.
 */
#include "engine/p2p/rill_push_encoder.h"

#include <algorithm>

RillPushEncoder::RillPushEncoder(RillContext* context)
    : context_(context), videoInfo_(&context->config.video) {}

RillPushEncoder::~RillPushEncoder() {
    stopEncoders();
    // The thread objects join their threads in their destructors, before the rings go.
    audioEncoder_.reset();
    videoEncoder_.reset();
}

int RillPushEncoder::initAudioEncoder() {
    // The ring is kept even when the codec fails, so a retry reuses it. Only a successful
    // initEncoder keeps the encoder.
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
    if (videoEncoder_) return;
    const RillLadderConfig& ladder = context_->config.ladder;
    // Rung 0 is the video info itself; rungs 1 to count-1, capped at kMaxRungs, come from
    // rill_rung_video. A count of 3 gives three encodings, rings and record slots.
    rungVideo_.assign(1, *videoInfo_);
    for (size_t r = 1; r < ladder.count && r < RillLadderConfig::kMaxRungs; ++r) {
        rungVideo_.push_back(rill_rung_video(*videoInfo_, ladder.rung[r], ladder.rungPreset));
    }
    videoEncoder_ = std::make_unique<RillVideoEncoderHandle>(context_, videoInfo_);
    for (size_t r = 0; r < rungVideo_.size(); ++r) {
        videoRings_.push_back(
            std::make_unique<RillVideoEncoderBuffer>(context_->config.video.evideoCacheNum));
        // The encoder thread fills the record before its first frame (see RillVideoEncoderHandle).
        metas_.push_back(context_->config.enc.createMeta ? std::make_unique<RillVideoMeta>() : nullptr);
        // Rung 0 uses the thread's own output ring and record; the other rungs are attached with
        // addRung.
        if (r == 0) {
            videoEncoder_->setOutputBuffer(videoRings_[0].get());
            videoEncoder_->setVideoMetaRecord(metas_[0].get());
        } else {
            videoEncoder_->addRung(rungVideo_[r], rungVideo_[r].frame, videoRings_[r].get(), metas_[r].get());
        }
    }
}

RillVideoEncoderBuffer* RillPushEncoder::encodedVideoRing(size_t rung) {
    return rung < videoRings_.size() ? videoRings_[rung].get() : nullptr;
}

RillVideoMeta* RillPushEncoder::videoMeta(size_t rung) {
    return rung < metas_.size() ? metas_[rung].get() : nullptr;
}

void RillPushEncoder::setWatchedRungs(uint32_t mask) {
    if (videoEncoder_) videoEncoder_->setWatchedRungs(mask);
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
    // resetRings is reached only on a start from stopped, never while the thread runs.
    videoEncoder_->resetRings();
    videoEncoder_->start();
}

void RillPushEncoder::stopEncoders() {
    if (audioEncoder_ && audioEncoder_->isStarted()) audioEncoder_->stop();
    if (videoEncoder_ && videoEncoder_->isStarted()) videoEncoder_->stop();
}

void RillPushEncoder::requestKeyFrame(size_t rung, int32_t kind) {
    if (videoEncoder_) videoEncoder_->requestKeyFrame(rung, kind);
}
