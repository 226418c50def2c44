/*
 * Runs the signalling listener. One thread, in Reader::run, waits on an epoll set that holds the
 * listening socket, an eventfd and every connection. It feeds the bytes it receives to each
 * connection's HttpRequestAssembler, and on a complete request it checks the address budget and
 * then the Origin or Host policy before giving the request a thread of its own. That answering
 * thread calls the OfferListener and sends the reply; it then either closes the socket, or pushes
 * it into handedBack_ and writes the eventfd so the listener thread adopts it for the linger.
 * answers_ and answering_ are shared under answersMutex_, and handedBack_ under handedBackMutex_.
 */
#include "engine/signal/rill_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/log_safe_text.h"
#include "base/rill_log.h"
#include "base/rill_process_exit.h"
#include "engine/signal/http_request_assembler.h"
#include "engine/signal/origin_policy.h"
#include "engine/signal/rill_answer.h"

namespace {

using Clock = std::chrono::steady_clock;
using rill::HttpRequestAssembler;

// Writes until all len bytes are out, or until send returns 0 or an error, after which the
// remaining bytes are given up without a report. MSG_NOSIGNAL keeps a peer that has closed from
// raising SIGPIPE in the process.
void sendAll(int fd, const char* data, size_t len) {
    for (size_t sent = 0; sent < len;) {
        ssize_t n = send(fd, data + sent, len - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
}

// These errors mean accept4 lacks a descriptor or kernel memory, rather than anything about one
// connection; acceptAll backs off on them.
bool outOfDescriptors(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Ends a connection without a linger. What the peer sent beyond its request is read first: a
// close with unread bytes would reset the connection and could throw away the reply.
void closeNow(UniqueFd& socket) {
    if (!socket.valid()) return;
    shutdown(socket.get(), SHUT_WR);
    char sink[4096];
    // Shutting the write side sends the FIN after whatever was written. Then at most 16
    // non-blocking reads of 4096 bytes (64 KiB) drain what is queued, so the drain is bounded and
    // never waits.
    for (int i = 0; i < 16 && recv(socket.get(), sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    socket.reset();
}

// Whether a reply is an answer (the listener's other replies are refusals).
bool isAnswer(const char* reply) {
    // Compares the first 12 characters, the status line up to its code, so "HTTP/1.1 200 OK"
    // counts and any other status does not.
    return std::strncmp(reply, "HTTP/1.1 200", 12) == 0;
}

const std::string& tooManyRequestsReply() {
    // Built once, on first use, and the same text is reused for every refusal.
    static const std::string reply = rill::refusalResponse(
        429, "Too Many Requests", "too many requests from this address", rill::kAddressBudgetRefillSeconds);
    return reply;
}

const std::string& unknownHostReply() {
    static const std::string reply =
        rill::refusalResponse(421, "Misdirected Request", "this station is not reached by that host name");
    return reply;
}

}  // namespace

// A complete request, answered on its own thread.
struct RillHttpServer::AnswerJob {
    UniqueFd socket;
    // The dotted address, copied whole from Reading::peer, which has the same size.
    char peer[32] = {};
    std::string body;
    // Kept apart from origin so that a request without an Origin header differs from one whose
    // origin text is empty.
    bool hasOrigin = false;
    std::string origin;
    std::string userAgent;
};

// The listener thread's state: the epoll set and the connections whose request is still arriving.
class RillHttpServer::Reader {
  public:
    explicit Reader(RillHttpServer& server) : server_(server) {}

    void run();

  private:
    // Moving a Reading into reading_ moves only the assembler's pointer.
    struct Reading {
        UniqueFd socket;
        uint32_t address = 0;  // network order
        char peer[32] = {};
        // Accept time plus kRequestDeadlineMs; dropExpired closes the connection at it, and
        // evictOldestReading picks the earliest.
        Clock::time_point deadline;
        std::unique_ptr<HttpRequestAssembler> assembler = std::make_unique<HttpRequestAssembler>();
    };
    struct Lingering {
        UniqueFd socket;
        Clock::time_point until;
    };
    // A token bucket per source address. requests refills toward requestsPerAddress_ from updated
    // onward and is computed only when looked at, by refilled.
    struct Budget {
        double requests = 0;  // left
        Clock::time_point updated;
    };

    // Lingering connections hold no place: only those being read or answered count.
    int openConnections() const { return static_cast<int>(reading_.size()) + server_.answering(); }
    void acceptAll();
    void readFrom(int fd);
    void handOff(int fd, Reading& reading);
    // Sends a short refusal and closes at once, on this thread.
    void refuseNow(int fd, Reading& reading, const std::string& reply);
    void drop(int fd);
    bool evictOldestReading();
    void pauseAccepting(bool paused);
    int nextTimeoutMs() const;
    void dropExpired();
    // Takes one request from the address's budget; false when none is left.
    bool takeFromBudget(uint32_t address, Clock::time_point now);
    void forgetFullBudgets(Clock::time_point now);
    double refilled(const Budget& budget, Clock::time_point now) const;
    // The connections the answering threads handed back, kept until the peer closes or the linger ends.
    void adoptLingering();
    void readLingering(int fd);
    void closeLingering(int fd);

    RillHttpServer& server_;
    UniqueFd epoll_;
    // Borrowed from server_.listenSocket_, which owns it.
    int listen_ = -1;
    std::unordered_map<int, Reading> reading_;      // by descriptor
    std::unordered_map<int, Lingering> lingering_;  // by descriptor
    std::unordered_map<uint32_t, Budget> budgets_;  // by source address
    // When forgetFullBudgets last ran; dropExpired runs it again once a second has passed.
    Clock::time_point budgetsPruned_;
    bool acceptPaused_ = false;
    // When a paused accept resumes; read only while acceptPaused_ is set.
    Clock::time_point acceptResume_;
};

// Pausing keeps the listening socket in the epoll set with an empty event mask, so pending
// connections wait in the backlog instead of waking the loop; resuming restores EPOLLIN. The early
// return limits epoll_ctl to real changes.
void RillHttpServer::Reader::pauseAccepting(bool paused) {
    if (acceptPaused_ == paused) return;
    acceptPaused_ = paused;
    epoll_event ev{};
    ev.events = paused ? 0u : static_cast<uint32_t>(EPOLLIN);
    ev.data.fd = listen_;
    epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listen_, &ev);
}

void RillHttpServer::Reader::acceptAll() {
    // Accepts until accept4 fails with anything but an aborted or interrupted connection; EAGAIN,
    // an empty backlog, is the usual end.
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        UniqueFd conn(
            accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!conn.valid()) {
            const int err = errno;
            if (outOfDescriptors(err)) {
                // Accepting again at once would fail again at once: wait for descriptors.
                rill_log_line(RILL_LOG_ERROR, "signalling: no descriptor for a connection (%s)",
                              std::strerror(err));
                pauseAccepting(true);
                acceptResume_ = Clock::now() + std::chrono::milliseconds(rill::kAcceptBackoffMs);
            }
            if (err == ECONNABORTED || err == EINTR) continue;
            return;
        }
        // At the cap the connection that has waited longest for its request makes room (an
        // idle flood cannot keep a real offer out); with every place answering, the new one goes.
        if (openConnections() >= rill::kMaxConnections && !evictOldestReading()) continue;
        // The place is checked before the connection is built; a continue there drops conn, which
        // closes the new socket as it leaves scope.
        const int fd = conn.get();
        Reading reading;
        // Network order, as the budget key; peer keeps the dotted text for the log and for the
        // OfferListener.
        reading.address = peer.sin_addr.s_addr;
        inet_ntop(AF_INET, &peer.sin_addr, reading.peer, sizeof reading.peer);
        reading.deadline = Clock::now() + std::chrono::milliseconds(rill::kRequestDeadlineMs);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        // A connection that cannot be registered is skipped, and conn closes it.
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) continue;
        reading.socket = std::move(conn);
        reading_.emplace(fd, std::move(reading));
    }
}

// A linear scan for the earliest deadline. Every deadline is accept time plus the same
// kRequestDeadlineMs, so this is the connection accepted first. False only when nothing is being
// read, which means every place is answering.
bool RillHttpServer::Reader::evictOldestReading() {
    if (reading_.empty()) return false;
    auto oldest = reading_.begin();
    for (auto it = reading_.begin(); it != reading_.end(); ++it) {
        if (it->second.deadline < oldest->second.deadline) oldest = it;
    }
    drop(oldest->first);
    return true;
}

// Deregisters the descriptor, then erases the Reading, whose socket closes with it.
void RillHttpServer::Reader::drop(int fd) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    reading_.erase(fd);
}

// Called for any event on a descriptor that is not lingering. A descriptor missing from reading_,
// such as one dropped or handed off earlier in the same batch of events, is ignored.
void RillHttpServer::Reader::readFrom(int fd) {
    auto it = reading_.find(fd);
    if (it == reading_.end()) return;
    Reading& reading = it->second;
    char chunk[HttpRequestAssembler::kChunkSize];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        // An orderly close before the request completed: dropped with no reply.
        if (n == 0) return drop(fd);
        if (n < 0) {
            const int err = errno;
            // Everything buffered has been read; the rest of the request waits for the next
            // readiness event.
            if (err == EAGAIN || err == EWOULDBLOCK) return;
            if (err == EINTR) continue;
            rill_log_line(RILL_LOG_ERROR, "%s, recv returned %d. GetSockError(): %d (%s)",
                          "rill_run_http_thread", -1, err, std::strerror(err));
            return drop(fd);
        }
        // Refused drops the connection without a reply. Complete goes to handOff, which ends this
        // Reading whichever way it turns out.
        switch (reading.assembler->feed(chunk, static_cast<size_t>(n))) {
            case HttpRequestAssembler::State::NeedMore:
                continue;
            case HttpRequestAssembler::State::Refused:
                return drop(fd);
            case HttpRequestAssembler::State::Complete:
                return handOff(fd, reading);
        }
    }
}

