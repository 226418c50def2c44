// Starts the streaming engine in the working directory as the program does (context,
// "rill_config.ini", the values fixed in code, the message handle and its thread), then runs
// until SIGINT or SIGTERM and takes it down again.
//
//   lumacast-engine-host [--connect URL]
//
// --connect posts message 4: the engine opens an outgoing session to URL (for example
// "webrtc://10.213.0.1:1988/live/livestream" towards another station).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/rill_context.h"
#include "engine/p2p/rill_media_parts.h"
#include "engine/p2p/rill_p2p_factory.h"
#include "engine/p2p/rill_sys_message.h"
#include "engine/p2p/rill_sys_message_handle.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int) {
    g_stop = 1;
}

// Prints what the engine reports (sessions whose peer sends media come and go).
class HostReceiver : public RillSysMessageHandleI {
  public:
    void onMessageHandled(const RillSysMessageRecord& message, int32_t result) override {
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
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    RillContext context;
    context.loadConfig("rill_config.ini");
    context.applyFixedValues();

    HostReceiver receiver;
    RillP2pFactory factory(rill_station_parts());
    std::unique_ptr<RillP2pMessageHandle> engine =
        factory.createMessageHandle(true, &context, nullptr, &receiver);
    if (engine->start() != 0) return 1;
    std::printf("engine host: signalling on port %d, next session port %d\n", context.config.sys.httpPort,
                context.config.sys.rtcLocalPort);
    std::fflush(stdout);

    // The queue takes messages from start on, before its thread has begun to loop.
    if (!connectUrl.empty()) engine->postMessage(nullptr, RILL_MSG_CONNECT_URL, 0, 0, connectUrl);
    while (!g_stop) pause();
    std::printf("engine host: stopping\n");
    std::fflush(stdout);
    engine.reset();
    return 0;
}
