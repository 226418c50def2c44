// The engine context: the media configuration and the host's capture listener. Engine objects
// that call each other do it through listeners their owner gives them, never through the context.
#pragma once

#include "engine/core/rill_capture_listener.h"
#include "engine/core/rill_media_config.h"

class RillIniImpl;

// Created by the station, owned by it for the whole run; every engine object keeps a borrowed
// pointer. Start-up is, in this order:
//
//   RillContext context;                  // built-in start values
//   context.loadConfig("rill_config.ini");
//   context.applyFixedValues();           // the program's own choices win over the file
//
// Afterwards only sys.rtcLocalPort changes (the P2P handle hands out one port per session).
class RillContext {
  public:
    // The local UDP ports sessions are given: one after another from a random start, and back
    // to the first after the last, never a privileged port nor one beyond 65535.
    static constexpr int32_t kSessionPortFirst = 10000;
    static constexpr int32_t kSessionPortLast = 65535;

    RillContext();
    RillContext(const RillContext&) = delete;
    RillContext& operator=(const RillContext&) = delete;
    // Closes the engine log file.
    virtual ~RillContext();

    virtual void onInitDone() {}
    virtual void onInitDone(RillIniImpl& /*reader*/) {}

    // Reads "<cwd>/<fileName>": sections audio (then the mono rule), video, sys, enc, rtc, ladder.
    void loadConfig(const char* fileName);

    // Overwrites the values the program fixes in code, applies the log threshold and log file
    // from the values read, and draws the random start port. Called once, after loadConfig.
    void applyFixedValues();
    // The port for the next session (sys.rtcLocalPort), moving the counter on; a counter outside
    // the range starts it again at its first port. Its caller serialises the calls.
    int32_t takeSessionPort();

    RillMediaConfig config;

    // Set by the host before the engine starts and left until the engine has stopped: told
    // when the screen capture is off for good.
    RillCaptureListener* captureListener = nullptr;

  private:
    void readAudio(const RillIniImpl& ini);
    void readVideo(const RillIniImpl& ini);
    void readSys(const RillIniImpl& ini);
    void readEnc(const RillIniImpl& ini);
    void readRtc(const RillIniImpl& ini);
    void readLadder(const RillIniImpl& ini);
};
