// The media packager of the send loop: turns each encoded frame taken from the rings into the
// item that every connected session sends (payload, frame type, RTP timestamp). Output mode
// RILL_OUTPUT_RTP passes frames through for RTP; the other modes wrap video in FLV-style tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/rill_codec.h"
#include "engine/core/rill_media_config.h"
#include "engine/core/rill_media_frame.h"

namespace rtc {

class RillMediaPackager {
  public:
    static constexpr size_t kVideoArea = 1048576;
    static constexpr size_t kAudioArea = 8192;

    RillMediaPackager();

    // For Opus: 960 samples per frame when channels != 1, 320 when mono.
    void initPackager(int outputMode, int sampleRate, int channels, int audioCodec);
    void setVideoMode(int outputMode);
    void packAudio(const uint8_t* payload, int length, int64_t pts);
    void packVideoHeaders(const uint8_t* bytes, int length);
    void setHeaderTime(int64_t pts);
    void setItemKind(int kind);
    // codec a RillVideoCodec, frameType a RillFrameType.
    void packVideo(const uint8_t* payload, int length, int64_t pts, int frameType, int codec);

    // The engine's frame record (payload, length, pts, frameType) fits these directly.
    template <class Frame>
    void packAudio(const Frame& f) {
        packAudio(f.payload, f.length, f.pts);
    }
    template <class Frame>
    void packVideo(const Frame& f, int codec) {
        packVideo(f.payload, f.length, f.pts, f.frameType, codec);
    }

    const uint8_t* videoBytes() const { return videoItem_; }
    // Output mode 2: keeps the current frame's bytes (videoBytes) alive for as long as it is
    // held; null for parameter sets and the other modes.
    const std::shared_ptr<const uint8_t>& videoShared() const { return videoShared_; }
    int videoLength() const { return videoLength_; }
    int videoFrameType() const { return videoFrameType_; }
    int videoKind() const { return videoKind_; }  // RILL_FRAME_PARAMETER_SETS for parameter sets
    uint32_t videoRtpTimestamp() const { return static_cast<uint32_t>(videoTime_ * 9 / 100); }
    const uint8_t* audioBytes() const { return audioItem_; }
    int audioLength() const { return audioLength_; }
    uint32_t audioRtpTimestamp() const { return audioTimestamp_; }
    int samplesPerFrame() const { return samplesPerFrame_; }
    int outputMode() const { return outputMode_; }

  private:
    int outputMode_ = RILL_OUTPUT_RTP;
    int audioCodec_ = RILL_AUDIO_OPUS, sampleRate_ = 48000, channels_ = 2, samplesPerFrame_ = 960;
    std::vector<uint8_t> videoArea_, audioArea_;
    bool haveTimeBase_ = false;
    int64_t timeBase_ = 0, lastPts_ = 0, videoTime_ = 0;
    const uint8_t* videoItem_ = nullptr;
    std::shared_ptr<const uint8_t> videoShared_;
    int videoLength_ = 0, videoFrameType_ = 0, videoKind_ = 0;
    const uint8_t* audioItem_ = nullptr;
    int audioLength_ = 0;
    uint32_t audioTimestamp_ = 0;
};

}  // namespace rtc
