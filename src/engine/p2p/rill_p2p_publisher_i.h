// What the P2P handle asks of the publish pipeline (capture, encoders and the flow between
// them). Every step runs once; a second call does nothing.
#pragma once

#include <cstdint>

#include "engine/p2p/rill_stream_callbacks.h"

class RillP2pRtc;

// As the stream manager's request receiver it turns viewers' requests of kinds 0 to 2 into key
// frames.
class RillP2pPublisherI : public RillSendRequestCallback {
  public:
    ~RillP2pPublisherI() override = default;
    void onSendRequest(int32_t /*uid*/, int32_t /*value*/, int32_t kind) override {
        if (kind < 3) requestKeyFrame(kind);
    }
    // 1: screen.
    virtual void setCaptureKind(int32_t kind) = 0;
    // Screen capture starts grabbing; its frames go to the preview ring only.
    virtual void initScreenCapture() = 0;
    // 0, or the audio device's error: the caller then goes on without audio.
    virtual int32_t initAudioCapture() = 0;
    virtual void initAudioEncoder() = 0;
    virtual void initVideoEncoder() = 0;
    // Empties the encoded rings and hands them, with the parameter-set record, to the session
    // manager (setEncodedAudioRing, setEncodedVideoRing, setParameterSetRecord).
    virtual void attachToSessions(RillP2pRtc& sessions) = 0;
    virtual void startAudioEncoder() = 0;
    virtual void startVideoEncoder() = 0;
    // Captured frames start flowing into the encoders.
    virtual void enableAudioOutput() = 0;
    virtual void enableVideoOutput() = 0;
    // Raises a key-frame request of `kind` on the video encoder's top rung.
    virtual void requestKeyFrame(int32_t kind) = 0;
    // A key frame of one rung of the video ladder.
    virtual void requestRungKeyFrame(size_t /*rung*/) { requestKeyFrame(0); }
    // Bit r set: rung r has viewers; the rest need not be encoded.
    virtual void setWatchedRungs(uint32_t /*mask*/) {}
    // Paused sharing: the video encoder gets a still black picture instead of the desktop.
    virtual void setPaused(bool /*paused*/) {}
    // Asks capture and encoder threads to stop, without waiting.
    virtual void stop() = 0;
};
