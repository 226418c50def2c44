// The signalling server: viewers POST their SDP offer to TCP port httpPort and get the answer back.
// One listener thread reads every connection's request (epoll, so that idle connections cost no
// thread); a complete request is answered on a thread of its own. Every connection ends after one
// request: a refused one at once, an answered one after a linger that the listener thread keeps
// (it costs a descriptor, no thread and no place among the connections being served).
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "engine/signal/host_policy.h"
#include "engine/signal/origin_policy.h"

namespace rill {
// Overall time a connection may take to deliver its request; a request that never completes
// (no Content-Length and no "}", or bytes that stop) is dropped after it.
constexpr int kRequestDeadlineMs = 5000;
// How long a connection stays open after an answer was sent (so that the peer reads it before the
// close); a refused request's connection is closed at once.
constexpr int kReplyLingerMs = 1000;
// Connections served at once (reading or answering). At the cap, the connection that has waited
// longest for its request is closed to make room; when every place is answering, the new
// connection is closed at once. Idle connections only cost a descriptor and a request buffer.
constexpr int kMaxConnections = 1024;
// Answered connections lingering at once, beside those; at the cap the oldest is closed early
// (its answer was sent long ago).
constexpr int kMaxLingering = 1024;
// Requests one source address may make at once (a page asks once per play); the budget refills in
// kAddressBudgetRefillSeconds, so a host may then send 4 a second. A request beyond it gets 429
// at once: a flood from one host costs neither a thread nor a session attempt.
constexpr int kRequestsPerAddress = 16;
constexpr int kAddressBudgetRefillSeconds = 4;
// Source addresses whose budget is remembered; more are not limited until some are forgotten
// (an address is forgotten once its budget is full again).
constexpr size_t kMaxBudgetAddresses = 4096;
constexpr int kListenBacklog = 511;
// When the descriptors run out, accepting waits this long instead of spinning.
constexpr int kAcceptBackoffMs = 100;
}  // namespace rill

class RillHttpServer {
  public:
    class OfferListener {
      public:
        // On an answering thread (several may call at once): the normalised offer, `length`
        // characters followed by a terminator; a zeroed reply buffer of rill::kHttpReplySize bytes;
        // the peer's dotted address. Writing nothing into the reply refuses the offer: the peer
        // then gets no reply. A reply that is not "HTTP/1.1 200" is a refusal too. A refused
        // offer's connection is closed at once.
        virtual void onOffer(const char* offer, size_t length, char* reply, const char* peerAddress) = 0;
        // The same with the request's User-Agent ("" without one); by default the call above.
        virtual void onViewerOffer(const char* offer, size_t length, char* reply, const char* peerAddress,
                                   const char* /*userAgent*/) {
            onOffer(offer, length, reply, peerAddress);
        }

      protected:
        ~OfferListener() = default;
    };

    struct Options {
        // A request with an Origin header is answered only for the origins this policy allows
        // (borrowed; null: none).
        const rill::OriginPolicy* origins = nullptr;
        // A request without an Origin header is answered only when its Host, if it has one, is
        // one this policy allows (borrowed; null: loopback and the interfaces' addresses).
        const rill::HostPolicy* hosts = nullptr;
        // Requests one source address may make at once (rill::kRequestsPerAddress); 0: no limit.
        int requestsPerAddress = rill::kRequestsPerAddress;
    };

    // Listens on `port` of every IPv4 address once started (0: a port of the kernel's choice).
    // The listener is borrowed; it is called until stop returns.
    RillHttpServer(int port, OfferListener* listener, const rill::OriginPolicy* origins = nullptr);
    RillHttpServer(int port, OfferListener* listener, const Options& options);
    // Stops, like stop.
    ~RillHttpServer();
    RillHttpServer(const RillHttpServer&) = delete;
    RillHttpServer& operator=(const RillHttpServer&) = delete;

    // Binds the port and starts the listener thread: 0, or -1 when running already or the thread
    // cannot be created. A port that cannot be bound ends the process with status 1.
    int start();
    // Stops accepting, closes the connections still reading, ends the lingering ones at once and
    // joins the listener and every answering thread. An answer in flight is waited for: its
    // listener call and its sending, which a send time-out bounds. Never from inside onOffer.
    void stop();
    // The port listened on; 0 before start.
    int port() const { return boundPort_.load(); }

  private:
    class Reader;  // the listener thread's connections, in the source file
    struct AnswerJob;
    struct Answer {
        std::thread thread;
        bool done = false;  // under answersMutex_; set by the thread as its last step
    };

    void listenLoop();
    // Answers the request on a thread of its own (it closes the connection); false, with the
    // connection closed, when no thread can be made.
    bool spawnAnswer(AnswerJob&& job);
    void answer(std::list<Answer>::iterator self, AnswerJob& job);
    // Hands an answered connection to the listener thread, which keeps it for the linger.
    void lingerAfterReply(UniqueFd socket);
    std::vector<UniqueFd> takeHandedBack();
    // Joins the answering threads that are done; the listener thread calls it as it goes.
    void joinFinishedAnswers();
    int answering() const;

    // Passed by argument
    const int port_;
    OfferListener* const listener_;
    const rill::OriginPolicy* const origins_;
    const rill::HostPolicy* const hosts_;
    const int requestsPerAddress_;
    // Allocated by this
    UniqueFd listenSocket_;
    rill::HostPolicy defaultHosts_;  // when no policy was passed
    UniqueFd wakeFd_;                // wakes the listener to stop, or to take answered connections
    std::atomic<int> boundPort_{0};
    std::atomic<bool> loop_{false};
    std::thread thread_;  // the listener
    mutable std::mutex answersMutex_;
    std::list<Answer> answers_;  // under answersMutex_; iterators stay valid
    int answering_ = 0;          // under answersMutex_; answers not yet done
    std::mutex handedBackMutex_;
    std::vector<UniqueFd> handedBack_;  // under handedBackMutex_; answered, to linger
};
