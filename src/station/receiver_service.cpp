#include "station/receiver_service.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "base/console_print.h"
#include "base/rill_log.h"
#include "engine/rtc/rill_local_address.h"
#include "engine/signal/origin_policy.h"
#include "net/cloud_client.h"
#include "net/export_address.h"
#include "net/net_settings.h"
#include "renderer/media_renderer.h"
#include "renderer/render_action_handle.h"
#include "web/live_view_page.h"
#include "web/make_qrcode.h"

ReceiverService::ReceiverService(ReceiverServiceSettings settings, LiveViewPage& page,
                                 ServiceReportListener* listener)
    : settings_(std::move(settings)), page_(page), listener_(listener) {}

ReceiverService::~ReceiverService() {
    join();
}

// The export address: the configured one, else the address of the route towards the cloud (or,
// in LAN mode, towards a public address). A LAN without a route to the outside still has the
// first interface's address.
std::string ReceiverService::findExportAddress() const {
    if (!settings_.exportAddress.empty()) return settings_.exportAddress;
    if (const char* routed = getExportIP(nullptr)) return routed;
    if (netSettings().lanMode()) {
        const std::vector<std::string> addresses = rill_interface_ipv4_addresses();
        if (!addresses.empty()) return addresses.front();
    }
    return {};
}

std::string ReceiverService::keptReceiverName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keptName_;
}

int ReceiverService::KAVOStartService(const char* appId, const char* name) {
    consolePrint("KAVOStartService.");
    if (appId == nullptr || name == nullptr) return kServiceBadArguments;

    const std::string address = findExportAddress();
    if (!address.empty()) {
        setExportIP(address.c_str());
        consolePrint("Get Export IP address strLocalIp=%s!\n", address.c_str());
    } else {
        setExportIP("");
    }

    const NetSettings settings = netSettings();
    if (!settings.lanMode()) {
        int auth = getServerAuth(settings.cloudApiHost.c_str(), settings.cloudApiPort);
        if (auth == -1) auth = getServerAuth(settings.cloudApiHost.c_str(), settings.cloudApiPort);
        if (auth == -1) return kServiceLoginRefused;
        if (auth == -3) return kServiceCloudUnreachable;
    }
    started_ = true;

    KAVOMediaRenderSetAppID(KAVORenderActionHandle, appId);
    // The locale is UTF-8: the name is its own UTF-8 form.
    char utf8Name[kKeptNameSize] = {};
    std::snprintf(utf8Name, sizeof utf8Name, "%s", localTextToUtf8(name).c_str());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::snprintf(keptName_, sizeof keptName_, "%s", name);
    }
    KAVOMediaRenderSetName(utf8Name);

    char exportAddress[kExportAddressSize] = {};
    copyExportIP(exportAddress, sizeof exportAddress);
    const int result = KAVOMediaRenderStart(exportAddress, 0, nullptr, nullptr);
    consolePrint("KAVOMediaRenderStart return ret=%d.\n", result);
    if (result == -2) return kServiceRendererNoInterface;
    if (result == -3) return kServiceRendererWebServer;
    if (result != 0) return kServiceRendererFailed;
    consolePrint("unLocalPort=%d.\n", KAVOMediaRenderGetPort());
    // The live-view page is served by the renderer and its player may come from the web
    // connection host: pages of these origins may ask the signalling server for the screen.
    rill::addAllowedOrigin("http://" + std::string(exportAddress) + ":" +
                           std::to_string(KAVOMediaRenderWebServerPort()));
    rill::addAllowedOrigin("http://" + page_.webConnectionHost());

    char token[kTokenBufferSize] = {};
    KAVOMediaRenderGetToken(token, sizeof token);
    char connectionUrl[kConnectionUrlSize] = {};
    page_.formatConnectionUrl(connectionUrl, sizeof connectionUrl, exportAddress,
                              KAVOMediaRenderWebServerPort(), token, keptReceiverName().c_str(), appId);
    if (makeQRcode(connectionUrl) != 0) return kServiceQrFailed;

    if (settings_.updateCheck) settings_.updateCheck();
    return kServiceUp;
}

void ReceiverService::run() {
    const int status = KAVOStartService(settings_.appId.c_str(), kReceiverName);
    rill_log_text(RILL_LOG_TRACE, "KAVOStartService ret = %d.\n", status);
    if (listener_ == nullptr) return;
    if (status != kServiceUp) {
        listener_->onStartServiceFailure(status);
    } else {
        listener_->onStartServiceSuccess(0);
    }
}

void ReceiverService::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void ReceiverService::join() {
    if (thread_.joinable()) thread_.join();
}
