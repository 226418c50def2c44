// The signalling server: viewers POST their SDP offer to TCP port httpPort and get the answer back.
// One listener thread reads every connection's request (epoll, so that idle connections cost no
// thread); a complete request is answered on a thread of its own. Every connection ends after one
// request.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <thread>

// Called on a connection thread with the normalised offer (offerLen = its length + 1), a zeroed
// reply buffer of 16384 bytes, the peer's dotted address and the user pointer. Writing nothing into
// the reply refuses the offer: the peer then gets no reply.
typedef void (*RillOfferCallback)(const char* offer, int offerLen, char* reply, const char* peerAddr,
                                  void* user);

namespace rill {
struct HttpConnections;  // live connection threads, shared with them
}

struct RillHttpServer {
    std::atomic<int> listenSocket{-1};
    std::atomic<int> wakeFd{-1};  // wakes the listener to stop
    int acceptedSocket = -1;
    std::atomic<int> running{0};
    std::atomic<int> loop{0};
    std::thread thread;
    int port = 0;
    void* user = nullptr;
    char peerAddress[32] = {};
    sockaddr_in bindAddress{};
    RillOfferCallback onOffer = nullptr;
    std::shared_ptr<rill::HttpConnections> connections;
};

// 0, or 4001 when no record is given.
int rill_http_server_init(RillHttpServer* server, int port);
// Starts the listener thread. A port that cannot be bound ends the process with status 1.
int rill_http_server_start(RillHttpServer* server);
// Stops accepting, waits for the listener and for the connection threads still running.
void rill_http_server_stop(RillHttpServer* server);

namespace rill {
// Overall time a connection may take to deliver its request; a request that never completes
// (no Content-Length and no "}", or bytes that stop) is dropped after it.
constexpr int kRequestDeadlineMs = 5000;
// How long a connection stays open after the reply was sent.
constexpr int kReplyLingerMs = 1000;
// Connections open at once (reading, answering or lingering). At the cap, the connection that has
// waited longest for its request is closed to make room; when every place is answering, the new
// connection is closed at once. Idle connections only cost a descriptor and a request buffer.
constexpr int kMaxConnections = 1024;
constexpr int kListenBacklog = 511;
// When the descriptors run out, accepting waits this long instead of spinning.
constexpr int kAcceptBackoffMs = 100;
}  // namespace rill
