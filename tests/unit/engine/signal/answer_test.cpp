/*
 * Checks that makeAnswerResponse builds the exact HTTP 200 reply with a JSON body holding the
 * given SDP and an id that advances by one for each call. An answer too large for the reply is
 * refused with length 0 and an empty string.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/signal/rill_answer.h"

namespace rill {
namespace {

TEST(AnswerResponse, ExactBytesAndCounter) {
    char reply[kHttpReplySize];
    uint32_t n = answerCounter();
    // The SDP here holds literal backslash-r-backslash-n, which lands in the JSON unchanged.
    size_t len = makeAnswerResponse("v=0\\r\\ns=-\\r\\n", reply, sizeof reply);
    std::string json = "{\"code\":0,\"id\":\"Corvane_" + std::to_string(n) +
                       "\",\"sdp\":\"v=0\\r\\ns=-\\r\\n\",\"type\":\"answer\"}";
    std::string expected =
        "HTTP/1.1 200 OK\r\nAllow: OPTIONS, GET, HEAD, POST\r\nAccess-Control-Allow-Origin: *\r\n"
        "Access-Control-Allow-Methods: POST\r\nConnection: Close\r\nContent-Length: " +
        std::to_string(json.size()) + "\r\nContent-Type: application/json\r\nServer: Corvane3\r\n\r\n" + json;
    EXPECT_EQ(std::string(reply, len), expected);
    // Real CR LF this time; only the next id, n + 1, is checked.
    makeAnswerResponse("v=0\r\n", reply, sizeof reply);
    EXPECT_NE(std::string(reply).find("\"id\":\"Corvane_" + std::to_string(n + 1) + "\""), std::string::npos);
}

TEST(AnswerResponse, AnAnswerThatDoesNotFitIsRefusedNotCut) {
    std::string sdp;
    // Grows the SDP past kAnswerJsonSize so that no complete answer can fit.
    while (sdp.size() < kAnswerJsonSize)
        sdp += "a=candidate:1 1 udp 2130706431 10.0.0.1 10000 typ host\\r\\n";
    char reply[kHttpReplySize];
    EXPECT_EQ(makeAnswerResponse(sdp.c_str(), reply, sizeof reply), 0u);
    EXPECT_EQ(reply[0], '\0');
}

}  // namespace
}  // namespace rill
