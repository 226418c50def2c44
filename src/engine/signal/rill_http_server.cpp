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
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/rill_log.h"
#include "base/rill_process_exit.h"
#include "engine/signal/http_request_assembler.h"
#include "engine/signal/origin_policy.h"
#include "engine/signal/rill_answer.h"

namespace {

using Clock = std::chrono::steady_clock;
using rill::HttpRequestAssembler;

void sendAll(int fd, const char* data, size_t len) {
    for (size_t sent = 0; sent < len;) {
        ssize_t n = send(fd, data + sent, len - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
}

bool outOfDescriptors(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

// A complete request, answered on its own thread.
struct RillHttpServer::AnswerJob {
    UniqueFd socket;
    char peer[32] = {};
    std::string body;
    bool hasOrigin = false;
    std::string origin;
};

// The listener thread's state: the epoll set and the connections whose request is still arriving.
class RillHttpServer::Reader {
  public:
    explicit Reader(RillHttpServer& server) : server_(server) {}

    void run();

  private:
    struct Reading {
        UniqueFd socket;
        char peer[32] = {};
        Clock::time_point deadline;
        std::unique_ptr<HttpRequestAssembler> assembler = std::make_unique<HttpRequestAssembler>();
    };

    int openConnections() const { return static_cast<int>(reading_.size()) + server_.answering(); }
    void acceptAll();
    void readFrom(int fd);
    void handOff(int fd, Reading& reading);
    void drop(int fd);
    bool evictOldestReading();
    void pauseAccepting(bool paused);
    int nextTimeoutMs() const;
    void dropExpired();

    RillHttpServer& server_;
    UniqueFd epoll_;
    int listen_ = -1;
    std::unordered_map<int, Reading> reading_;  // by descriptor
    bool acceptPaused_ = false;
    Clock::time_point acceptResume_;
};

void RillHttpServer::Reader::pauseAccepting(bool paused) {
    if (acceptPaused_ == paused) return;
    acceptPaused_ = paused;
    epoll_event ev{};
    ev.events = paused ? 0u : static_cast<uint32_t>(EPOLLIN);
    ev.data.fd = listen_;
    epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listen_, &ev);
}

void RillHttpServer::Reader::acceptAll() {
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
        const int fd = conn.get();
        Reading reading;
        inet_ntop(AF_INET, &peer.sin_addr, reading.peer, sizeof reading.peer);
        reading.deadline = Clock::now() + std::chrono::milliseconds(rill::kRequestDeadlineMs);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) continue;
        reading.socket = std::move(conn);
        reading_.emplace(fd, std::move(reading));
    }
}

bool RillHttpServer::Reader::evictOldestReading() {
    if (reading_.empty()) return false;
    auto oldest = reading_.begin();
    for (auto it = reading_.begin(); it != reading_.end(); ++it) {
        if (it->second.deadline < oldest->second.deadline) oldest = it;
    }
    drop(oldest->first);
    return true;
}

void RillHttpServer::Reader::drop(int fd) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    reading_.erase(fd);
}

void RillHttpServer::Reader::readFrom(int fd) {
    auto it = reading_.find(fd);
    if (it == reading_.end()) return;
    Reading& reading = it->second;
    char chunk[HttpRequestAssembler::kChunkSize];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n == 0) return drop(fd);
        if (n < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK) return;
            if (err == EINTR) continue;
            rill_log_line(RILL_LOG_ERROR, "%s, recv returned %d. GetSockError(): %d (%s)",
                          "rill_run_http_thread", -1, err, std::strerror(err));
            return drop(fd);
        }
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
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    // The answering thread writes with plain blocking sends, bounded by a send time-out.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{rill::kRequestDeadlineMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    AnswerJob job;
    job.socket = std::move(reading.socket);
    std::memcpy(job.peer, reading.peer, sizeof job.peer);
    job.body = reading.assembler->body();
    job.hasOrigin = reading.assembler->hasOrigin();
    job.origin = reading.assembler->origin();
    reading_.erase(fd);
    server_.spawnAnswer(std::move(job));
}

int RillHttpServer::Reader::nextTimeoutMs() const {
    const auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(200);
    for (const auto& entry : reading_) next = std::min(next, entry.second.deadline);
    if (acceptPaused_) next = std::min(next, acceptResume_);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::max<int64_t>(0, ms) + 1);
}

void RillHttpServer::Reader::dropExpired() {
    const auto now = Clock::now();
    for (auto it = reading_.begin(); it != reading_.end();) {
        if (now >= it->second.deadline) {
            epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->first, nullptr);
            it = reading_.erase(it);
        } else {
            ++it;
        }
    }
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
    ev.data.fd = wake;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake, &ev);

    epoll_event events[64];
    while (server_.loop_.load()) {
        const int n = epoll_wait(epoll_.get(), events, 64, nextTimeoutMs());
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listen_) {
                acceptAll();
            } else if (fd != wake) {
                readFrom(fd);
            }
        }
        dropExpired();
        server_.joinFinishedAnswers();
    }
    // The connections still reading close with reading_.
}

RillHttpServer::RillHttpServer(int port, OfferListener* listener, const rill::OriginPolicy* origins)
    : port_(port), listener_(listener), origins_(origins) {}

RillHttpServer::~RillHttpServer() {
    stop();
}

int RillHttpServer::start() {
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
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    listenSocket_ = std::move(fd);
    wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        stopping_ = false;
    }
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
    boundPort_.store(ntohs(address.sin_port));
    return 0;
}

void RillHttpServer::stop() {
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
        stopping_ = true;
        answers.swap(answers_);
    }
    answersChanged_.notify_all();
    for (Answer& a : answers) a.thread.join();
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
    if (job.hasOrigin && (origins_ == nullptr || !origins_->originAllowed(job.origin))) {
        rill_log_line(RILL_LOG_WARNING, "signalling: refused a page of origin %.64s", job.origin.c_str());
        sendAll(fd, rill::kForbiddenReply, std::strlen(rill::kForbiddenReply));
    } else if (listener_ != nullptr) {
        auto reply = std::make_unique<char[]>(rill::kHttpReplySize);
        std::memset(reply.get(), 0, rill::kHttpReplySize);
        listener_->onOffer(job.body.c_str(), job.body.size(), reply.get(), job.peer);
        reply[rill::kHttpReplySize - 1] = '\0';
        // A refused offer gets no reply; its connection lingers like any other.
        if (reply[0] != '\0') {
            const std::string text =
                job.hasOrigin ? rill::replyForOrigin(reply.get(), job.origin) : std::string(reply.get());
            sendAll(fd, text.data(), text.size());
        }
    }
    std::unique_lock<std::mutex> lock(answersMutex_);
    // Linger before closing, but leave at once when the server stops.
    answersChanged_.wait_for(lock, std::chrono::milliseconds(rill::kReplyLingerMs),
                             [this] { return stopping_; });
    job.socket.reset();
    self->done = true;
    --answering_;
}

void RillHttpServer::joinFinishedAnswers() {
    std::list<Answer> finished;
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        for (auto it = answers_.begin(); it != answers_.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), answers_, it);
            it = next;
        }
    }
    // Each has only its return left.
    for (Answer& a : finished) a.thread.join();
}
