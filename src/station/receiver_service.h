// The receiver service: once per run it finds the export address, logs in to the cloud API (not
// in LAN mode), starts the DLNA renderer under the receiver's name, writes the connection URL's
// QR code "./web/qrcode.png" and starts the update check. It runs on a thread of its own and
// reports one status code. The station owns it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/signalling_port.h"
#include "web/live_view_page.h"

// Status codes of KAVOStartService.
constexpr int kServiceUp = 0;
constexpr int kServiceBadArguments = 100;
constexpr int kServiceLoginRefused = 101;
constexpr int kServiceCloudUnreachable = 103;
constexpr int kServiceRendererNoInterface = 104;
constexpr int kServiceRendererWebServer = 105;
constexpr int kServiceRendererFailed = 106;
constexpr int kServiceQrFailed = 107;

constexpr const char* kReceiverName = "Lumacast";
constexpr int kKeptNameSize = 128;
constexpr int kTokenBufferSize = 40;

// Where the service thread reports: the station. Called on the service thread; the listener
// hands the result to its own thread.
class ServiceReportListener {
  public:
    virtual ~ServiceReportListener() = default;
    virtual void onStartServiceSuccess(int errcode) = 0;
    virtual void onStartServiceFailure(int errcode) = 0;
    // The start met a network that is not usable yet (no address, or one the renderer cannot
    // use yet); it tries again as the network changes. Told once per wait.
    virtual void onServiceWaiting() {}
    // The origins of the pages the service publishes (the live-view page on the renderer's web
    // server, the player's web connection host): the signalling server answers their requests.
    virtual void onPageOrigins(const std::vector<std::string>& /*origins*/) {}
};

// Whether a status code comes from the network's state at that moment (no address yet, an
// address still tentative) and passes as the network comes up.
bool serviceFailurePasses(int status);

struct ReceiverServiceSettings {
    std::string appId;          // passed by the service thread (a build setting)
    std::string exportAddress;  // used instead of the routed one (empty: find it)
    // Run by the start after the QR code, not waited for. Empty: no update check runs.
    std::function<void()> updateCheck;
};

class ReceiverService {
  public:
    // page and listener (may be null: the report is dropped) outlive this object.
    ReceiverService(ReceiverServiceSettings settings, LiveViewPage& page, ServiceReportListener* listener);
    ReceiverService(const ReceiverService&) = delete;
    ReceiverService& operator=(const ReceiverService&) = delete;
    // Waits for the service thread.
    ~ReceiverService();

    // Blocking. The status code above.
    int KAVOStartService(const char* appId, const char* name);
    // Runs KAVOStartService with the application ID and "Lumacast" on a thread of its own and
    // reports its result. Without a configured export address, a failure that passes is retried, on every
    // network change and every few seconds, for as long as the service runs; after a start the thread follows
    // the network: when a different export address appears (unless one is configured), the renderer stops and
    // starts again on it, and the result is reported again. One start per object.
    void start();
    // Something in the network changed: look again (any thread).
    void onNetworkChanged();
    // Ends the service thread's waits and waits for it. Idempotent.
    void stop();

    // Set once the cloud login succeeded (or in LAN mode), before the renderer is configured; the
    // exit clean-up stops the renderer only when it is true.
    bool serviceStarted() const { return started_.load(); }
    // The receiver name as the start kept it (unconverted, at most 127 bytes).
    std::string keptReceiverName() const;

  private:
    std::string findExportAddress() const;
    void run();
    // Waits until the network changed, the limit passed (true for both) or stop (false).
    bool waitForChange(std::chrono::milliseconds limit);
    // After a change: waits until no change came for the settle time (false on stop).
    bool settle();
    void report(int status);
    void join();

    // Passed by argument
    const ReceiverServiceSettings settings_;
    LiveViewPage& page_;
    ServiceReportListener* listener_;
    // Allocated by this
    mutable std::mutex mutex_;
    std::atomic<bool> started_{false};
    char keptName_[kKeptNameSize] = {};
    std::condition_variable changed_;
    bool networkChanged_ = false;  // guarded by mutex_
    bool stopping_ = false;        // guarded by mutex_
    std::atomic<bool> updateCheckStarted_{false};
    std::thread thread_;
};