void RillHttpServer::Reader::handOff(int fd, Reading& reading) {
    // Deregistered first, since every path from here ends the Reading.
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    const HttpRequestAssembler& request = *reading.assembler;
    // The checks run in this order. The address budget comes first, so a flooding host is refused
    // before any policy work. Next an Origin, when present, must be allowed by origins_, and none
    // is allowed when origins_ is null. Otherwise a Host, when present, must be allowed by hosts_.
    // A request with neither header passes.
    if (!takeFromBudget(reading.address, Clock::now())) return refuseNow(fd, reading, tooManyRequestsReply());
    if (request.hasOrigin()) {
        if (server_.origins_ == nullptr || !server_.origins_->originAllowed(request.origin())) {
            rill_log_line(RILL_LOG_WARNING, "signalling: refused a page of origin %s",
                          rill_printable(request.origin().c_str(), 64).c_str());
            return refuseNow(fd, reading, rill::kForbiddenReply);
        }
    } else if (request.hasHost() && !server_.hosts_->hostAllowed(request.host())) {
        // No page names itself, and the Host is not the station's: a page of an outside name that
        // now points at the station.
        rill_log_line(RILL_LOG_WARNING, "signalling: refused a request for host %s",
                      rill_printable(request.host().c_str(), 64).c_str());
        return refuseNow(fd, reading, unknownHostReply());
    }
    // The answering thread writes with plain blocking sends, bounded by a send time-out.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Whole seconds of kRequestDeadlineMs: 5000 gives a 5 s send time-out.
    timeval tv{rill::kRequestDeadlineMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The job copies what the answer needs out of the assembler, because the erase below destroys
    // it; the socket is moved, so the erase does not close it.
    AnswerJob job;
    job.socket = std::move(reading.socket);
    std::memcpy(job.peer, reading.peer, sizeof job.peer);
    job.body = request.body();
    job.hasOrigin = request.hasOrigin();
    job.origin = request.origin();
    job.userAgent = request.userAgent();
    reading_.erase(fd);
    server_.spawnAnswer(std::move(job));
}

void RillHttpServer::Reader::refuseNow(int fd, Reading& reading, const std::string& reply) {
    // A fresh connection's send buffer takes a short reply whole; a peer that does not read gets
    // it cut, never a wait.
    [[maybe_unused]] ssize_t n = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Reached only from handOff, which has already taken the descriptor out of epoll; closeNow
    // drains and closes before the entry goes.
    closeNow(reading.socket);
    reading_.erase(fd);
}

// Refills linearly, one full budget per kAddressBudgetRefillSeconds. With 16 and 4 s, a budget at
// 2 that was last updated 1.5 s ago gives min(16, 2 + 1.5·16/4) = 8.
double RillHttpServer::Reader::refilled(const Budget& budget, Clock::time_point now) const {
    const double full = server_.requestsPerAddress_;
    const double seconds = std::chrono::duration<double>(now - budget.updated).count();
    return std::min(full, budget.requests + seconds * full / rill::kAddressBudgetRefillSeconds);
}

// A new address starts with a full budget. When kMaxBudgetAddresses are tracked, full budgets are
// forgotten; if the table is still full, the request passes without a limit. Otherwise the budget
// is refilled up to now and one request is taken, and less than 1 left refuses without charging.
// Example with the defaults: 16 requests at once empty the budget, the 17th gets 429, and 0.25 s
// later one more is allowed.
bool RillHttpServer::Reader::takeFromBudget(uint32_t address, Clock::time_point now) {
    if (server_.requestsPerAddress_ <= 0) return true;  // no limit
    auto it = budgets_.find(address);
    if (it == budgets_.end()) {
        if (budgets_.size() >= rill::kMaxBudgetAddresses) forgetFullBudgets(now);
        if (budgets_.size() >= rill::kMaxBudgetAddresses) return true;
        it = budgets_.emplace(address, Budget{static_cast<double>(server_.requestsPerAddress_), now}).first;
    }
    Budget& budget = it->second;
    budget.requests = refilled(budget, now);
    budget.updated = now;
    if (budget.requests < 1) return false;
    budget.requests -= 1;
    return true;
}

// An entry whose budget has refilled completely holds nothing that a fresh entry would not, so it
// is erased. budgetsPruned_ is restamped, so dropExpired's once-a-second run counts from here.
void RillHttpServer::Reader::forgetFullBudgets(Clock::time_point now) {
    budgetsPruned_ = now;
    for (auto it = budgets_.begin(); it != budgets_.end();) {
        if (refilled(it->second, now) >= server_.requestsPerAddress_)
            it = budgets_.erase(it);
        else
            ++it;
    }
}

// Runs on an eventfd wake. The read resets the eventfd counter, which sums every write since the
// last read, so one wake adopts every socket handed back in the meantime. A wake from stop finds
// nothing, or whatever is already queued.
void RillHttpServer::Reader::adoptLingering() {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(server_.wakeFd_.get(), &count, sizeof count);
    // Every socket adopted in this batch ends its linger at the same time, kReplyLingerMs from
    // now.
    const auto until = Clock::now() + std::chrono::milliseconds(rill::kReplyLingerMs);
    for (UniqueFd& socket : server_.takeHandedBack()) {
        // At kMaxLingering, the entry whose linger ends first is closed early to make room.
        if (static_cast<int>(lingering_.size()) >= rill::kMaxLingering) {
            auto oldest = lingering_.begin();
            for (auto it = lingering_.begin(); it != lingering_.end(); ++it)
                if (it->second.until < oldest->second.until) oldest = it;
            closeLingering(oldest->first);
        }
        const int fd = socket.get();
        // Non-blocking again, undoing handOff, so that readLingering's drain stops at EAGAIN
        // instead of blocking the listener thread.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) continue;  // closes it
        lingering_.emplace(fd, Lingering{std::move(socket), until});
    }
}

void RillHttpServer::Reader::readLingering(int fd) {
    // Whatever comes now is not read as a request; the peer's close ends the linger early.
    char sink[4096];
    for (;;) {
        const ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // n == 0 (the peer closed), or any other error, ends the linger now; erasing the entry
        // closes the socket.
        return closeLingering(fd);
    }
}

void RillHttpServer::Reader::closeLingering(int fd) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    lingering_.erase(fd);
}

