// The hooks between sessions and publisher that the engine context carries, and the records
// and listeners that pass between them.
#pragma once

#include <cstdint>

class RillStreamManager;

// What a session learned from the peer's offer about the media the peer sends.
struct RillRemoteAudioParams {
    int32_t codec = 0;  // 3 Opus
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

struct RillRemoteVideoParams {
    int32_t codec = 0;  // 0 H.264, 1 H.265
    int32_t clock = 0;  // RTP clock rate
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

// Called by a session with the remote audio and video parameters it learned; either may be null.
typedef void (*RillMediaParamsFn)(RillStreamManager* manager, int32_t uid, const RillRemoteAudioParams* audio,
                                  const RillRemoteVideoParams* video);
// Called by a session to pass a viewer's request (kind 0: key frame) to the publisher.
typedef void (*RillSendRequestFn)(RillStreamManager* manager, int32_t uid, int32_t value, int32_t kind);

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

// Listener of the stream manager's uid lists and of remote media parameters; none in this program.
class RillStreamListener {
  public:
    virtual ~RillStreamListener() = default;
    virtual void onUsersChanged() {}
    virtual void onMediaParams(int32_t /*uid*/, const RillRemoteAudioParams* /*audio*/,
                               const RillRemoteVideoParams* /*video*/) {}
};
