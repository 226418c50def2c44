// Who watches: what the engine tells its owner about each viewer (an incoming session) and what
// the owner may do with one. A viewer is reported once its handshake is done; until the owner
// lets it in (when it asked to be asked), it gets no picture, no sound, and what it sends is not
// decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RillViewer {
    int32_t uid = 0;
    std::string address;    // dotted IPv4 address of its offer
    std::string userAgent;  // the offer request's User-Agent; empty without one
    int64_t sinceMs = 0;    // when its offer was answered (milliseconds since the epoch)
    bool admitted = true;   // false while it waits for the owner's answer
};

// What a viewer is shown when it is ended.
enum class RillViewerEnd { ByHost, Refused, TimedOut };

// What becomes of an offer.
enum class RillViewerEntry {
    Admit,   // answered; media flows once the handshake is done
    Ask,     // answered; media waits for admitViewer (or the viewer is ended)
    Refuse,  // not answered: the peer gets 403
};

// Calls come from the engine's threads; none may call back into the engine's viewer operations
// from inside a call (hand the work to another thread).
class RillViewerListener {
  public:
    virtual ~RillViewerListener() = default;
    // On a signalling thread, before the offer is answered.
    virtual RillViewerEntry onViewerOffer(const char* /*address*/, const char* /*userAgent*/) {
        return RillViewerEntry::Admit;
    }
    // Its handshake is done and it watches; watching counts the viewers that do.
    virtual void onViewerJoined(const RillViewer& /*viewer*/, size_t /*watching*/) {}
    // Its handshake is done and it waits to be let in (it was an Ask).
    virtual void onViewerWaiting(const RillViewer& /*viewer*/) {}
    // A viewer reported joined or waiting is gone (closed, silent, or ended).
    virtual void onViewerLeft(const RillViewer& /*viewer*/, size_t /*watching*/) {}
};

// One watching viewer's link, for the owner's list.
struct RillViewerLink {
    int32_t uid = 0;
    size_t rung = 0;         // of the video ladder, 0 the best
    int64_t bitrateBps = 0;  // the estimate of its link; 0 unknown
};
