// A small HTTP peer on 127.0.0.1 (ephemeral port) for the exchange tests: it records every
// request and answers with the pieces its handler returns, each piece sent separately so that the
// client sees separate reads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer {
  public:
    // Pieces of the answer; an empty list sends nothing and holds the connection until the client
    // closes it.
    using Handler = std::function<std::vector<std::string>(const std::string& request)>;

    explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(listen_, 8);
        socklen_t len = sizeof(addr);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackHttpServer() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    int port() const { return port_; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    static bool waitReadable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

    // Headers, then as many body bytes as Content-Length says (any case of the field name).
    static std::string readRequest(int fd) {
        std::string req;
        char buf[4096];
        size_t need = std::string::npos;
        while (waitReadable(fd, 3000)) {
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
            size_t blank = req.find("\r\n\r\n");
            if (blank == std::string::npos) continue;
            if (need == std::string::npos) {
                std::string lower = req.substr(0, blank);
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                size_t cl = lower.find("content-length: ");
                need = blank + 4 + (cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 16)));
            }
            if (req.size() >= need) break;
        }
        return req;
    }

    void run() {
        while (!stop_) {
            if (!waitReadable(listen_, 50)) continue;
            int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            std::string req = readRequest(fd);
            std::vector<std::string> pieces;
            {
                // The handler runs under the lock too: a test that reads requests() after its
                // exchange sees whatever the handler wrote.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(req);
                pieces = handler_(req);
            }
            for (size_t i = 0; i < pieces.size(); ++i) {
                if (i) std::this_thread::sleep_for(std::chrono::milliseconds(60));
                send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
            }
            if (!pieces.empty()) shutdown(fd, SHUT_WR);
            // Drain until the client closes, so that unread bytes never turn the close into a reset.
            char sink[1024];
            while (!stop_ && waitReadable(fd, 100) && recv(fd, sink, sizeof(sink), 0) > 0) {
            }
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (!stop_ && pieces.empty() && std::chrono::steady_clock::now() < until) {
                if (waitReadable(fd, 50) && recv(fd, sink, sizeof(sink), 0) <= 0) break;
            }
            close(fd);
        }
    }

    Handler handler_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The HTTP answer with a CONTENT-LENGTH header (as the renderer's UPnP library writes it).
inline std::string httpAnswer(int status, const std::string& reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n\r\n" + body;
}
