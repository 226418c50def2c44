/*
 * Station joins the streaming engine, the receiver service, the relays and the viewer gate, and
 * listens to all of them. Their reports pass through to one listener_, and viewer offers pass
 * through the gate first. start reads the station settings once, then builds the engine, the
 * update check, the relays and the service in that order, each only when the options ask for it.
 * stop undoes them: relays first, then the service and the renderer clean-up, then the engine.
 * Commands from the window reach the engine through its handle and do nothing without one.
 */
#include "station/station.h"

#include <vector>

#include "base/console_print.h"
#include "base/rill_comma_list.h"
#include "engine/p2p/rill_media_parts.h"
#include "engine/p2p/rill_p2p_factory.h"
#include "engine/p2p/rill_p2p_message_handle.h"
#include "renderer/media_renderer.h"
#include "station/station_settings.h"
#include "station/viewer_texts.h"
#include "web/relay_page.h"

Station::Station(StationOptions options) : options_(std::move(options)) {}

Station::~Station() {
    stop();
}

// Returns 0, or -1 when the engine failed to start; a second call returns 0 and does nothing. The
// service still starts when the engine failed.
int Station::start() {
    if (started_) return 0;
    started_ = true;

    // Who may watch comes from lumacast.ini too, and must be known before the first offer.
    std::vector<std::string> problems;
    // Problems with the file or the viewer lists are collected and printed as console lines; they
    // do not stop the start.
    const StationSettings settings = loadStationSettings(kStationSettingsFile, &problems);
    gate_ = std::make_unique<ViewerGate>(settings.approveViewers,
                                         rill_split_commas(settings.trustedViewers.c_str()),
                                         options_.canAskViewers, &problems);
    for (const std::string& problem : problems) consolePrint("%s", problem.c_str());

    // The engine first: the service hands it the origins of the pages it publishes.
    int result = 0;
    if (options_.engine) {
        context_.loadConfig("rill_config.ini");
        context_.applyFixedValues();
        // The station itself receives the engine's capture, viewer and handled-message reports.
        context_.captureListener = static_cast<RillCaptureListener*>(this);
        // Read before the engine runs: offers move the session port on from the first answer.
        signallingPort_ = context_.config.sys.httpPort;
        firstSessionPort_ = context_.config.sys.rtcLocalPort;
        RillP2pParts parts = rill_station_parts();
        parts.viewers = static_cast<RillViewerListener*>(this);
        RillP2pFactory factory(std::move(parts));
        engine_ = factory.createMessageHandle(options_.withAudio, &context_, nullptr,
                                              static_cast<RillSysMessageHandleI*>(this));
        // Any non-zero return from the engine's start becomes -1.
        result = engine_->start() == 0 ? 0 : -1;
    }

    if (options_.receiverService) {
        applyStationSettings(settings);
        page_.setSites(settings.webConnectionHost, settings.logoUrl);
        ReceiverServiceSettings service;
        service.appId = settings.appId;
        service.exportAddress = settings.exportAddress;
        // With no update host configured no update check runs.
        if (!settings.updateHost.empty()) {
            UpdateAgentConfig config = defaultUpdateAgentConfig(settings.updateHost, settings.updateKey);
            config.ask = options_.updateUser.ask;
            config.quit = options_.updateUser.quit;
            // The config is copied into the function, and the update thread starts only when the
            // service calls it, once per run after a successful start.
            service.updateCheck = [config] { startUpdateThread(config); };
        }
        // Relays need the engine's handle, so they start only with the engine, and before the
        // service.
        if (options_.engine) startRelays(settings.relayJanus, settings.relaySecret);
        service_ = std::make_unique<ReceiverService>(std::move(service), page_,
                                                     static_cast<ServiceReportListener*>(this));
        // The watcher starts before the service and, in stop, is stopped before it.
        watcher_.start();
        service_->start();
    }
    return result;
}

void Station::stop() {
    // The mountpoints go first, while the engine still feeds them.
    if (relays_) relays_->stop();
    if (service_) {
        // No report may come once stop returns; the clean-up needs to know how far the start got.
        watcher_.stop();
        service_->stop();
        const std::string pagePath = page_.webrtcPagePath();
        // serviceStarted tells the clean-up whether the renderer was configured; an empty page
        // path is passed as null.
        KAVOMediaRenderExitCleanup(pagePath.empty() ? nullptr : pagePath.c_str(), service_->serviceStarted());
        service_.reset();
    }
    relays_.reset();
    engine_.reset();
}

void Station::startRelays(const std::string& setting, const std::string& adminKey) {
    std::vector<std::string> urls = relayUrls(setting);
    // With no URL, no engine or no handle, no relays start and relayViewUrl stays empty.
    if (urls.empty() || !engine_ || engine_->handle() == nullptr) return;
    std::string problem;
    if (!installRelayScripts("web", &problem)) consolePrint("relay page: %s", problem.c_str());
    // One mountpoint id, pin and secret for this run on every server: the page's URL holds them.
    janus::Mountpoint mountpoint;
    // The id lies in 1 .. 2^31 - 1; pin and secret are 24 characters each from [0-9a-zA-Z].
    mountpoint.id = relayRandomId();
    mountpoint.description = "Lumacast";
    mountpoint.pin = relayRandomText(24);
    mountpoint.secret = relayRandomText(24);
    mountpoint.adminKey = adminKey;
    mountpoint.audio = options_.withAudio;
    // The relay page is built for the first URL of the setting.
    firstRelayUrl_ = urls.front();
    RillP2pHandle* handle = engine_->handle();
    RelayEngine engine;
    // The functions hold the bare handle. stop stops the relays, whose stop removes their feeds,
    // before resetting the engine, so the handle outlives every call.
    engine.addFeed = [handle](const RillRelayTarget& target) { return handle->addRelayFeed(target); };
    engine.removeFeed = [handle](int32_t id) { handle->removeRelayFeed(id); };
    relays_ = std::make_unique<RelayPublisher>(std::move(urls), std::move(mountpoint), std::move(engine),
                                               static_cast<RelayListener*>(this));
    relays_->start();
}

