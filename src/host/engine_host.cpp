// The streaming engine alone, started in the working directory as the program starts it (the
// station without its receiver service: "rill_config.ini", the values fixed in code, the message
// handle and its thread), run until SIGINT or SIGTERM and taken down again.
//
//   lumacast-engine-host [--connect URL]
//
// --connect posts message 4: the engine opens an outgoing session to URL (for example
// "webrtc://10.213.0.1:1988/live/livestream" towards another station).
//
// Standard input takes what a person at the window would do, one command a line: "pause",
// "resume", "end ADDRESS" (every viewer of that address), and, with approveViewers=1 in
// lumacast.ini, "admit ADDRESS" or "refuse ADDRESS" for the viewers that wait.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "station/station.h"

namespace {

// Prints what the engine reports (sessions whose peer sends media come and go) and keeps the
// viewers' addresses for the commands.
class HostListener : public StationListener {
  public:
    void onEngineMessage(const RillSysMessageRecord& message, int32_t result) override {
        std::printf("engine host: message %d uid %d result %d\n", message.type, message.uid, result);
        std::fflush(stdout);
    }
    void onViewerJoined(const RillViewer& viewer, size_t) override { put(viewer); }
    void onViewerWaiting(const RillViewer& viewer) override { put(viewer); }
    void onViewerLeft(const RillViewer& viewer, size_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        viewers_.erase(viewer.uid);
    }
    std::map<int32_t, std::string> viewers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return viewers_;
    }

  private:
    void put(const RillViewer& viewer) {
        std::lock_guard<std::mutex> lock(mutex_);
        viewers_[viewer.uid] = viewer.address;
    }
    std::mutex mutex_;
    std::map<int32_t, std::string> viewers_;  // uid -> address
};

void runCommand(const std::string& line, Station& station, HostListener& listener) {
    std::istringstream in(line);
    std::string verb, address;
    in >> verb >> address;
    if (verb == "pause" || verb == "resume") {
        station.setSharingPaused(verb == "pause");
        return;
    }
    if (verb != "end" && verb != "admit" && verb != "refuse") {
        if (!verb.empty()) std::printf("engine host: unknown command %s\n", verb.c_str());
        return;
    }
    for (const auto& [uid, viewerAddress] : listener.viewers()) {
        if (viewerAddress != address) continue;
        if (verb == "end")
            station.endViewer(uid);
        else
            station.answerViewer(uid, address, verb == "admit" ? ViewerAnswer::Allow : ViewerAnswer::Refuse,
                                 false);
    }
}

// Reads commands until stop is set or the input ends.
void readCommands(Station& station, HostListener& listener, const std::atomic<bool>& stop) {
    std::string pending;
    while (!stop.load()) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            runCommand(pending.substr(0, end), station, listener);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string connectUrl;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--connect") == 0 && i + 1 < argc) {
            connectUrl = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--connect URL]\n", argv[0]);
            return 2;
        }
    }
    // Every thread started from here on inherits the blocked signals; the main thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    HostListener listener;
    StationOptions options;
    options.receiverService = false;
    options.canAskViewers = true;  // standard input answers
    Station station(options);
    station.setListener(&listener);
    if (station.start() != 0) return 1;
    std::printf("engine host: signalling on port %d, next session port %d\n", station.signallingPort(),
                station.firstSessionPort());
    std::fflush(stdout);

    if (!connectUrl.empty()) station.postEngineMessage(RILL_MSG_CONNECT_URL, connectUrl);
    std::atomic<bool> stopCommands{false};
    std::thread commands(readCommands, std::ref(station), std::ref(listener), std::cref(stopCommands));
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    std::printf("engine host: stopping\n");
    std::fflush(stdout);
    stopCommands = true;
    commands.join();
    station.stop();
    return 0;
}
