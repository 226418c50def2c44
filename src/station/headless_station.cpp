/*
 * Runs the station in the foreground until SIGINT or SIGTERM, printing its state instead of
 * showing a window. Listener callbacks arrive on other threads and leave the service's report in a
 * mutex-guarded mailbox. The main thread waits for a stop signal in 100 ms slices and reads the
 * mailbox after each slice, printing the live-view and relay hints or the failure. Update offers
 * are printed and always declined.
 */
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
#include "base/log_safe_text.h"
#include "station/receiver_service.h"
#include "station/service_texts.h"
#include "station/station.h"
#include "station/terminal_hint.h"
#include "station/version_compare.h"

namespace {

// Keeps the service's one report until the main thread takes it; prints the engine's failed
// messages.
class ReportMailbox : public StationListener {
  public:
    void onServiceReport(int status) override { put(status); }
    void onServiceWaiting() override { consolePrint("%s", kServiceWaitingText); }
    void onEngineMessage(const RillSysMessageRecord& message, int32_t result) override {
        if (result != 0)
            consolePrint("engine: message %d for session %d failed with %d", message.type, message.uid,
                         result);
    }

    // Returns and clears the stored report, so each report is printed once.
    std::optional<int> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::optional<int> status = status_;
        status_.reset();
        return status;
    }

  private:
    // A report not yet taken is overwritten by a newer one.
    void put(int status) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
    }

    std::mutex mutex_;
    std::optional<int> status_;
};

// Nobody can be asked without a window: the offer is printed and the answer is No.
bool printUpdateOffer(const UpdateQuestion& question) {
    const std::string& notes = question.notes;
    // Only the first line of the notes is shown: with no line break, find_first_of gives npos and
    // the whole text is kept, while "Fixes\r\nMore" gives "Fixes".
    const std::string firstLine = notes.substr(0, notes.find_first_of("\r\n"));
    consolePrint("update: version %s is available: %s", trimmedVersion(question.version).c_str(),
                 rill_printable(firstLine.c_str()).c_str());
    consolePrint("update: without a window nobody is asked; it is not installed");
    return false;
}

}  // namespace

int runHeadlessStation() {
    ReportMailbox mailbox;  // outlives the station
    StationOptions options;
    options.updateUser.ask = printUpdateOffer;
    Station station(options);

    // Every thread started from here on inherits the blocked signals; the main thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writes to a closed socket then fail with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    station.setListener(&mailbox);
    std::printf("%s\n", kServiceStartingText);
    std::fflush(stdout);
    station.start();

    for (;;) {
        const timespec tick{0, 100 * 1000 * 1000};
        // Gives the signal taken, or -1 when the 100 ms tick runs out, so the mailbox below is
        // read about every 100 ms.
        const int signalNumber = sigtimedwait(&stopSignals, nullptr, &tick);
        if (std::optional<int> status = mailbox.take()) {
            if (*status == kServiceUp) {
                printLiveViewHint(prepareStartServiceSuccess(station.page()));
                printRelayViewHint(station.relayViewUrl());
            } else {
                printServiceFailure(*status);
            }
        }
        // The mailbox is read before this check, so a report that arrives together with the stop
        // signal is still printed.
        if (signalNumber == SIGINT || signalNumber == SIGTERM) break;
    }
    consolePrint("Lumacast: stopping");
    station.stop();
    return 0;
}
