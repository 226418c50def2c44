// Every datagram kind through one answering connection that has applied an offer: STUN, DTLS
// records and SRTP before keying.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/rill_log.h"
#include "engine/rtc/peer_transport.h"

namespace {
struct Null : rtc::PeerTransport::Listener {
    // Drops every datagram the transport would send.
    void sendDatagram(const uint8_t*, size_t, const sockaddr_in&) override {}
};

rtc::PeerTransport& transport() {
    static Null listener;
    // Built once per process: the transport is initialised, applies a fixed recvonly H.264 video
    // offer and builds its answer, so each input meets a connection past offer and answer.
    static std::unique_ptr<rtc::PeerTransport> t = [] {
        rtc::PeerTransportConfig c;
        auto p = std::make_unique<rtc::PeerTransport>(c, &listener);
        p->init();
        const std::string offer =
            "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
            "a=ice-ufrag:abcd\r\na=ice-pwd:0123456789abcdef01234567\r\na=mid:0\r\na=recvonly\r\n"
            "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\n";
        // Return values here go unchecked, so a failed step still leaves the transport in use.
        p->applyRemoteSdp(offer.data(), offer.size());
        std::string answer;
        p->buildLocalSdp(1, answer);
        return p;
    }();
    return *t;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rill_log_set_threshold(-1);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(5000);
    // Every input reaches the same transport, so its state carries from one input to the next; the
    // time argument is always 1000000.
    transport().onUdpPacket(data, size, from, 1000000);
    return 0;
}
