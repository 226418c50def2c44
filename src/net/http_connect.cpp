/*
 * Opens TCP connections to a dotted IPv4 address with a bounded connect time and sends request
 * text over them. connectSocket creates a close-on-exec socket and hands it to connectWithTimeout,
 * which makes the socket non-blocking, starts the connect, waits for the outcome in waitWritable
 * and makes the socket blocking again before returning. On any failure the socket is closed inside
 * connectWithTimeout, so a caller owns the descriptor only when it gets it back.
 */
#include "net/http_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/console_print.h"

namespace {

bool setBlocking(int sock, bool blocking) {
    int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(sock, F_SETFL, flags) == 0;
}

bool waitWritable(int sock, int timeoutMs) {
    pollfd pfd{sock, POLLOUT, 0};
    int rc;
    do {
        rc = poll(&pfd, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    // poll returns 0 on time-out and leaves errno as connect set it; connectWithTimeout then turns
    // that EINPROGRESS into ETIMEDOUT.
    if (rc <= 0) return false;
    int pending = 0;
    socklen_t len = sizeof(pending);
    // Becoming writable only means the connect finished; SO_ERROR says whether it succeeded, and
    // its code goes into errno for the caller's message.
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) return false;
    if (pending != 0) errno = pending;
    return pending == 0;
}

}  // namespace

SocketCloser::~SocketCloser() {
    if (sock_ >= 0) close(sock_);
}

int connectWithTimeout(int sock, const char* ipv4, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = false;
    if (ipv4 && port >= 0 && port <= 65535 && inet_pton(AF_INET, ipv4, &addr.sin_addr) == 1 &&
        setBlocking(sock, false)) {
        if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            connected = waitWritable(sock, kConnectTimeoutSeconds * 1000);
            if (!connected && errno == EINPROGRESS) errno = ETIMEDOUT;
        }
        // Restored on both outcomes, so the returned socket blocks in later send and recv calls.
        setBlocking(sock, true);
    } else {
        errno = EINVAL;
    }
    // The socket is closed here, so connectSocket must not close it again.
    if (!connected) {
        close(sock);
        return -1;
    }
    return 0;
}

int connectSocket(const char* ipv4, int port) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        consolePrint("[%s][%d]Socket Error: %s!", "connectSocket", __LINE__, std::strerror(errno));
        return -1;
    }
    if (connectWithTimeout(sock, ipv4, port) != 0) {
        consolePrint("[%s][%d]Connect Error: %s!", "connectSocket", __LINE__, std::strerror(errno));
        return -1;
    }
    return sock;
}

// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
void sendText(int sock, const char* text) {
    (void)send(sock, text, std::strlen(text), MSG_NOSIGNAL);
}
