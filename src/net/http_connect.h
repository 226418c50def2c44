// TCP/IPv4 connections for the raw HTTP exchanges with the cloud API and remote renderers.
#pragma once

// Connect time-out of every exchange.
constexpr int kConnectTimeoutSeconds = 3;

// A connected blocking socket, or -1 (the socket is already closed then).
int connectSocket(const char* ipv4, int port);

// Non-blocking connect that waits at most kConnectTimeoutSeconds for the socket to become
// writable. 0 when connected (the socket is blocking again); -1 after closing the socket. An
// address that is not dotted IPv4 text fails without any network attempt.
int connectWithTimeout(int sock, const char* ipv4, int port);

// Hands the whole text to the socket in one send call; the count sent is not checked.
void sendText(int sock, const char* text);

// Closes the socket when it owns one.
class SocketCloser {
  public:
    explicit SocketCloser(int sock) : sock_(sock) {}
    ~SocketCloser();
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;

  private:
    int sock_;
};
