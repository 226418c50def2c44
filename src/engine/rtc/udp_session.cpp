/*
 * Drives one peer connection over a UDP socket. open() binds the socket and creates the
 * PeerTransport, or reuses one that prepare() made earlier. start() registers the session with the
 * shared UdpReceiveLoop, which then calls onDatagram and onDeadline to feed packets and timers
 * into the transport. The transport calls sendDatagram or sendDatagrams to put its output on the
 * socket, and its other events go to the upper listener when there is one. stop() unregisters the
 * session under registrationMutex_, and the optional drop filter watches both directions.
 */
#include "engine/rtc/udp_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/rill_log.h"

namespace rtc {

UdpSession::UdpSession(const PeerTransportConfig& config, PeerTransport::Listener* upper)
    : config_(config), upper_(upper) {}

UdpSession::~UdpSession() {
    // Stopping first means the receive loop no longer calls onDatagram or onDeadline by the time
    // the transport is destroyed.
    stop();
    transport_.reset();
}

int UdpSession::prepare() {
    // A second call, or open() after prepare(), keeps the existing transport and returns 0.
    if (transport_) return 0;
    transport_ = std::make_unique<PeerTransport>(config_, static_cast<PeerTransport::Listener*>(this));
    const int r = transport_->init();
    // On failure the transport is dropped, so a later prepare() or open() tries again and start()
    // refuses to register.
    if (r != 0) transport_.reset();
    return r;
}

int UdpSession::open(const char* bindAddress, int port) {
    rill_log_line(RILL_LOG_TRACE, "\n udp server is starting,localPort=%d", port);
    // SOCK_CLOEXEC keeps the descriptor out of child processes.
    socket_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket_.valid() && socket_.get() < FD_SETSIZE) {
        // Sessions' sockets go above the descriptors a select()-based library can watch (the
        // renderer's UPnP library uses select): thousands of sessions then never push its own
        // sockets past FD_SETSIZE. Below a descriptor limit of FD_SETSIZE this fails and the
        // socket stays where it is.
        const int high = fcntl(socket_.get(), F_DUPFD_CLOEXEC, FD_SETSIZE);
        if (high >= 0) socket_.reset(high);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // An invalid socket, a bindAddress that does not parse or a failed bind all return -1 here,
    // before any transport is created.
    if (!socket_.valid() || inet_pton(AF_INET, bindAddress, &a.sin_addr) != 1 ||
        bind(socket_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        rill_log_line(RILL_LOG_ERROR, "Udp server bind error");
        return -1;
    }
    socklen_t len = sizeof a;
    // With port 0 the kernel picks the port, and getsockname reads it back. For example, port 0
    // may come back as 50123, which localPort_ and config_ then carry.
    getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    localPort_ = ntohs(a.sin_port);
    // Both buffers are asked for 4 MiB, but setsockopt failures are ignored and the kernel may cap
    // the size.
    int buffer = 4 * 1024 * 1024;
    setsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    config_.localPort = localPort_;
    // A transport made by prepare() was built from the config without the bound port, so the port
    // is handed to it directly.
    if (transport_) {
        transport_->setLocalPort(localPort_);
        return 0;
    }
    return prepare() == 0 ? 0 : -1;
}

void UdpSession::start() {
    std::lock_guard<std::mutex> lock(registrationMutex_);
    // A second start(), or a start() without a transport, does nothing.
    if (started_ || !transport_) return;
    started_ = true;
    registration_ = UdpReceiveLoop::shared().add(static_cast<UdpReceiveLoop::Client*>(this), socket_.get());
}

void UdpSession::stop() {
    // The id is copied under the lock and removed outside it, because remove may wait for the loop
    // and the mutex is never held while waiting.
    uint64_t registration;
    {
        std::lock_guard<std::mutex> lock(registrationMutex_);
        registration = registration_;
        started_ = false;
    }
    // Removing twice is harmless: a second stop() racing the first one waits as well.
    UdpReceiveLoop::shared().remove(registration);
}

void UdpSession::disconnect() {
    stop();
    // The close runs after stop(), so it happens while no loop thread is handling this session's
    // datagrams.
    if (transport_) transport_->close();
}

void UdpSession::onDatagram(const uint8_t* data, size_t length, const sockaddr_in& from, int64_t nowUs) {
    // A filtered incoming datagram never reaches the transport.
    if (drop_ && drop_(Way::Incoming, data, length)) return;
    transport_->onUdpPacket(data, length, from, nowUs);
}

int64_t UdpSession::onDeadline(int64_t nowUs) {
    // The transport's return value goes back to the loop as the session's next deadline.
    return transport_->onTimeout(nowUs);
}

void UdpSession::sendDatagram(const uint8_t* data, size_t length, const sockaddr_in& to) {
    if (drop_ && drop_(Way::Outgoing, data, length)) return;
    // The result of sendto is not checked.
    sendto(socket_.get(), data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void UdpSession::sendDatagrams(const uint8_t* const* data, const size_t* lengths, size_t count,
                               const sockaddr_in& to) {
    // Without a filter the whole batch goes out through batch_. With a filter, each datagram goes
    // singly through sendDatagram so the filter sees every packet.
    if (!drop_) {
        batch_.send(socket_.get(), data, lengths, count, to);
        return;
    }
    for (size_t i = 0; i < count; ++i) sendDatagram(data[i], lengths[i], to);
}

void UdpSession::onKeyFrameRequest() {
    // Each listener event is passed on only when an upper listener was given.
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
