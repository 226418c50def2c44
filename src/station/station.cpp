#include "station/station.h"

#include <vector>

#include "base/console_print.h"
#include "engine/p2p/rill_media_parts.h"
#include "engine/p2p/rill_p2p_factory.h"
#include "engine/p2p/rill_p2p_message_handle.h"
#include "renderer/media_renderer.h"
#include "station/station_settings.h"
#include "web/relay_page.h"

Station::Station(StationOptions options) : options_(std::move(options)) {}

Station::~Station() {
    stop();
}

int Station::start() {
    if (started_) return 0;
    started_ = true;

    // The engine first: the service hands it the origins of the pages it publishes.
    int result = 0;
    if (options_.engine) {
        context_.loadConfig("rill_config.ini");
        context_.applyFixedValues();
        context_.captureListener = static_cast<RillCaptureListener*>(this);
        // Read before the engine runs: offers move the session port on from the first answer.
        signallingPort_ = context_.config.sys.httpPort;
        firstSessionPort_ = context_.config.sys.rtcLocalPort;
        RillP2pFactory factory(rill_station_parts());
        engine_ = factory.createMessageHandle(options_.withAudio, &context_, nullptr,
                                              static_cast<RillSysMessageHandleI*>(this));
        result = engine_->start() == 0 ? 0 : -1;
    }

    if (options_.receiverService) {
        std::vector<std::string> problems;
        const StationSettings settings = loadStationSettings(kStationSettingsFile, &problems);
        for (const std::string& problem : problems) consolePrint("%s", problem.c_str());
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
            service.updateCheck = [config] { startUpdateThread(config); };
        }
        if (options_.engine) startRelays(settings.relayJanus, settings.relaySecret);
        service_ = std::make_unique<ReceiverService>(std::move(service), page_,
                                                     static_cast<ServiceReportListener*>(this));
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
        KAVOMediaRenderExitCleanup(pagePath.empty() ? nullptr : pagePath.c_str(), service_->serviceStarted());
        service_.reset();
    }
    relays_.reset();
    engine_.reset();
}

void Station::startRelays(const std::string& setting, const std::string& adminKey) {
    std::vector<std::string> urls = relayUrls(setting);
    if (urls.empty() || !engine_ || engine_->handle() == nullptr) return;
    std::string problem;
    if (!installRelayScripts("web", &problem)) consolePrint("relay page: %s", problem.c_str());
    // One mountpoint id, pin and secret for this run on every server: the page's URL holds them.
    janus::MountpointSpec spec;
    spec.id = relayRandomId();
    spec.description = "Lumacast";
    spec.pin = relayRandomText(24);
    spec.secret = relayRandomText(24);
    spec.adminKey = adminKey;
    spec.audio = options_.withAudio;
    firstRelayUrl_ = urls.front();
    RillP2pHandle* handle = engine_->handle();
    RelayEngine engine;
    engine.addFeed = [handle](const RillRelayTarget& target) { return handle->addRelayFeed(target); };
    engine.removeFeed = [handle](int32_t id) { handle->removeRelayFeed(id); };
    relays_ = std::make_unique<RelayPublisher>(std::move(urls), std::move(spec), std::move(engine),
                                               static_cast<RelayListener*>(this));
    relays_->start();
}

std::string Station::relayViewUrl() const {
    if (!relays_) return std::string();
    return formatRelayViewUrl(page_.webConnectionHost(), firstRelayUrl_, relays_->spec().id,
                              relays_->spec().pin);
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

void Station::onPageOrigins(const std::vector<std::string>& origins) {
    if (engine_ && engine_->handle() != nullptr) engine_->handle()->allowPageOrigins(origins);
}

void Station::onNetworkChanged() {
    if (service_) service_->onNetworkChanged();
}

void Station::onMessageHandled(const RillSysMessageRecord& message, int32_t result) {
    if (listener_ != nullptr) listener_->onEngineMessage(message, result);
}

void Station::onScreenCaptureOff(RillCaptureOff kind, const std::string& reason) {
    if (listener_ != nullptr) listener_->onScreenCaptureOff(kind, reason);
}
