// The receiver service: once per run it finds the export address, logs in to the cloud API (not
// in LAN mode), starts the DLNA renderer under the receiver's name, writes the connection URL's
// QR code "./web/qrcode.png" and starts the update check. It runs on a thread of its own and
// reports one status code.
#pragma once

#include <functional>
#include <string>

#include "base/signalling_port.h"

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

// Where the service thread reports: the main window, or the headless station. Called on the
// service thread; the listener hands the result to its own thread.
class ServiceReportListener {
  public:
    virtual ~ServiceReportListener() = default;
    virtual void onStartServiceSuccess(int errcode) = 0;
    virtual void onStartServiceFailure(int errcode) = 0;
};

// The process-wide report target (null: the report is dropped, as when the window has gone).
void setServiceReportListener(ServiceReportListener* listener);

// Blocking. The status code above.
int KAVOStartService(const char* appId, const char* name);
// The thread body: KAVOStartService with the application ID and "Lumacast", then one report.
int serviceStartThread();
// Starts serviceStartThread on a thread of its own, not joined.
void startReceiverServiceThread();

// The application ID passed by serviceStartThread (a build setting).
void setServiceApplicationId(const std::string& appId);
// The export address to use instead of the routed one (empty: find it).
void setServiceExportAddress(const std::string& address);
// Set once the cloud login succeeded (or in LAN mode), before the renderer is configured; the
// exit clean-up stops the renderer only when it is true.
bool serviceStarted();
// The receiver name as the start kept it (unconverted, at most 127 bytes).
std::string keptReceiverName();
// Run by the start after the QR code, not waited for. Unset: no update check runs.
void setUpdateCheckStarter(std::function<void()> starter);
