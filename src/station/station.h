// The station: the settings, the streaming engine, the receiver service (renderer, live-view page,
// QR codes) and the update check, started and stopped as one. The window, the headless run and
// the engine host each own one and hear it through a listener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/rill_capture_listener.h"
#include "engine/core/rill_context.h"
#include "engine/p2p/rill_sys_message.h"
#include "engine/p2p/rill_viewer_listener.h"
#include "net/network_watcher.h"
#include "station/receiver_service.h"
#include "station/relay_publisher.h"
#include "station/update_agent.h"
#include "station/viewer_control.h"
#include "station/viewer_gate.h"
#include "web/live_view_page.h"

class RillP2pHandle;
class RillP2pMessageHandle;

// What the station tells its user. Every call comes from one of the station's threads; the
// listener hands it to its own thread.
class StationListener {
  public:
    virtual ~StationListener() = default;
    // The receiver service's report: kServiceUp, or the failure's status code. kServiceUp comes
    // again after the station moved to a new export address.
    virtual void onServiceReport(int /*status*/) {}
    // The network is not usable yet; the service tries again as it changes (once per wait).
    virtual void onServiceWaiting() {}
    // The screen cannot be captured, for good (capture thread); the console has said why.
    virtual void onScreenCaptureOff(RillCaptureOff /*kind*/, const std::string& /*reason*/) {}
    // An engine message was dispatched, with its result (message thread).
    virtual void onEngineMessage(const RillSysMessageRecord& /*message*/, int32_t /*result*/) {}
    // A Janus relay is fed, or is not and why (a relay thread); the console has said it.
    virtual void onRelayStatus(const std::string& /*url*/, bool /*up*/, const std::string& /*text*/) {}
    // Who watches (engine threads): a viewer watches now, waits for the person's answer, is gone
    // (one that watched or waited), or its offer was refused (why: "not trusted").
    virtual void onViewerJoined(const RillViewer& /*viewer*/, size_t /*watching*/) {}
    virtual void onViewerWaiting(const RillViewer& /*viewer*/) {}
    virtual void onViewerLeft(const RillViewer& /*viewer*/, size_t /*watching*/) {}
    virtual void onViewerRefused(const std::string& /*address*/, const std::string& /*why*/) {}
};

// Who answers the update question and how the program ends after the answer Yes.
struct UpdateUser {
    std::function<bool(const UpdateQuestion&)> ask;  // empty: the answer is No
    std::function<void(int exitCode)> quit;
};

struct StationOptions {
    bool engine = true;           // the streaming engine (signalling server, capture, sessions)
    bool receiverService = true;  // the receiver service and, through it, the update check
    bool withAudio = true;        // the engine shares the sound too
    // Someone can answer whether a new viewer may watch (a window): with approveViewers on, an
    // untrusted viewer then waits for the answer; otherwise it is refused.
    bool canAskViewers = false;
    UpdateUser updateUser;
};

class Station : public ViewerControl,
                private RillViewerListener,
                private ServiceReportListener,
                private RelayListener,
                private RillSysMessageHandleI,
                private RillCaptureListener,
                private NetworkWatcher::Listener {
  public:
    explicit Station(StationOptions options = StationOptions());
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    // Stops what runs.
    ~Station() override;

    // Set before start; outlives the station's run (until stop returns).
    void setListener(StationListener* listener) { listener_ = listener; }

    // With the receiver service: reads lumacast.ini (printing what cannot be used) and starts the
    // service's thread. With the engine: reads rill_config.ini and starts the engine. Once per station. 0, or
    // -1 when the engine's message thread cannot start.
    int start();
    // The receiver service's thread ends, the renderer stops and the live-view page goes (when the
    // service got that far), then the engine stops. Idempotent.
    void stop();

    // The engine's signalling port and the UDP port of its first session (valid after start).
    int signallingPort() const { return signallingPort_; }
    int firstSessionPort() const { return firstSessionPort_; }
    // The live-view page the receiver service and the success texts write.
    LiveViewPage& page() { return page_; }
    // The relay page's URL on the live-view page's host, playing from the first Janus server;
    // empty without relays. Valid once the service is up (it needs the export address).
    std::string relayViewUrl() const;
    // Queues an engine message (e.g. RILL_MSG_CONNECT_URL with the URL); dropped without an engine.
    void postEngineMessage(int32_t type, std::string text = std::string());

    // ViewerControl: any thread but the engine's own (not from inside a listener call).
    void endViewer(int32_t uid) override;
    void answerViewer(int32_t uid, const std::string& address, ViewerAnswer answer, bool always) override;
    void setSharingPaused(bool paused) override;
    std::vector<RillViewerLink> viewerLinks() override;
    bool sharingPaused() const { return paused_; }
    // The gate of this run (valid after start).
    const ViewerGate* viewerGate() const { return gate_.get(); }

  private:
    void onStartServiceSuccess(int errcode) override;
    void onStartServiceFailure(int errcode) override;
    void onMessageHandled(const RillSysMessageRecord& message, int32_t result) override;
    void onScreenCaptureOff(RillCaptureOff kind, const std::string& reason) override;
    void onServiceWaiting() override;
    void onPageOrigins(const std::vector<std::string>& origins) override;
    void onNetworkChanged() override;
    void onRelayStatus(const std::string& url, bool up, const std::string& text) override;
    // With relayJanus set: the relay page's scripts in ./web, and the relays' threads.
    void startRelays(const std::string& setting, const std::string& adminKey);
    // RillViewerListener (engine threads)
    RillViewerEntry onViewerOffer(const char* address, const char* userAgent) override;
    void onViewerJoined(const RillViewer& viewer, size_t watching) override;
    void onViewerWaiting(const RillViewer& viewer) override;
    void onViewerLeft(const RillViewer& viewer, size_t watching) override;
    RillP2pHandle* engineHandle() const;

    // Passed by argument
    StationOptions options_;
    StationListener* listener_ = nullptr;
    // Allocated by this
    RillContext context_;
    LiveViewPage page_;
    std::unique_ptr<ReceiverService> service_;
    // Tells the service when links, addresses and routes change; stopped before the service goes.
    NetworkWatcher watcher_{this};
    // Declared last: its threads use the context and this object's listener interfaces.
    std::unique_ptr<RillP2pMessageHandle> engine_;
    // Stopped before the engine goes: its threads hand the engine feeds.
    std::unique_ptr<RelayPublisher> relays_;
    std::string firstRelayUrl_;
    std::unique_ptr<ViewerGate> gate_;  // made before the engine, which asks it
    bool paused_ = false;
    bool started_ = false;
    int signallingPort_ = 0;
    int firstSessionPort_ = 0;
};
