#include "engine/rtc/udp_session.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "engine/rillutil/rill_log.h"

namespace rtc {

int64_t monotonicMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

UdpSession::UdpSession(const PeerTransportConfig& config, PeerTransport::Listener* upper)
    : config_(config), upper_(upper) {}

UdpSession::~UdpSession() {
    stop();
    transport_.reset();
    if (fd_ >= 0) ::close(fd_);
}

int UdpSession::open(const char* bindAddress, int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd_ < 0 || inet_pton(AF_INET, bindAddress, &a.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        rill_log_line(RILL_LOG_ERROR, "Udp server bind error");
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    localPort_ = ntohs(a.sin_port);
    int buffer = 4 * 1024 * 1024;
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    config_.localPort = localPort_;
    transport_ = std::make_unique<PeerTransport>(config_, static_cast<PeerTransport::Listener*>(this));
    return transport_->init() == 0 ? 0 : -1;
}

void UdpSession::start() {
    if (loop_.exchange(true)) return;
    thread_ = std::thread([this] { run(); });
}

void UdpSession::stop() {
    loop_ = false;
    if (thread_.joinable()) thread_.join();
}

void UdpSession::disconnect() {
    stop();
    if (transport_) transport_->close();
}

void UdpSession::run() {
    std::vector<uint8_t> datagram(65536);  // whatever the peer sends arrives whole
    uint8_t* buf = datagram.data();
    int64_t deadline = monotonicMicros();
    while (loop_) {
        int64_t now = monotonicMicros();
        if (now >= deadline) deadline = transport_->onTimeout(now);
        int waitMs = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>((deadline - now) / 1000, 20)));
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) continue;
        for (int i = 0; i < 64; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n =
                recvfrom(fd_, buf, datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) break;
            if (drop_ && drop_(dropUser_, false, buf, static_cast<size_t>(n))) continue;
            transport_->onUdpPacket(buf, static_cast<size_t>(n), from, monotonicMicros());
        }
    }
}

void UdpSession::sendDatagram(const uint8_t* data, size_t length, const sockaddr_in& to) {
    if (drop_ && drop_(dropUser_, true, data, length)) return;
    sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void UdpSession::sendDatagrams(const uint8_t* const* data, const size_t* lengths, size_t count,
                               const sockaddr_in& to) {
    if (!drop_) {
        batch_.send(fd_, data, lengths, count, to);
        return;
    }
    for (size_t i = 0; i < count; ++i) sendDatagram(data[i], lengths[i], to);
}

void UdpSession::onKeyFrameRequest() {
    if (upper_) upper_->onKeyFrameRequest();
}
void UdpSession::onCloseAlert(const char* type, const char* description) {
    if (upper_) upper_->onCloseAlert(type, description);
}
void UdpSession::onReceivedFrame(const RtcReceivedFrame& frame) {
    if (upper_) upper_->onReceivedFrame(frame);
}
void UdpSession::onRemoteCodecInfo(const RemoteCodecInfo& info) {
    if (upper_) upper_->onRemoteCodecInfo(info);
}
void UdpSession::onConnected() {
    if (upper_) upper_->onConnected();
}

}  // namespace rtc
