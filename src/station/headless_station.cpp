#include "station/headless_station.h"

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

#include "base/console_print.h"
#include "engine/core/rill_context.h"
#include "engine/p2p/rill_media_parts.h"
#include "engine/p2p/rill_p2p_factory.h"
#include "engine/p2p/rill_sys_message.h"
#include "engine/p2p/rill_sys_message_handle.h"
#include "renderer/media_renderer.h"
#include "station/receiver_service.h"
#include "station/service_texts.h"
#include "station/station_setup.h"
#include "station/terminal_hint.h"
#include "station/version_compare.h"
#include "web/live_view_page.h"

namespace {

// Keeps the service's one report until the main thread takes it.
class ReportMailbox : public ServiceReportListener {
  public:
    void onStartServiceSuccess(int errcode) override { put(errcode); }
    void onStartServiceFailure(int errcode) override { put(errcode); }

    std::optional<int> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::optional<int> status = status_;
        status_.reset();
        return status;
    }

  private:
    void put(int status) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
    }

    std::mutex mutex_;
    std::optional<int> status_;
};

// The engine's message results, for the console.
class EngineMessages : public RillSysMessageHandleI {
  public:
    void onMessageHandled(const RillSysMessageRecord& message, int32_t result) override {
        if (result != 0)
            consolePrint("engine: message %d for session %d failed with %d", message.type, message.uid,
                         result);
    }
};

// Nobody can be asked without a window: the offer is printed and the answer is No.
bool printUpdateOffer(const UpdateQuestion& question) {
    const std::string& notes = question.notes;
    const std::string firstLine = notes.substr(0, notes.find_first_of("\r\n"));
    consolePrint("update: version %s is available: %s", trimmedVersion(question.version).c_str(),
                 firstLine.c_str());
    consolePrint("update: without a window nobody is asked; it is not installed");
    return false;
}

}  // namespace

int runHeadlessStation() {
    UpdateUser updateUser;
    updateUser.ask = printUpdateOffer;
    setUpStation(updateUser);

    // Every thread started from here on inherits the blocked signals; the main thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ReportMailbox mailbox;
    setServiceReportListener(&mailbox);
    std::printf("%s\n", kServiceStartingText);
    std::fflush(stdout);
    startReceiverServiceThread();

    RillContext context;
    context.loadConfig("rill_config.ini");
    context.applyFixedValues();
    EngineMessages messages;
    RillP2pFactory factory(rill_station_parts());
    std::unique_ptr<RillP2pMessageHandle> engine =
        factory.createMessageHandle(true, &context, nullptr, &messages);
    engine->start();

    for (;;) {
        const timespec tick{0, 100 * 1000 * 1000};
        const int signalNumber = sigtimedwait(&stopSignals, nullptr, &tick);
        if (std::optional<int> status = mailbox.take()) {
            if (*status == kServiceUp) {
                printLiveViewHint(prepareStartServiceSuccess());
            } else {
                printServiceFailure(*status);
            }
        }
        if (signalNumber == SIGINT || signalNumber == SIGTERM) break;
    }
    consolePrint("Lumacast: stopping");
    setServiceReportListener(nullptr);
    const std::string pagePath = webrtcPagePath();
    KAVOMediaRenderExitCleanup(pagePath.empty() ? nullptr : pagePath.c_str(), serviceStarted());
    engine.reset();
    return 0;
}
