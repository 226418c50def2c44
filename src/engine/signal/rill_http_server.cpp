#include "engine/signal/rill_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/rill_log.h"
#include "base/rill_process_exit.h"
#include "engine/signal/http_request_assembler.h"
#include "engine/signal/origin_policy.h"
#include "engine/signal/rill_answer.h"

namespace rill {

// Shared by the server and its detached answering threads, so a thread never touches a server
// record that is gone, and stop can wait until the last thread has left the offer callback.
struct HttpConnections {
    std::mutex mutex;
    std::condition_variable changed;
    int active = 0;  // answering threads
    bool stopping = false;
};

namespace {

using Clock = std::chrono::steady_clock;

// A connection whose request is still arriving.
struct Reading {
    char peer[32] = {};
    Clock::time_point deadline;
    std::unique_ptr<HttpRequestAssembler> assembler = std::make_unique<HttpRequestAssembler>();
};

// A complete request, answered on its own thread.
struct AnswerJob {
    int socket;
    char peer[32];
    std::string body;
    bool hasOrigin;
    std::string origin;
    RillOfferCallback onOffer;
    void* user;
    std::shared_ptr<HttpConnections> connections;
};

void sendAll(int fd, const char* data, size_t len) {
    for (size_t sent = 0; sent < len;) {
        ssize_t n = send(fd, data + sent, len - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
}

void answer(const AnswerJob& job) {
    if (job.hasOrigin && !originAllowed(job.origin)) {
        rill_log_line(RILL_LOG_WARNING, "signalling: refused a page of origin %.64s", job.origin.c_str());
        sendAll(job.socket, kForbiddenReply, std::strlen(kForbiddenReply));
    } else if (job.onOffer != nullptr) {
        auto reply = std::make_unique<char[]>(kHttpReplySize);
        std::memset(reply.get(), 0, kHttpReplySize);
        job.onOffer(job.body.c_str(), static_cast<int>(job.body.size()) + 1, reply.get(), job.peer, job.user);
        reply[kHttpReplySize - 1] = '\0';
        // A refused offer gets no reply; its connection lingers like any other.
        if (reply[0] != '\0') {
            const std::string text =
                job.hasOrigin ? replyForOrigin(reply.get(), job.origin) : std::string(reply.get());
            sendAll(job.socket, text.data(), text.size());
        }
    }
    // Linger before closing, but leave at once when the server stops.
    std::unique_lock<std::mutex> lock(job.connections->mutex);
    job.connections->changed.wait_for(lock, std::chrono::milliseconds(kReplyLingerMs),
                                      [&] { return job.connections->stopping; });
}

void runAnswer(AnswerJob job) {
    answer(job);
    close(job.socket);
    std::lock_guard<std::mutex> lock(job.connections->mutex);
    --job.connections->active;
    job.connections->changed.notify_all();
}

bool outOfDescriptors(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

class Listener {
  public:
    explicit Listener(RillHttpServer* server) : server_(server) {}

    void run();

  private:
    int openConnections() {
        std::lock_guard<std::mutex> lock(server_->connections->mutex);
        return static_cast<int>(reading_.size()) + server_->connections->active;
    }
    void acceptAll();
    void readFrom(int fd);
    void handOff(int fd, Reading& reading);
    void drop(int fd);
    bool evictOldestReading();
    void pauseAccepting(bool paused);
    int nextTimeoutMs();
    void dropExpired();

    RillHttpServer* server_;
    int epoll_ = -1;
    int listen_ = -1;
    std::unordered_map<int, Reading> reading_;
    bool acceptPaused_ = false;
    Clock::time_point acceptResume_;
};

void Listener::pauseAccepting(bool paused) {
    if (acceptPaused_ == paused) return;
    acceptPaused_ = paused;
    epoll_event ev{};
    ev.events = paused ? 0u : static_cast<uint32_t>(EPOLLIN);
    ev.data.fd = listen_;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, listen_, &ev);
}

void Listener::acceptAll() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        int conn =
            accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn < 0) {
            const int err = errno;
            if (outOfDescriptors(err)) {
                // Accepting again at once would fail again at once: wait for descriptors.
                rill_log_line(RILL_LOG_ERROR, "signalling: no descriptor for a connection (%s)",
                              std::strerror(err));
                pauseAccepting(true);
                acceptResume_ = Clock::now() + std::chrono::milliseconds(kAcceptBackoffMs);
            }
            if (err == ECONNABORTED || err == EINTR) continue;
            return;
        }
        // At the cap the connection that has waited longest for its request makes room (an
        // idle flood cannot keep a real offer out); with every place answering, the new one goes.
        if (openConnections() >= kMaxConnections && !evictOldestReading()) {
            close(conn);
            continue;
        }
        server_->acceptedSocket = conn;
        inet_ntop(AF_INET, &peer.sin_addr, server_->peerAddress, sizeof server_->peerAddress);
        Reading reading;
        std::memcpy(reading.peer, server_->peerAddress, sizeof reading.peer);
        reading.deadline = Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = conn;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, conn, &ev) != 0) {
            close(conn);
            continue;
        }
        reading_.emplace(conn, std::move(reading));
    }
}