// Waits at most 200 ms, less when a read deadline, a linger end or an accept resumption comes
// sooner. The +1 makes the wake fall after that moment rather than just before it, and a moment
// already past gives 1 instead of 0. Example: a deadline 37.6 ms away truncates to 37 and waits
// 38.
int RillHttpServer::Reader::nextTimeoutMs() const {
    const auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(200);
    for (const auto& entry : reading_) next = std::min(next, entry.second.deadline);
    for (const auto& entry : lingering_) next = std::min(next, entry.second.until);
    if (acceptPaused_) next = std::min(next, acceptResume_);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::max<int64_t>(0, ms) + 1);
}

void RillHttpServer::Reader::dropExpired() {
    const auto now = Clock::now();
    // A connection past its deadline is closed without any reply, as is a lingering one past its
    // linger.
    for (auto it = reading_.begin(); it != reading_.end();) {
        if (now >= it->second.deadline) {
            epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->first, nullptr);
            it = reading_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = lingering_.begin(); it != lingering_.end();) {
        if (now >= it->second.until) {
            epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->first, nullptr);
            it = lingering_.erase(it);
        } else {
            ++it;
        }
    }
    // Full budgets are forgotten once a second, and a paused accept resumes when it is due.
    if (now - budgetsPruned_ >= std::chrono::seconds(1)) forgetFullBudgets(now);
    if (acceptPaused_ && now >= acceptResume_) pauseAccepting(false);
}

