// The thin driver of one peer connection: a UDP socket bound to the session's port, read by the
// process's shared receive loop, which feeds every datagram and the timers into the PeerTransport.
// Sending (media from the send loop, replies from the receive loop) goes straight out of the
// socket.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "base/unique_fd.h"
#include "engine/rtc/peer_transport.h"
#include "engine/rtc/udp_batch.h"
#include "engine/rtc/udp_receive_loop.h"

namespace rtc {

class UdpSession : private PeerTransport::Listener, private UdpReceiveLoop::Client {
  public:
    enum class Way { Incoming, Outgoing };
    // Test hook: sees each datagram arriving (on the receive loop) or leaving (on the thread that
    // sends it) and drops it by returning true.
    using DropFilter = std::function<bool(Way way, const uint8_t* data, size_t length)>;

    // upper receives every event but the datagrams to send; may be null.
    UdpSession(const PeerTransportConfig& config, PeerTransport::Listener* upper);
    ~UdpSession() override;
    UdpSession(const UdpSession&) = delete;
    UdpSession& operator=(const UdpSession&) = delete;

    // Creates the transport before any socket exists, so that the peer's description can be
    // read (and refused) first: 0 or the transport's error.
    int prepare();
    // Binds the UDP socket ("0.0.0.0" for all interfaces) and, unless prepare() came first,
    // creates the transport: 0, or -1 with "Udp server bind error" logged.
    int open(const char* bindAddress, int port);
    PeerTransport& transport() { return *transport_; }
    // Hands the socket to the receive loop. The offer, the answer and startOfferer come before:
    // from then on only the publish calls, sendRequest and isAlive/isConnected may be used from
    // other threads.
    void start();
    // Takes the socket out of the receive loop: once it returns, no datagram or timer of this
    // session is handled (from inside the session's own events it cannot wait for the one in
    // progress). The socket closes with the object.
    void stop();
    // Stops, then sends the DTLS close notify.
    void disconnect();
    int localPort() const { return localPort_; }
    // Set before start(); the filter is called from the receive loop and the sending threads at once.
    void setDropFilter(DropFilter drop) { drop_ = std::move(drop); }

  private:
    // UdpReceiveLoop::Client
    void onDatagram(const uint8_t* data, size_t length, const sockaddr_in& from, int64_t nowUs) override;
    int64_t onDeadline(int64_t nowUs) override;
    // PeerTransport::Listener
    void sendDatagram(const uint8_t* data, size_t length, const sockaddr_in& to) override;
    void sendDatagrams(const uint8_t* const* data, const size_t* lengths, size_t count,
                       const sockaddr_in& to) override;
    void onKeyFrameRequest() override;
    void onCloseAlert(const char* type, const char* description) override;
    void onReceivedFrame(const RtcReceivedFrame& frame) override;
    void onRemoteCodecInfo(const RemoteCodecInfo& info) override;
    void onConnected() override;

    // Passed by argument
    PeerTransportConfig config_;
    PeerTransport::Listener* upper_;
    // Allocated by this
    std::unique_ptr<PeerTransport> transport_;
    UniqueFd socket_;
    int localPort_ = 0;
    std::mutex registrationMutex_;  // never held while the loop is waited for
    bool started_ = false;
    uint64_t registration_ = 0;  // the last one, kept after stop()
    UdpBatchSender batch_;       // send loop only
    DropFilter drop_;
};

}  // namespace rtc
