// The signalling server: viewers POST their SDP offer to TCP port httpPort and get the answer back.
// One listener thread reads every connection's request (epoll, so that idle connections cost no
// thread); a complete request is answered on a thread of its own. Every connection ends after one
// request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <thread>

#include "base/unique_fd.h"
#include "engine/signal/origin_policy.h"

class RillHttpServer {
  public:
    class OfferListener {
      public:
        // On an answering thread (several may call at once): the normalised offer, `length`
        // characters followed by a terminator; a zeroed reply buffer of rill::kHttpReplySize bytes;
        // the peer's dotted address. Writing nothing into the reply refuses the offer: the peer
        // then gets no reply.
        virtual void onOffer(const char* offer, size_t length, char* reply, const char* peerAddress) = 0;

      protected:
        ~OfferListener() = default;
    };

    // Listens on `port` of every IPv4 address once started (0: a port of the kernel's choice).
    // The listener is borrowed; it is called until stop returns. A request with an Origin header
    // is answered only for the origins the policy (borrowed; null: none) allows.
    RillHttpServer(int port, OfferListener* listener, const rill::OriginPolicy* origins = nullptr);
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
    // Joins the answering threads that are done; the listener thread calls it as it goes.
    void joinFinishedAnswers();
    int answering() const;

    // Passed by argument
    const int port_;
    OfferListener* const listener_;
    const rill::OriginPolicy* const origins_;
    // Allocated by this
    UniqueFd listenSocket_;
    UniqueFd wakeFd_;  // wakes the listener to stop
    std::atomic<int> boundPort_{0};
    std::atomic<bool> loop_{false};
    std::thread thread_;  // the listener
    mutable std::mutex answersMutex_;
    std::condition_variable answersChanged_;  // stopping_ was set
    std::list<Answer> answers_;               // under answersMutex_; iterators stay valid
    int answering_ = 0;                       // under answersMutex_; answers not yet done
    bool stopping_ = false;                   // under answersMutex_; lingering ends at once
};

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