void RillHttpServer::Reader::run() {
    listen_ = server_.listenSocket_.get();
    epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listen_, &ev);
    const int wake = server_.wakeFd_.get();
    // The eventfd uses the same EPOLLIN event; only data.fd changes, and data.fd is what tells the
    // two apart.
    ev.data.fd = wake;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake, &ev);

    epoll_event events[64];
    // loop_ is read once per turn. stop's eventfd write ends the epoll_wait, so leaving does not
    // wait out the time-out.
    while (server_.loop_.load()) {
        const int n = epoll_wait(epoll_.get(), events, 64, nextTimeoutMs());
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listen_) {
                acceptAll();
            } else if (fd == wake) {
                adoptLingering();
            } else if (lingering_.count(fd) != 0) {
                readLingering(fd);
            } else {
                readFrom(fd);
            }
        }
        // Expiry and joins run every turn, whether or not events came.
        dropExpired();
        server_.joinFinishedAnswers();
    }
    // The connections still reading, and the lingering ones, close with this object.
}

RillHttpServer::RillHttpServer(int port, OfferListener* listener, const rill::OriginPolicy* origins)
    : RillHttpServer(port, listener, Options{origins, nullptr, rill::kRequestsPerAddress}) {}

// hosts_ falls back to this object's own defaultHosts_, so it is never null, which handOff relies
// on.
RillHttpServer::RillHttpServer(int port, OfferListener* listener, const Options& options)
    : port_(port),
      listener_(listener),
      origins_(options.origins),
      hosts_(options.hosts != nullptr ? options.hosts : &defaultHosts_),
      requestsPerAddress_(options.requestsPerAddress) {}

