// The audio encoder thread: 20 ms PCM frames from the captured-audio ring → encoder →
// encoded-audio ring.
#pragma once

#include <memory>
#include <vector>

#include "base/rill_thread.h"
#include "base/rill_wakeup.h"
#include "engine/core/rill_audio_buffer.h"
#include "engine/core/rill_coded_buffers.h"
#include "engine/media/rill_audio_encoder.h"

class RillAudioEncoderHandle : public RillThread, public RillEncoderCallback {
  public:
    explicit RillAudioEncoderHandle(const RillAudioConfig* audio);
    ~RillAudioEncoderHandle() override;

    // Set before start. While the ring is empty the thread sleeps on its doorbell.
    void setInputBuffer(RillAudioBuffer* ring) { input_ = ring; }
    void setOutputBuffer(RillAudioEncoderBuffer* ring) { output_ = ring; }
    // Creates and initialises the encoder once; 0 on success.
    int initEncoder();

    void stop() override;
    void run() override;
    void onEncodedFrame(RillMediaFrame* frame) override;

  private:
    RillAudioConfig audio_;
    int32_t uid_ = 0;
    std::unique_ptr<RillAudioEncoder> encoder_;
    RillAudioBuffer* input_ = nullptr;
    // Slept on while there is no input ring or encoder; stop rings it and the ring's doorbell.
    std::shared_ptr<RillWakeup> idle_ = std::make_shared<RillWakeup>();
    RillAudioEncoderBuffer* output_ = nullptr;
    std::vector<uint8_t> work_ = std::vector<uint8_t>(8192);
};
