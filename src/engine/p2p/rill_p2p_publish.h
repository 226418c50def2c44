// The publisher: screen capture from program start; at the first viewer the encoders, their
// rings and the parameter-set record; then the flow capture → encoders → encoded rings, which
// never stops. Each step runs once (guarded by its flag).
#pragma once

#include <memory>

#include "engine/p2p/rill_p2p_capture.h"
#include "engine/p2p/rill_push_encoder.h"
#include "engine/p2p/rill_send_request_callback.h"

// What the session manager takes from the publisher at the first viewer.
struct RillPublishedStreams {
    RillAudioEncoderBuffer* audio = nullptr;  // null without audio
    RillVideoEncoderBuffer* video = nullptr;
    RillVideoMeta* meta = nullptr;  // null unless createMeta
};

class RillP2pPublish : public RillSendRequestCallback {
  public:
    explicit RillP2pPublish(RillContext* context);
    // Capture owner stopAll, push encoder stopEncoders, then the push encoder and the capture
    // owner are destroyed (each waits for its threads).
    ~RillP2pPublish() override;

    void initScreenCapture();
    // 0, or the audio device's error (the caller then goes on without audio).
    int32_t initAudioCapture();
    void initAudioEncoder();
    // The video section handed to the encoder: the context's, with width and height of the
    // captured desktop, and the coded size of the configuration file when it sets one,
    // otherwise the desktop size.
    void initVideoEncoder();
    // Empties the encoded rings and hands them, with the parameter-set record, to the sessions.
    RillPublishedStreams attachToSessions();
    void enableAudioOutput();
    void enableVideoOutput();
    void startAudioEncoder();
    void startVideoEncoder();
    void stop();
    // Kinds below 3 raise a key-frame request with that kind.
    void onSendRequest(int32_t uid, int32_t value, int32_t kind) override;

    void setCaptureKind(int32_t kind) { captureKind_ = kind; }
    RillP2pCapture* capture() { return capture_.get(); }
    const RillVideoConfig& videoInfo() const { return videoInfo_; }

  private:
    void ensureCapture();
    void ensurePushEncoder();

    // Passed by argument
    RillContext* context_;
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
