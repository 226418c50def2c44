#include "engine/signal/rill_http_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/rillutil/rill_log.h"
#include "engine/signal/http_request_assembler.h"
#include "engine/signal/rill_answer.h"

namespace rill {

// Shared by the server and its detached connection threads, so a thread never touches a server
// record that is gone, and stop can wait until the last thread has left the offer callback.
struct HttpConnections {
    std::mutex mutex;
    std::condition_variable changed;
    int active = 0;
    bool stopping = false;
};

namespace {

using Clock = std::chrono::steady_clock;

void setReceiveTimeout(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool retryable(int err) {
    return err == EINTR || err == EAGAIN || err == EWOULDBLOCK;
}

struct ConnectionJob {
    int socket;
    char peer[32];
    RillOfferCallback onOffer;
    void* user;
    std::shared_ptr<HttpConnections> connections;
};

void serveConnection(const ConnectionJob& job) {
    setReceiveTimeout(job.socket, 200);
    auto assembler = std::make_unique<HttpRequestAssembler>();
    auto chunk = std::make_unique<char[]>(HttpRequestAssembler::kChunkSize);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs);

    HttpRequestAssembler::State state = HttpRequestAssembler::State::NeedMore;
    while (state == HttpRequestAssembler::State::NeedMore && Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(job.connections->mutex);
            if (job.connections->stopping) break;
        }
        ssize_t n = recv(job.socket, chunk.get(), HttpRequestAssembler::kChunkSize, 0);
        if (n == 0) break;
        if (n < 0) {
            int err = errno;
            if (retryable(err)) continue;
            rill_log_line(RILL_LOG_ERROR, "%s, recv returned %d. GetSockError(): %d (%s)",
                          "rill_run_http_thread", -1, err, std::strerror(err));
            break;
        }
        state = assembler->feed(chunk.get(), static_cast<size_t>(n));
    }

    if (state == HttpRequestAssembler::State::Complete && job.onOffer != nullptr) {
        auto reply = std::make_unique<char[]>(kHttpReplySize);
        std::memset(reply.get(), 0, kHttpReplySize);
        const std::string& body = assembler->body();
        job.onOffer(body.c_str(), static_cast<int>(body.size()) + 1, reply.get(), job.peer, job.user);
        reply[kHttpReplySize - 1] = '\0';
        size_t len = std::strlen(reply.get());
        for (size_t sent = 0; sent < len;) {
            ssize_t n = send(job.socket, reply.get() + sent, len - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // Linger before closing, but leave at once when the server stops.
        std::unique_lock<std::mutex> lock(job.connections->mutex);
        job.connections->changed.wait_for(lock, std::chrono::milliseconds(kReplyLingerMs),
                                          [&] { return job.connections->stopping; });
    }
    close(job.socket);
}

void runConnection(ConnectionJob job) {
    serveConnection(job);
    std::lock_guard<std::mutex> lock(job.connections->mutex);
    --job.connections->active;
    job.connections->changed.notify_all();
}

void runListener(RillHttpServer* server) {
    server->running = 1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    server->listenSocket = fd;
    setReceiveTimeout(fd, 200);  // accept wakes up to look at the loop flag
    int one = 1;
    // A restart must not fail on connections of the previous run still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    rill_log_line(RILL_LOG_TRACE, "\nhttp tcp server is starting,listenPort==%d", server->port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&server->bindAddress), sizeof server->bindAddress) != 0) {
        rill_log_line(RILL_LOG_ERROR, "http server bind error(%d)", errno);
        std::exit(1);
    }
    listen(fd, 5);
    while (true) {
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        int conn = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
        if (conn >= 0) {
            server->acceptedSocket = conn;
            inet_ntop(AF_INET, &peer.sin_addr, server->peerAddress, sizeof server->peerAddress);
            ConnectionJob job{conn, {}, server->onOffer, server->user, server->connections};
            std::memcpy(job.peer, server->peerAddress, sizeof job.peer);
            {
                std::lock_guard<std::mutex> lock(server->connections->mutex);
                ++server->connections->active;
            }
            try {
                std::thread(runConnection, job).detach();
            } catch (const std::system_error&) {
                rill_log_line(RILL_LOG_ERROR, "RillThread::start could not start thread");
                close(conn);
                std::lock_guard<std::mutex> lock(server->connections->mutex);
                --server->connections->active;
            }
        }
        if (server->loop == 0) break;
    }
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
    int fd = server->listenSocket;
    if (fd >= 0) shutdown(fd, SHUT_RDWR);  // ends a pending accept at once
    // The listener also looks at the loop flag every 200 ms, when its accept times out.
    if (server->thread.joinable()) server->thread.join();
    fd = server->listenSocket.exchange(-1);
    if (fd >= 0) close(fd);
    if (server->connections) {
        std::unique_lock<std::mutex> lock(server->connections->mutex);
        server->connections->stopping = true;
        server->connections->changed.notify_all();
        server->connections->changed.wait(lock, [&] { return server->connections->active == 0; });
    }
}
