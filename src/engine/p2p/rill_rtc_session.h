// One peer connection as the session manager sees it: an information block filled before
// `init` and the table of operations the transport implements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/rill_media_frame.h"
#include "engine/p2p/rill_media_packager_i.h"
#include "engine/p2p/rill_stream_callbacks.h"
#include "engine/rtc/rill_session_direction.h"

class RillContext;

// What a session tells its owner. The owner outlives the session: `disconnect` returns only
// when no call of these can come any more.
class RillSessionListener {
  public:
    virtual ~RillSessionListener() = default;
    // A DTLS alert from the peer: alert type text ("warning", "fatal") and description ("CN" is
    // a close notify).
    virtual void onSessionAlert(int32_t uid, const char* type, const char* description) = 0;
    // A frame received from the peer (frame.uid is the session's uid).
    virtual void onReceivedAudio(const RillMediaFrame& frame) = 0;
    virtual void onReceivedVideo(const RillMediaFrame& frame) = 0;
};

enum RillSessionRole : int32_t { RILL_ROLE_OUTGOING = 0, RILL_ROLE_ANSWERER = 1 };

struct RillSessionInfo {
    int32_t localPort = 0;
    int32_t remotePort = 0;  // 0 for incoming sessions: learned from the first datagram
    int32_t uid = 0;
    int32_t role = RILL_ROLE_ANSWERER;
    int32_t direction = RILL_DIR_BOTH;  // replaced from the offer by setRemote

    RillSessionListener* listener = nullptr;

    // Told the media the peer sends and the peer's requests; may be null.
    RillSessionStreams* streams = nullptr;

    char remoteAddress[64] = {};
    char appName[32] = {};      // outgoing only
    char streamName[128] = {};  // outgoing only
};

// The transport of one session. The session manager calls `init` once, then `setRemote` and
// `makeAnswer` (incoming) or `connectServer` (outgoing), from a signalling or message thread;
// the publish operations from its send loop; `isConnected`/`isAlive`/`handshakeExpired` from its
// time-out timer.
// Callbacks of the information block may come from the session's own threads.
class RillRtcSession {
  public:
    virtual ~RillRtcSession() = default;
    // Creates the transport context from the context's configuration and the information block.
    virtual int32_t init() = 0;
    // Writes the complete HTTP reply with the JSON answer into reply (replySize bytes).
    virtual int32_t makeAnswer(char* reply, size_t replySize) = 0;
    // Applies the peer's offer and opens the UDP socket; 0 or an error (5012 for a bad SDP).
    virtual int32_t setRemote(const char* offer, size_t length) = 0;
    // The direction taken from the offer by setRemote (2 before).
    virtual int32_t direction() const = 0;
    virtual void stop() = 0;
    virtual int32_t connectServer() = 0;
    // Closes the transport; afterwards no callback comes from the session.
    virtual void disconnect() = 0;
    // DTLS and SRTP are up.
    virtual bool isConnected() = 0;
    // now < last received datagram + sessionTimeout (microseconds of the engine's monotonic clock).
    virtual bool isAlive(int64_t nowUs) = 0;
    // Not connected, and the handshake deadline that started with the answer has passed.
    virtual bool handshakeExpired(int64_t nowUs) = 0;
    virtual int32_t publishVideo(const RillMediaPackagerI& packager) = 0;
    virtual int32_t publishAudio(const RillMediaPackagerI& packager) = 0;
    virtual int32_t notifyMediaConfig(RillMediaConfigRecord* record) = 0;
    // Kind 0 sends a key-frame request (PLI) to the peer; other kinds do nothing.
    virtual int32_t sendRequest(int32_t kind) = 0;
    // The bandwidth estimate of the link to the peer in bit/s, from its feedback; 0 when the
    // session has none (not set up yet, or a transport without an estimator). Any thread.
    virtual int64_t estimatedBitrateBps() const { return 0; }
    // The most the station could send the peer now (what its best picture needs): its estimate
    // is probed no higher. 0: no limit. Any thread.
    virtual void setWantedBitrate(int64_t bps) { (void)bps; }
    // The next video frame sent is a key frame of another rung: what was lost before it is not
    // resent. Any thread.
    virtual void startVideoAnew() {}
    // A short text for the peer's page, on the data channel once the page opened one; only the
    // latest is sent. Any thread. A session without a data channel drops it.
    virtual void setNotice(const std::string& /*text*/) {}
    // The latest notice reached the peer (true for a session that cannot carry one).
    virtual bool noticeDelivered() const { return true; }
};

// Makes the transport's sessions and the packager whose items they send. Shared by the handle
// and the session manager; called from signalling threads and the send loop.
class RillRtcSessionFactory {
  public:
    virtual ~RillRtcSessionFactory() = default;
    virtual std::unique_ptr<RillRtcSession> createSession(RillContext* context,
                                                          const RillSessionInfo& info) = 0;
    virtual std::unique_ptr<RillMediaPackagerI> createPackager() = 0;
};
