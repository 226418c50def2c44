/*
 * Builds the signalling server's HTTP replies. makeAnswerResponse wraps an answer SDP in a JSON
 * object with an id from an atomic, process-wide counter and puts it behind a 200 header.
 * refusalResponse builds a plain-text error reply.
 */
#include "engine/signal/rill_answer.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace rill {

namespace {
std::atomic<uint32_t> g_answerCounter{0};
}

uint32_t answerCounter() {
    return g_answerCounter.load();
}

size_t makeAnswerResponse(const char* jsonSdp, char* reply, size_t replySize) {
    if (replySize == 0) return 0;
    reply[0] = '\0';
    std::vector<char> json(kAnswerJsonSize);
    // The counter advances even when the answer then does not fit, so ids can skip numbers.
    uint32_t id = g_answerCounter.fetch_add(1);
    int jsonLen =
        std::snprintf(json.data(), json.size(),
                      "{\"code\":0,\"id\":\"Corvane_%u\",\"sdp\":\"%s\",\"type\":\"answer\"}", id, jsonSdp);
    // snprintf returns the full length the text would need, which lets an oversized JSON be
    // detected and refused.
    if (jsonLen < 0 || static_cast<size_t>(jsonLen) >= json.size()) return 0;

    int n = std::snprintf(
        reply, replySize,
        "HTTP/1.1 200 OK\r\nAllow: OPTIONS, GET, HEAD, POST\r\nAccess-Control-Allow-Origin: *\r\n"
        "Access-Control-Allow-Methods: POST\r\nConnection: Close\r\nContent-Length: %d\r\n"
        "Content-Type: application/json\r\nServer: Corvane3\r\n\r\n%s",
        jsonLen, json.data());
    if (n < 0 || static_cast<size_t>(n) >= replySize) {
        reply[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n);
}

std::string refusalResponse(int status, const char* reason, const char* text, int retryAfterSeconds,
                            bool forPages) {
    const std::string body = std::string(text) + "\n";
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (forPages) reply += "Access-Control-Allow-Origin: *\r\n";
    if (retryAfterSeconds > 0) reply += "Retry-After: " + std::to_string(retryAfterSeconds) + "\r\n";
    reply +=
        "Connection: Close\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    return reply;
}

}  // namespace rill
