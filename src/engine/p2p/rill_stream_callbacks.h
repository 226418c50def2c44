// What passes between sessions, the stream bookkeeping and the publisher: the records and the
// listener interfaces.
#pragma once

#include <cstdint>

#include "engine/core/rill_codec.h"

// What a session learned from the peer's offer about the media the peer sends.
struct RillRemoteAudioParams {
    int32_t codec = 0;  // a RillAudioCodec
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

struct RillRemoteVideoParams {
    int32_t codec = RILL_VIDEO_H264;  // a RillVideoCodec
    int32_t clock = 0;                // RTP clock rate
};

// A configuration record passed to every connected session; the session manager writes the
// session's uid into it before each hand-over.
struct RillMediaConfigRecord {
    int32_t uid = 0;
    int32_t type = 0;
    int32_t value = 0;
    const uint8_t* data = nullptr;
    int32_t length = 0;
};

// What a session tells the stream bookkeeping (the stream manager), from the session's threads.
class RillSessionStreams {
  public:
    virtual ~RillSessionStreams() = default;
    // The remote audio and video parameters the session learned; either may be null.
    virtual void onMediaParams(int32_t uid, const RillRemoteAudioParams* audio,
                               const RillRemoteVideoParams* video) = 0;
    // A viewer's request (kind 0: key frame), for the publisher.
    virtual void onSendRequest(int32_t uid, int32_t value, int32_t kind) = 0;
};

// Receiver of viewers' requests (the publisher): kinds 0 to 2 ask for a key frame.
class RillSendRequestCallback {
  public:
    virtual ~RillSendRequestCallback() = default;
    virtual void onSendRequest(int32_t uid, int32_t value, int32_t kind) = 0;
};

// Receiver of configuration records (the session manager is one; it does nothing).
class RillMediaConfigCallback {
  public:
    virtual ~RillMediaConfigCallback() = default;
    virtual void onMediaConfig(RillMediaConfigRecord* /*record*/) {}
};
