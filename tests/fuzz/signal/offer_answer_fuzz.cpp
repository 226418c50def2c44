// The whole answer to a viewer's POST, without sockets: the request bytes (cut into chunks by the
// input's first byte) go through the request assembler and the origin check, the offer it yields
// is applied to an answering transport, and the answer is written as the JSON reply, in the order
// the signalling server and the session take these steps. The reply must be what a viewer can
// read: a whole HTTP response whose Content-Length matches its body, and a JSON object whose
// "sdp" string our own SDP parser reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/rill_log.h"
#include "engine/rtc/peer_transport.h"
#include "engine/rtc/rtc_crypto.h"
#include "engine/rtc/sdp_description.h"
#include "engine/signal/http_request_assembler.h"
#include "engine/signal/origin_policy.h"
#include "engine/signal/rill_answer.h"

namespace {

struct Quiet : rtc::PeerTransport::Listener {
    void sendDatagram(const uint8_t*, size_t, const sockaddr_in&) override {}
};

// The JSON body the answer writer makes: {"code":0,"id":"...","sdp":"...","type":"answer"}, the
// SDP string a valid JSON string (escapes \r \n \" \\ and \uXXXX only); *sdp is its text.
bool wellFormedAnswer(const std::string& body, std::string* sdp) {
    static const std::string kHead = "{\"code\":0,\"id\":\"";
    static const std::string kSdp = "\",\"sdp\":\"";
    static const std::string kTail = "\",\"type\":\"answer\"}";
    if (body.compare(0, kHead.size(), kHead) != 0) return false;
    const size_t sdpAt = body.find(kSdp, kHead.size());
    if (sdpAt == std::string::npos || body.size() < kTail.size() ||
        body.compare(body.size() - kTail.size(), kTail.size(), kTail) != 0)
        return false;
    const size_t begin = sdpAt + kSdp.size(), end = body.size() - kTail.size();
    if (end < begin) return false;
    sdp->clear();
    for (size_t i = begin; i < end; ++i) {
        const char c = body[i];
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            *sdp += c;
            continue;
        }
        if (++i >= end) return false;
        const char e = body[i];
        if (e == 'u') {
            if (i + 4 >= end) return false;
            *sdp += static_cast<char>(std::strtol(body.substr(i + 1, 4).c_str(), nullptr, 16));
            i += 4;
        } else if (e == 'r' || e == 'n') {
            *sdp += e == 'r' ? '\r' : '\n';
        } else if (e == '"' || e == '\\') {
            *sdp += e;
        } else {
            return false;
        }
    }
    return true;
}

// The station's origins, as the engine's server holds them.
rill::OriginPolicy& origins() {
    static rill::OriginPolicy policy;
    return policy;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rill_log_set_threshold(-1);
    origins().addAllowedOrigins("http://10.213.0.1:49152, http://station.example");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The certificate is made once per process, as in the station.
    static const std::shared_ptr<rtc::RtcCrypto> crypto = rtc::RtcCrypto::acquire();
    if (!crypto || size == 0) return 0;
    const size_t chunk = 1 + data[0] * 61u;
    rill::HttpRequestAssembler assembler;
    const char* p = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    while (left > 0 && assembler.state() == rill::HttpRequestAssembler::State::NeedMore) {
        const size_t n = left < chunk ? left : chunk;
        assembler.feed(p, n);
        p += n;
        left -= n;
    }
    if (assembler.state() != rill::HttpRequestAssembler::State::Complete) return 0;
    if (assembler.hasOrigin() && !origins().originAllowed(assembler.origin())) return 0;

    rtc::PeerTransportConfig config;
    config.answerer = true;
    config.localPort = 20000;
    config.addresses = {"10.213.0.1"};
    Quiet quiet;
    rtc::PeerTransport transport(config, &quiet);
    if (transport.init() != 0) return 0;
    const std::string& offer = assembler.body();
    if (transport.applyRemoteSdp(offer.c_str(), offer.size()) != 0) return 0;
    std::string answer;
    if (transport.buildLocalSdp(transport.offerDirection(), answer) != 0) return 0;
    auto reply = std::make_unique<char[]>(rill::kHttpReplySize);
    const size_t n = rill::makeAnswerResponse(answer.c_str(), reply.get(), rill::kHttpReplySize);
    if (n == 0) return 0;  // refused as too large: nothing reaches the viewer
    std::string text(reply.get(), n);
    if (assembler.hasOrigin()) text = rill::replyForOrigin(text, assembler.origin());

    const size_t headerEnd = text.find("\r\n\r\n");
    const size_t lengthAt = text.find("Content-Length: ");
    if (headerEnd == std::string::npos || lengthAt == std::string::npos || lengthAt > headerEnd) std::abort();
    const std::string body = text.substr(headerEnd + 4);
    if (std::strtoul(text.c_str() + lengthAt + 16, nullptr, 10) != body.size()) std::abort();
    std::string sdp;
    if (!wellFormedAnswer(body, &sdp)) std::abort();
    rtc::SdpDescription parsed;
    if (rtc::parseSdp(sdp.c_str(), sdp.size(), parsed) != 0) std::abort();
    return 0;
}
