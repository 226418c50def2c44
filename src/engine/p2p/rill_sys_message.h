// Engine messages and the two host notification interfaces.
#pragma once

#include <cstdint>
#include <string>

// Message type codes understood by the P2P message handle.
enum RillSysMessageType : int32_t {
    RILL_MSG_START_CAPTURE = 1,      // start screen capture
    RILL_MSG_CONNECT_URL = 4,        // connect to a remote media server; text is the URL
    RILL_MSG_DISCONNECT = 5,         // close the outgoing session
    RILL_MSG_RECV_PEER_ADDED = 6,    // a session whose peer sends media was added (notice)
    RILL_MSG_RECV_PEER_REMOVED = 7,  // the last such session was removed (notice)
};

class RillSysMessageI;

// One queued message. Owned by the queue from posting until the message thread frees it after
// dispatch.
struct RillSysMessageRecord {
    int32_t uid = 0;  // session or user id; 0 for the engine's own notices
    int32_t type = 0;
    int32_t status = 0;                  // always 0 when queued; not read by the dispatcher
    RillSysMessageI* replyTo = nullptr;  // told the dispatch result, when set
    std::string text;                    // type-specific argument (type 4: the URL)
};

// Reply target of one message: told whether its dispatch succeeded.
class RillSysMessageI {
  public:
    virtual ~RillSysMessageI() = default;
    virtual void onSuccess() = 0;
    virtual void onFailure(int32_t code) = 0;
};

// Where engine objects post their messages (the message handle); posting never blocks on the
// dispatch.
class RillSysMessagePoster {
  public:
    virtual ~RillSysMessagePoster() = default;
    virtual void postMessage(RillSysMessageI* replyTo, int32_t type, int32_t uid, int32_t status,
                             std::string text = std::string()) = 0;
};

// The host's view of the queue: every dispatched message is reported once, with its result,
// on the message thread.
class RillSysMessageHandleI {
  public:
    virtual ~RillSysMessageHandleI() = default;
    virtual void onMessageHandled(const RillSysMessageRecord& message, int32_t result) = 0;
};
