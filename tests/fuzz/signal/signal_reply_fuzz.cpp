// The outgoing signalling client's side of the exchange, without sockets: a media server's reply
// arrives in chunks (sized by the input's first byte) until its header and Content-Length bytes
// are in, its JSON fields are read, and the "sdp" field is applied as the answer to our offer,
// as the outgoing session does with what the server sends back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/rill_log.h"
#include "engine/rtc/peer_transport.h"
#include "engine/rtc/rtc_crypto.h"
#include "engine/signal/rill_http_post.h"

namespace {

struct Quiet : rtc::PeerTransport::Listener {
    void sendDatagram(const uint8_t*, size_t, const sockaddr_in&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rill_log_set_threshold(-1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::shared_ptr<rtc::RtcCrypto> crypto = rtc::RtcCrypto::acquire();
    if (!crypto || size == 0) return 0;
    const size_t chunk = 1 + data[0] * 37u;
    const char* p = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    std::string received, body;
    rill::SignalReplyState state = rill::SignalReplyState::NeedMore;
    while ((state = rill::signalReplyBody(received, &body)) == rill::SignalReplyState::NeedMore) {
        if (left == 0) return 0;  // the server stopped sending: the exchange fails
        const size_t n = left < chunk ? left : chunk;
        if (received.size() + n > rill::kMaxSignalReply) return 0;
        received.append(p, n);
        p += n;
        left -= n;
    }
    if (state != rill::SignalReplyState::Complete) return 0;
    // The body is the bytes right after the header, never more than arrived.
    const size_t headerEnd = received.find("\r\n\r\n");
    if (headerEnd == std::string::npos || received.compare(headerEnd + 4, body.size(), body) != 0 ||
        headerEnd + 4 + body.size() > received.size())
        std::abort();

    auto fields = rill::parseSignalReply(body);
    if (std::atoi(fields["code"].c_str()) != 0 || fields["sdp"].empty()) return 0;
    std::string answer;
    for (char c : fields["sdp"])
        if (c != '\r') answer += c;

    rtc::PeerTransportConfig config;
    config.answerer = false;
    config.localPort = 20000;
    config.addresses = {"10.213.0.1"};
    Quiet quiet;
    rtc::PeerTransport transport(config, &quiet);
    if (transport.init() != 0) return 0;
    std::string offer;
    if (transport.buildLocalSdp(2, offer) != 0) std::abort();  // our own offer always builds
    transport.applyRemoteSdp(answer.c_str(), answer.size());
    return 0;
}
