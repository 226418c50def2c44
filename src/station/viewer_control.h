// What the person at the PC can do about viewers. The station does it; a window's test stands in
// its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/p2p/rill_viewer_listener.h"

// The person's answer to a viewer that waits to be let in.
enum class ViewerAnswer { Allow, Refuse, NoAnswer };

class ViewerControl {
  public:
    virtual ~ViewerControl() = default;
    // Its page is told that the person ended it.
    virtual void endViewer(int32_t uid) = 0;
    // always (with Allow): the address is let in without asking until the program ends.
    virtual void answerViewer(int32_t uid, const std::string& address, ViewerAnswer answer, bool always) = 0;
    // Every viewer gets a still black picture and no sound until resumed.
    virtual void setSharingPaused(bool paused) = 0;
    virtual std::vector<RillViewerLink> viewerLinks() = 0;
};
