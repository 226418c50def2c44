// The streaming engine alone, started in the working directory as the program starts it (the
// station without its receiver service: "rill_config.ini", the values fixed in code, the message
// handle and its thread), run until SIGINT or SIGTERM and taken down again.
//
//   lumacast-engine-host [--connect URL]
//
// --connect posts message 4: the engine opens an outgoing session to URL (for example
// "webrtc://10.213.0.1:1988/live/livestream" towards another station).
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "station/station.h"

namespace {

// Prints what the engine reports (sessions whose peer sends media come and go).
class HostListener : public StationListener {
  public:
    void onEngineMessage(const RillSysMessageRecord& message, int32_t result) override {
        std::printf("engine host: message %d uid %d result %d\n", message.type, message.uid, result);
        std::fflush(stdout);
    }
};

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
    Station station(options);
    station.setListener(&listener);
    if (station.start() != 0) return 1;
    std::printf("engine host: signalling on port %d, next session port %d\n", station.signallingPort(),
                station.firstSessionPort());
    std::fflush(stdout);

    if (!connectUrl.empty()) station.postEngineMessage(RILL_MSG_CONNECT_URL, connectUrl);
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    std::printf("engine host: stopping\n");
    std::fflush(stdout);
    station.stop();
    return 0;
}
