#include "station/receiver_service.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "base/console_print.h"
#include "base/interface_addresses.h"
#include "base/rill_log.h"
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

namespace {

// While the network is not usable the start is tried again this often, beside every change.
constexpr std::chrono::milliseconds kRetryInterval{2000};
// A link that comes up sends a burst of changes; the address is looked at once it is quiet.
constexpr std::chrono::milliseconds kSettleTime{1000};
// Changes can be lost (a full netlink queue, no netlink at all): the address is also looked at
// this often while the station runs.
constexpr std::chrono::milliseconds kFollowInterval{10000};

}  // namespace

bool serviceFailurePasses(int status) {
    return status == kServiceRendererNoInterface || status == kServiceRendererWebServer;
}

ReceiverService::~ReceiverService() {
    stop();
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
    if (listener_ != nullptr)
        listener_->onPageOrigins(
            {"http://" + std::string(exportAddress) + ":" + std::to_string(KAVOMediaRenderWebServerPort()),
             "http://" + page_.webConnectionHost()});

    char token[kTokenBufferSize] = {};
    KAVOMediaRenderGetToken(token, sizeof token);
    char connectionUrl[kConnectionUrlSize] = {};
    page_.formatConnectionUrl(connectionUrl, sizeof connectionUrl, exportAddress,
                              KAVOMediaRenderWebServerPort(), token, keptReceiverName().c_str(), appId);
    if (makeQRcode(connectionUrl) != 0) return kServiceQrFailed;

    // Once per run, not again after a move to another address.
    if (settings_.updateCheck && !updateCheckStarted_.exchange(true)) settings_.updateCheck();
    return kServiceUp;
}

void ReceiverService::report(int status) {
    if (listener_ == nullptr) return;
    if (status != kServiceUp) {
        listener_->onStartServiceFailure(status);
    } else {
        listener_->onStartServiceSuccess(0);
    }
}

bool ReceiverService::waitForChange(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return networkChanged_ || stopping_; });
    networkChanged_ = false;
    return !stopping_;
}

bool ReceiverService::settle() {
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, kSettleTime, [this] { return networkChanged_ || stopping_; }))
            return true;  // quiet
        if (stopping_) return false;
        networkChanged_ = false;
    }
}

void ReceiverService::run() {
    bool waitingSaid = false;
    for (;;) {
        const int status = KAVOStartService(settings_.appId.c_str(), kReceiverName);
        rill_log_text(RILL_LOG_TRACE, "KAVOStartService ret = %d.\n", status);
        // A configured address that no interface owns is the setting's fault: said as written.
        if (settings_.exportAddress.empty() && serviceFailurePasses(status)) {
            if (!waitingSaid && listener_ != nullptr) listener_->onServiceWaiting();
            waitingSaid = true;
            if (!waitForChange(kRetryInterval) || !settle()) return;
            continue;
        }
        report(status);
        if (status != kServiceUp) return;
        waitingSaid = false;

        // Up: follow the export address until it moves to another one.
        char serving[kExportAddressSize] = {};
        copyExportIP(serving, sizeof serving);
        for (;;) {
            if (!waitForChange(kFollowInterval) || !settle()) return;
            // A configured address stays; a link that went away and came back with the same
            // address, or no address for a while, rewrites nothing.
            if (!settings_.exportAddress.empty()) continue;
            const std::string now = findExportAddress();
            if (now.empty() || now == serving) continue;
            consolePrint("the export address moved from %s to %s", serving, now.c_str());
            KAVOMediaRenderExitCleanup(page_.webrtcPagePath().c_str(), true);
            break;
        }
    }
}

void ReceiverService::onNetworkChanged() {
    std::lock_guard<std::mutex> lock(mutex_);
    networkChanged_ = true;
    changed_.notify_all();
}

void ReceiverService::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    join();
}

void ReceiverService::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void ReceiverService::join() {
    if (thread_.joinable()) thread_.join();
}