// Empty when no relays were started.
std::string Station::relayViewUrl() const {
    if (!relays_) return std::string();
    return formatRelayViewUrl(page_.webConnectionHost(), firstRelayUrl_, relays_->mountpoint().id,
                              relays_->mountpoint().pin);
}

void Station::onRelayStatus(const std::string& url, bool up, const std::string& text) {
    if (listener_ != nullptr) listener_->onRelayStatus(url, up, text);
}

void Station::postEngineMessage(int32_t type, std::string text) {
    if (engine_) engine_->postMessage(nullptr, type, 0, 0, std::move(text));
}

void Station::onStartServiceSuccess(int /*errcode*/) {
    if (listener_ != nullptr) listener_->onServiceReport(kServiceUp);
}

void Station::onStartServiceFailure(int errcode) {
    if (listener_ != nullptr) listener_->onServiceReport(errcode);
}

void Station::onServiceWaiting() {
    if (listener_ != nullptr) listener_->onServiceWaiting();
}

// The origins reach the engine only when it has a handle; otherwise they are dropped.
void Station::onPageOrigins(const std::vector<std::string>& origins) {
    if (engine_ && engine_->handle() != nullptr) engine_->handle()->allowPageOrigins(origins);
}

void Station::onNetworkChanged() {
    if (service_) service_->onNetworkChanged();
}

void Station::onMessageHandled(const RillSysMessageRecord& message, int32_t result) {
    if (listener_ != nullptr) listener_->onEngineMessage(message, result);
}

RillP2pHandle* Station::engineHandle() const {
    return engine_ ? engine_->handle() : nullptr;
}

void Station::endViewer(int32_t uid) {
    if (RillP2pHandle* handle = engineHandle()) handle->endViewer(uid, RillViewerEnd::ByHost);
}

// Without a handle nothing happens. Allow with always makes the gate admit the address for good
// before the viewer is admitted. Refuse and NoAnswer print a console line and end the viewer with
// different reasons.
void Station::answerViewer(int32_t uid, const std::string& address, ViewerAnswer answer, bool always) {
    RillP2pHandle* handle = engineHandle();
    if (handle == nullptr) return;
    switch (answer) {
        case ViewerAnswer::Allow:
            if (always && gate_) gate_->allowForGood(address);
            handle->admitViewer(uid);
            break;
        case ViewerAnswer::Refuse:
            consolePrint("%s", viewerRefusedLine(address, "refused by the host").c_str());
            handle->endViewer(uid, RillViewerEnd::Refused);
            break;
        case ViewerAnswer::NoAnswer:
            consolePrint("%s", viewerRefusedLine(address, "no answer").c_str());
            handle->endViewer(uid, RillViewerEnd::TimedOut);
            break;
    }
}

// paused_ is kept even when there is no engine to tell.
void Station::setSharingPaused(bool paused) {
    paused_ = paused;
    consolePrint("sharing %s", paused ? "paused" : "resumed");
    if (RillP2pHandle* handle = engineHandle()) handle->setSharingPaused(paused);
}

std::vector<RillViewerLink> Station::viewerLinks() {
    RillP2pHandle* handle = engineHandle();
    return handle != nullptr ? handle->viewerLinks() : std::vector<RillViewerLink>();
}

// Without a gate every offer is admitted. Only a refusal is printed and reported; every entry goes
// back to the engine unchanged.
RillViewerEntry Station::onViewerOffer(const char* address, const char* /*userAgent*/) {
    const RillViewerEntry entry = gate_ ? gate_->decide(address) : RillViewerEntry::Admit;
    if (entry == RillViewerEntry::Refuse) {
        consolePrint("%s", viewerRefusedLine(address, "not trusted").c_str());
        if (listener_ != nullptr) listener_->onViewerRefused(address, "not trusted");
    }
    return entry;
}

void Station::onViewerJoined(const RillViewer& viewer, size_t watching) {
    consolePrint("%s", viewerJoinedLine(viewer.address, watching).c_str());
    if (listener_ != nullptr) listener_->onViewerJoined(viewer, watching);
}

void Station::onViewerWaiting(const RillViewer& viewer) {
    consolePrint("viewer %s waits to be let in", viewer.address.c_str());
    if (listener_ != nullptr) listener_->onViewerWaiting(viewer);
}

void Station::onViewerLeft(const RillViewer& viewer, size_t watching) {
    // A viewer that only waited never watched: no "left" line.
    if (viewer.admitted) consolePrint("%s", viewerLeftLine(viewer.address, watching).c_str());
    if (listener_ != nullptr) listener_->onViewerLeft(viewer, watching);
}

void Station::onScreenCaptureOff(RillCaptureOff kind, const std::string& reason) {
    if (listener_ != nullptr) listener_->onScreenCaptureOff(kind, reason);
}
