// The engine's single entry object, as the message queue sees it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/p2p/rill_viewer_listener.h"

class RillSysMessagePoster;
struct RillRelayTarget;

// The P2P handle proper (offers, sessions, publishing) lives in engine/p2p and derives from
// this interface; the message thread only needs the three operations below.
class RillP2pHandle {
  public:
    virtual ~RillP2pHandle() = default;
    // Connects to a remote media server; 0 on success, non-zero is reported as a failure.
    virtual int32_t connectUrl(const char* url) = 0;
    // Closes the outgoing session, if any.
    virtual void disconnect() = 0;
    // Starts screen capture; does nothing once capture runs.
    virtual void startCapture() = 0;
    // The queue the handle's objects post their notices to (borrowed; set by the message handle
    // that owns this handle, before its thread starts).
    virtual void setMessagePoster(RillSysMessagePoster* /*poster*/) {}
    // Web pages (origins such as "http://10.0.0.5:49152") that may ask the signalling server for
    // the screen from a browser, beside the configured ones.
    virtual void allowPageOrigins(const std::vector<std::string>& /*origins*/) {}
    // Starts feeding a media server's mountpoint (the top rung and the sound as plain RTP), which
    // starts publishing when no viewer has yet: an id for removeRelayFeed, or -1 when the feed
    // cannot be opened. Any thread.
    virtual int32_t addRelayFeed(const RillRelayTarget& /*target*/) { return -1; }
    virtual void removeRelayFeed(int32_t /*id*/) {}

    // Who watches, for the person at the PC (any thread; see RillP2pRtc): let a held viewer in,
    // end one, pause sharing for everyone, and the links of those watching.
    virtual bool admitViewer(int32_t /*uid*/) { return false; }
    virtual bool endViewer(int32_t /*uid*/, RillViewerEnd /*why*/) { return false; }
    virtual void setSharingPaused(bool /*paused*/) {}
    virtual std::vector<RillViewerLink> viewerLinks() { return {}; }
};