bool Listener::evictOldestReading() {
    if (reading_.empty()) return false;
    auto oldest = reading_.begin();
    for (auto it = reading_.begin(); it != reading_.end(); ++it) {
        if (it->second.deadline < oldest->second.deadline) oldest = it;
    }
    drop(oldest->first);
    return true;
}

void Listener::drop(int fd) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    reading_.erase(fd);
}

void Listener::readFrom(int fd) {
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

void Listener::handOff(int fd, Reading& reading) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    // The answering thread writes with plain blocking sends, bounded by a send time-out.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{kRequestDeadlineMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    AnswerJob job{fd,
                  {},
                  reading.assembler->body(),
                  reading.assembler->hasOrigin(),
                  reading.assembler->origin(),
                  server_->onOffer,
                  server_->user,
                  server_->connections};
    std::memcpy(job.peer, reading.peer, sizeof job.peer);
    reading_.erase(fd);
    {
        std::lock_guard<std::mutex> lock(server_->connections->mutex);
        ++server_->connections->active;
    }
    try {
        std::thread(runAnswer, std::move(job)).detach();
    } catch (const std::system_error&) {
        rill_log_line(RILL_LOG_ERROR, "RillThread::start could not start thread");
        close(fd);
        std::lock_guard<std::mutex> lock(server_->connections->mutex);
        --server_->connections->active;
    }
}

int Listener::nextTimeoutMs() {
    const auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(200);
    for (const auto& entry : reading_) next = std::min(next, entry.second.deadline);
    if (acceptPaused_) next = std::min(next, acceptResume_);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::max<int64_t>(0, ms) + 1);
}

void Listener::dropExpired() {
    const auto now = Clock::now();
    for (auto it = reading_.begin(); it != reading_.end();) {
        if (now >= it->second.deadline) {
            epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
            close(it->first);
            it = reading_.erase(it);
        } else {
            ++it;
        }
    }
    if (acceptPaused_ && now >= acceptResume_) pauseAccepting(false);
}

void Listener::run() {
    listen_ = server_->listenSocket;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &ev);
    const int wake = server_->wakeFd;
    ev.data.fd = wake;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake, &ev);

    epoll_event events[64];
    while (server_->loop != 0) {
        const int n = epoll_wait(epoll_, events, 64, nextTimeoutMs());
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listen_) {
                acceptAll();
            } else if (fd != wake) {
                readFrom(fd);
            }
        }
        dropExpired();
    }
    for (const auto& entry : reading_) close(entry.first);
    reading_.clear();
    close(epoll_);
}

void runListener(RillHttpServer* server) {
    server->running = 1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    server->listenSocket = fd;
    int one = 1;
    // A restart must not fail on connections of the previous run still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    rill_log_line(RILL_LOG_TRACE, "\nhttp tcp server is starting,listenPort==%d", server->port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&server->bindAddress), sizeof server->bindAddress) != 0) {
        rill_log_line(RILL_LOG_ERROR, "http server bind error(%d)", errno);
        rill_exit_process(1);
    }
    listen(fd, kListenBacklog);
    Listener(server).run();
    server->running = 0;
}

}  // namespace
}  // namespace rill

int rill_http_server_init(RillHttpServer* server, int port) {
    if (server == nullptr) return 4001;
    server->listenSocket = -1;
    server->port = port;
    server->bindAddress = sockaddr_in{};
    server->bindAddress.sin_family = AF_INET;
    server->bindAddress.sin_port = htons(static_cast<uint16_t>(port));
    server->bindAddress.sin_addr.s_addr = htonl(INADDR_ANY);
    server->connections = std::make_shared<rill::HttpConnections>();
    return 0;
}

int rill_http_server_start(RillHttpServer* server) {
    if (server == nullptr || server->connections == nullptr) return -1;
    server->loop = 1;  // set before the thread runs, so an early stop is never overwritten
    server->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        server->thread = std::thread(rill::runListener, server);
    } catch (const std::system_error&) {
        server->loop = 0;
        rill_log_line(RILL_LOG_ERROR, "RillThread::start could not start thread");
        return -1;
    }
    return 0;
}

void rill_http_server_stop(RillHttpServer* server) {
    if (server == nullptr) return;
    server->loop = 0;
    const int wake = server->wakeFd;
    if (wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
    }
    if (server->thread.joinable()) server->thread.join();
    int fd = server->listenSocket.exchange(-1);
    if (fd >= 0) close(fd);
    fd = server->wakeFd.exchange(-1);
    if (fd >= 0) close(fd);
    if (server->connections) {
        std::unique_lock<std::mutex> lock(server->connections->mutex);
        server->connections->stopping = true;
        server->connections->changed.notify_all();
        server->connections->changed.wait(lock, [&] { return server->connections->active == 0; });
    }
}