RillHttpServer::~RillHttpServer() {
    stop();
}

int RillHttpServer::start() {
    // thread_ is joinable only while running, because stop joins it; after stop, start may run
    // again.
    if (thread_.joinable()) return -1;
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int one = 1;
    // A restart must not fail on connections of the previous run still in TIME_WAIT.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    rill_log_line(RILL_LOG_TRACE, "\nhttp tcp server is starting,listenPort==%d", port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        rill_log_line(RILL_LOG_ERROR, "http server bind error(%d)", errno);
        rill_exit_process(1);
    }
    ::listen(fd.get(), rill::kListenBacklog);
    socklen_t length = sizeof address;
    // Reads back the port actually bound, which differs from port_ when port_ is 0.
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    listenSocket_ = std::move(fd);
    wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    loop_.store(true);  // set before the thread runs, so an early stop is never overwritten
    try {
        thread_ = std::thread(&RillHttpServer::listenLoop, this);
    } catch (const std::system_error&) {
        loop_.store(false);
        listenSocket_.reset();
        wakeFd_.reset();
        rill_log_line(RILL_LOG_ERROR, "RillThread::start could not start thread");
        return -1;
    }
    // Set only once the thread exists, so port() stays 0 after a failed start.
    boundPort_.store(ntohs(address.sin_port));
    return 0;
}

