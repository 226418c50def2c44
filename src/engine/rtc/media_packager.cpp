/*
 * Keeps the latest audio and video item for the sessions to read through the accessors. Video
 * timing counts from the first pts seen by packVideo or setHeaderTime, while audio timing only
 * counts samples.
 */
#include "engine/rtc/media_packager.h"

#include <cstring>

namespace rtc {

// The areas are sized once; tag mode writes into videoArea_ and drops any frame that does not fit.
RillMediaPackager::RillMediaPackager() : videoArea_(kVideoArea), audioArea_(kAudioArea) {}

void RillMediaPackager::initPackager(int outputMode, int sampleRate, int channels, int audioCodec) {
    outputMode_ = outputMode;
    sampleRate_ = sampleRate;
    channels_ = channels;
    audioCodec_ = audioCodec;
    if (audioCodec == RILL_AUDIO_OPUS) samplesPerFrame_ = channels != 1 ? 960 : 320;
}

void RillMediaPackager::setVideoMode(int outputMode) {
    outputMode_ = outputMode;
}

void RillMediaPackager::packAudio(const uint8_t* payload, int length, int64_t) {
    // The timestamp advances before the item is stored, so at 960 samples per frame the first
    // packet carries 960 and the second 1920; the payload is pointed at, not copied.
    audioTimestamp_ += static_cast<uint32_t>(samplesPerFrame_);
    audioItem_ = payload;
    audioLength_ = payload && length > 0 ? length : 0;
}

void RillMediaPackager::packVideoHeaders(const uint8_t* bytes, int length) {
    videoShared_.reset();
    videoItem_ = bytes;
    videoLength_ = bytes && length > 0 ? length : 0;
    // videoKind_ is left as it was; callers mark parameter sets through setItemKind.
    videoFrameType_ = RILL_FRAME_KEY;
}

void RillMediaPackager::setHeaderTime(int64_t pts) {
    if (!haveTimeBase_) {
        haveTimeBase_ = true;
        timeBase_ = pts;
        lastPts_ = pts;
    }
    videoTime_ = pts - timeBase_;
}

void RillMediaPackager::setItemKind(int kind) {
    videoKind_ = kind;
}

void RillMediaPackager::packVideo(const uint8_t* payload, int length, int64_t pts, int frameType, int codec) {
    videoKind_ = frameType;
    videoFrameType_ = frameType;
    if (!haveTimeBase_) {
        haveTimeBase_ = true;
        timeBase_ = pts;
        lastPts_ = pts;
        videoTime_ = 0;
    } else if (pts > lastPts_) {
        lastPts_ = pts;
        videoTime_ = pts - timeBase_;
    }
    videoShared_.reset();
    if (!payload || length <= 0) {
        videoItem_ = nullptr;
        videoLength_ = 0;
        return;
    }
    if (outputMode_ == RILL_OUTPUT_RTP) {
        // One copy per frame that every session's retransmission cache can point into, instead
        // of a copy per packet and session.
        auto frame = std::make_shared<const std::vector<uint8_t>>(payload, payload + length);
        // The aliasing constructor makes videoShared_ own the vector while pointing at its bytes.
        videoShared_ = std::shared_ptr<const uint8_t>(frame, frame->data());
        videoItem_ = videoShared_.get();
        videoLength_ = length;
        return;
    }
    // FLV-style tag: frame and codec byte, AVC NALU packet type 1, zero composition time, then the
    // NAL unit with a 4-byte big-endian length.
    const size_t n = static_cast<size_t>(length);
    // A frame that does not fit after the 9-byte header is dropped, which leaves no item.
    if (n + 9 > videoArea_.size()) {
        videoItem_ = nullptr;
        videoLength_ = 0;
        return;
    }
    uint8_t* out = videoArea_.data();
    const bool key = frameType == RILL_FRAME_KEY;
    out[0] = codec == RILL_VIDEO_H265 ? (key ? 0x1C : 0x2C) : (key ? 0x17 : 0x27);
    out[1] = 1;
    out[2] = out[3] = out[4] = 0;
    // For example, a 1,000-byte NAL unit gives the length bytes 00 00 03 E8 and an item of 1,009
    // bytes.
    out[5] = static_cast<uint8_t>(n >> 24);
    out[6] = static_cast<uint8_t>(n >> 16);
    out[7] = static_cast<uint8_t>(n >> 8);
    out[8] = static_cast<uint8_t>(n);
    memcpy(out + 9, payload, n);
    videoItem_ = out;
    videoLength_ = static_cast<int>(n + 9);
}

}  // namespace rtc
