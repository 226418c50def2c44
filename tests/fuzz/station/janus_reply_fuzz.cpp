// What the station reads from a Janus server's HTTP API: a reply body (bounded by the client)
// judged as the answer to one request. The input's first line is the request's transaction, the
// rest the body. Whatever arrives, the reader must not take an answer to another request as
// success, and the ports it reports must be ports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "station/janus_api.h"

namespace {

bool isPort(int v) {
    return v >= 0 && v <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t line = input.find('\n');
    if (line == std::string::npos) return 0;
    const std::string transaction = input.substr(0, line);
    const std::string body = input.substr(line + 1);

    const janus::Reply reply = janus::parseReply(body, transaction);
    if (!isPort(reply.ports.video) || !isPort(reply.ports.videoRtcp) || !isPort(reply.ports.audio))
        std::abort();
    if (reply.kind == janus::Reply::Kind::Malformed && reply.reason.empty()) std::abort();
    // The same body is never an answer to a different request.
    const janus::Reply other = janus::parseReply(body, transaction + "x");
    if (other.kind != janus::Reply::Kind::Malformed) std::abort();
    return 0;
}