void RillHttpServer::stop() {
    // The eventfd write wakes the listener at once. Joining it destroys the Reader, which closes
    // the reading and lingering sockets.
    loop_.store(false);
    if (wakeFd_.valid()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_.get(), &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    // No answer starts any more: the listener made them all.
    std::list<Answer> answers;
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        answers.swap(answers_);
    }
    // Joined outside answersMutex_, because each answering thread takes that lock as its last
    // step.
    for (Answer& a : answers) a.thread.join();
    takeHandedBack();  // answered after the listener went: closed without their linger
    listenSocket_.reset();
    wakeFd_.reset();
    boundPort_.store(0);
}

void RillHttpServer::listenLoop() {
    Reader(*this).run();
}

int RillHttpServer::answering() const {
    std::lock_guard<std::mutex> lock(answersMutex_);
    return answering_;
}

// self is a list iterator, which stays valid while other entries are added or spliced away.
// answering_ goes up inside the same lock that the new thread needs before it can bring it down.
bool RillHttpServer::spawnAnswer(AnswerJob&& job) {
    std::lock_guard<std::mutex> lock(answersMutex_);
    auto self = answers_.emplace(answers_.end());
    try {
        // The thread waits for this lock before it can finish: its entry is complete by then.
        self->thread = std::thread([this, self, j = std::move(job)]() mutable { answer(self, j); });
    } catch (const std::system_error&) {
        answers_.erase(self);
        rill_log_line(RILL_LOG_ERROR, "RillThread::start could not start thread");
        return false;
    }
    ++answering_;
    return true;
}

void RillHttpServer::answer(std::list<Answer>::iterator self, AnswerJob& job) {
    const int fd = job.socket.get();
    bool answered = false;
    if (listener_ != nullptr) {
        // Zeroed, so a listener that writes nothing leaves an empty string, which is the refusal
        // with no reply. The last byte is forced to a terminator, so a reply that fills the buffer
        // is still a string.
        auto reply = std::make_unique<char[]>(rill::kHttpReplySize);
        std::memset(reply.get(), 0, rill::kHttpReplySize);
        listener_->onViewerOffer(job.body.c_str(), job.body.size(), reply.get(), job.peer,
                                 job.userAgent.c_str());
        reply[rill::kHttpReplySize - 1] = '\0';
        if (reply[0] != '\0') {
            const std::string text =
                job.hasOrigin ? rill::replyForOrigin(reply.get(), job.origin) : std::string(reply.get());
            sendAll(fd, text.data(), text.size());
            answered = isAnswer(reply.get());
        }
    }
    // An answer lingers, on the listener thread; a refusal's connection goes at once.
    if (answered)
        lingerAfterReply(std::move(job.socket));
    else
        closeNow(job.socket);
    // After this the thread touches nothing of the server, so joinFinishedAnswers may join it.
    std::lock_guard<std::mutex> lock(answersMutex_);
    self->done = true;
    --answering_;
}

// The eventfd write wakes the listener, which adopts the socket in adoptLingering. Once the
// listener is gone, the socket waits in handedBack_ until stop discards it.
void RillHttpServer::lingerAfterReply(UniqueFd socket) {
    {
        std::lock_guard<std::mutex> lock(handedBackMutex_);
        handedBack_.push_back(std::move(socket));
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_.get(), &one, sizeof one);
}

std::vector<UniqueFd> RillHttpServer::takeHandedBack() {
    std::vector<UniqueFd> taken;
    std::lock_guard<std::mutex> lock(handedBackMutex_);
    // Swapped out under the lock, so the caller closes or adopts the sockets without holding it.
    taken.swap(handedBack_);
    return taken;
}

void RillHttpServer::joinFinishedAnswers() {
    std::list<Answer> finished;
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        for (auto it = answers_.begin(); it != answers_.end();) {
            // next is saved before the splice, because afterwards it points into finished, and
            // stepping it would walk that list.
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), answers_, it);
            it = next;
        }
    }
    // Each has only its return left.
    for (Answer& a : finished) a.thread.join();
}
