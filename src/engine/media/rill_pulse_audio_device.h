// Loopback capture of what the PC plays: the default PulseAudio sink's monitor source, opened
// in the sink's own rate (and its channel count, at most two: the server folds wider layouts),
// converted to 48 kHz stereo 20 ms frames.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "engine/core/rill_context.h"
#include "engine/media/rill_audio_capture.h"
#include "engine/media/rill_audio_capture_data.h"

class RillPulseAudioDevice : public RillAudioCapture {
  public:
    explicit RillPulseAudioDevice(RillContext* context);
    ~RillPulseAudioDevice() override;

    // Asks the sound server for the default sink and its format. kRillNoAudioDevice without a
    // server or sink (logged).
    int init() override;
    void enableOutput() override { output_.store(1); }
    void disableOutput() override { output_.store(0); }
    void setOutputRing(RillAudioBuffer* ring) override { ring_ = ring; }
    void setCaptureOption(int64_t option) override { option_ = option; }
    void setPlaybackRing(RillAudioBuffer* /*ring*/) override {}
    void startLoop() override { start(); }
    void stopLoop() override { stop(); }

    void stop() override { loop_.store(0); }
    void run() override;

    // Format of the monitor source, known after init.
    int sourceRate() const { return rate_; }
    int sourceChannels() const { return channels_; }
    int frameBytes() const { return accumulator_.blockBytes(); }

  private:
    void onCapturedFrame(const uint8_t* bytes, int length);

    // Passed by argument
    RillContext* context_;
    RillAudioBuffer* ring_ = nullptr;
    // Allocated by this
    std::atomic<int32_t> output_{0};
    int64_t option_ = 0;
    bool initialised_ = false;
    std::string source_;
    int rate_ = 0, channels_ = 0;
    RillAudioCaptureData accumulator_;
};
