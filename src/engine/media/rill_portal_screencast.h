// The xdg-desktop-portal ScreenCast exchange (GDBus, on the session bus): CreateSession,
// SelectSources (one monitor, the pointer embedded when offered, the choice persisted),
// Start, OpenPipeWireRemote. Each request's answer comes as a Response signal on a request
// object whose path we know beforehand; the calls wait for it on a private main context of
// the calling thread, so nothing else needs a GLib main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/unique_fd.h"
#include "engine/media/rill_gobject.h"

class RillPortalScreenCast {
  public:
    struct Options {
        std::string restoreToken;  // from an earlier run, empty when none
        bool embedPointer = true;
        // Longest wait for the portal's own steps (CreateSession, SelectSources); the person's
        // answer to Start is waited for as long as keepWaiting says.
        int stepTimeoutMs = 30000;
    };
    enum class Outcome { Started, Cancelled, Failed };
    struct Result {
        Outcome outcome = Outcome::Failed;
        std::string message;        // why, when not started
        UniqueFd pipewireFd;        // the PipeWire remote to connect to
        uint32_t node = 0;          // the stream's PipeWire node
        int width = 0, height = 0;  // the source size the portal reported (0 when it did not)
        std::string restoreToken;   // to pass next time (empty when the portal gave none)
        bool pointerEmbedded = false;
    };

    RillPortalScreenCast();
    ~RillPortalScreenCast();  // closes the session, which ends the cast
    RillPortalScreenCast(const RillPortalScreenCast&) = delete;
    RillPortalScreenCast& operator=(const RillPortalScreenCast&) = delete;

    // Runs the whole exchange; call once, on the thread that later destroys this object.
    Result start(const Options& options, const std::function<bool()>& keepWaiting);

  private:
    struct Response;
    // Calls METHOD of the ScreenCast interface and waits for its Response signal, at most
    // timeoutMs (0: as long as keepWaiting says).
    bool request(const char* method, GVariant* parameters, const char* token, int timeoutMs,
                 const std::function<bool()>& keepWaiting, Response* response, std::string* error);
    std::string newToken();

    RillMainContext context_;
    RillGObject<GDBusConnection> bus_;
    std::string sessionHandle_;
    std::string senderPath_;  // the unique name as request paths spell it
    unsigned tokenCounter_ = 0;
};
