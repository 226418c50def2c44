// The engine context: the media configuration plus the wiring between engine objects.
#pragma once

#include "engine/rillutil/rill_capture_listener.h"
#include "engine/rillutil/rill_media_config.h"
#include "engine/rillutil/rill_stream_manager.h"

class RillIniImpl;

// Created by the window, owned by it for the whole run; every engine object keeps a borrowed
// pointer. Start-up is, in this order:
//
//   RillContext context;                  // built-in start values
//   context.loadConfig("rill_config.ini");
//   context.applyFixedValues();           // the program's own choices win over the file
//
// Afterwards only sys.rtcLocalPort changes (the P2P handle hands out one port per session).
class RillContext {
  public:
    RillContext();
    RillContext(const RillContext&) = delete;
    RillContext& operator=(const RillContext&) = delete;
    // Closes the engine log file.
    virtual ~RillContext();

    virtual void onInitDone() {}
    virtual void onInitDone(RillIniImpl& /*reader*/) {}

    // Reads "<cwd>/<fileName>": sections audio (then the mono rule), video, sys, enc, rtc.
    void loadConfig(const char* fileName);

    // Overwrites the values the program fixes in code, applies the log threshold and log file
    // from the values read, and draws the random start port. Called once, after loadConfig.
    void applyFixedValues();

    RillMediaConfig config;

    // The wiring between sessions and publisher: the context installs the stream manager's two
    // hooks. Engine objects that call each
    // other (the receive path and the session manager) do it through listeners their owner
    // gives them, never through the context.
    RillStreamManager* streamManager = &streams;
    RillMediaParamsFn mediaParamsCallback = &RillStreamManager::onMediaParams;
    RillSendRequestFn sendRequestCallback = &RillStreamManager::onSendRequest;

    RillStreamManager streams;

    // Set by the host before the engine starts and left until the engine has stopped: told
    // when the screen capture is off for good.
    RillCaptureListener* captureListener = nullptr;

  private:
    void readAudio(const RillIniImpl& ini);
    void readVideo(const RillIniImpl& ini);
    void readSys(const RillIniImpl& ini);
    void readEnc(const RillIniImpl& ini);
    void readRtc(const RillIniImpl& ini);
};

// The program's fixed signalling port (also in the connection URL and the cast requests).
constexpr int kRillSignallingPort = 1988;
