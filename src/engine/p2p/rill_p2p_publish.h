// The publisher: screen capture from program start; at the first viewer the encoders, their
// rings and the parameter-set record; then the flow capture → encoders → encoded rings, which
// never stops. Each step runs once (guarded by its flag).
#pragma once

#include <memory>

#include "engine/p2p/rill_p2p_capture.h"
#include "engine/p2p/rill_p2p_publisher_i.h"
#include "engine/p2p/rill_push_encoder.h"
#include "engine/p2p/rill_stream_callbacks.h"

class RillP2pPublish : public RillP2pPublisherI {
  public:
    // Registers as the stream manager's receiver of viewers' requests.
    explicit RillP2pPublish(RillContext* context);
    // Capture owner stopAll, push encoder stopEncoders, then the push encoder and the capture
    // owner are destroyed (each waits for its threads).
    ~RillP2pPublish() override;

    void setCaptureKind(int32_t kind) override { captureKind_ = kind; }
    void initScreenCapture() override;
    int32_t initAudioCapture() override;
    void initAudioEncoder() override;
    // The video section handed to the encoder: the context's, with width and height of the
    // captured desktop, and the coded size of the configuration file when it sets one,
    // otherwise the desktop size.
    void initVideoEncoder() override;
    void attachToSessions(RillP2pRtc& sessions) override;
    void startAudioEncoder() override;
    void startVideoEncoder() override;
    void enableAudioOutput() override;
    void enableVideoOutput() override;
    void requestKeyFrame(int32_t kind) override;
    void requestRungKeyFrame(size_t rung) override;
    void setWatchedRungs(uint32_t mask) override;
    void setPaused(bool paused) override;
    // A viewer's key-frame request, for the rung it watches.
    void onSendRequest(int32_t uid, int32_t value, int32_t kind) override;
    void stop() override;

    // Empties the encoded rings (the first part of attachToSessions).
    void resetEncodedRings();
    RillAudioEncoderBuffer* encodedAudioRing();  // null without audio
    RillVideoEncoderBuffer* encodedVideoRing();
    RillVideoMeta* videoMeta();  // null unless createMeta
    RillP2pCapture* capture() { return capture_.get(); }
    const RillVideoConfig& videoInfo() const { return videoInfo_; }

  private:
    void ensureCapture();
    void ensurePushEncoder();

    // Passed by argument
    RillContext* context_;
    RillP2pRtc* sessions_ = nullptr;  // set by attachToSessions; outlives the encoders' requests
    // Allocated by this
    std::unique_ptr<RillPushEncoder> pushEncoder_;
    std::unique_ptr<RillP2pCapture> capture_;
    RillVideoConfig videoInfo_;
    int32_t audioCaptured_ = 0;
    int32_t screenCaptured_ = 0;
    int32_t audioEncoderReady_ = 0;
    int32_t videoEncoderReady_ = 0;
    int32_t captureKind_ = 1;
};
