/*
 * Checks how buildSignalRequest shapes the path, body, port and failure text for three server
 * kinds chosen by its first two numbers. It also checks how parseSignalReply turns a JSON answer
 * into a map of field text.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/signal/rill_http_post.h"

namespace rill {
namespace {

TEST(SignalForms, ThreeServerVariants) {
    const std::string offer = "v=0\r\na=x\r\n";
    // The port passed in is not used here: the request goes to port 80, and the offer's CRLF line
    // ends become LF.
    SignalRequest zlm = buildSignalRequest(1, 1, "10.0.0.2", 1985, "live", "s1", offer);
    EXPECT_EQ(zlm.path, "index/api/webrtc?app=live&stream=s1&type=push");
    EXPECT_EQ(zlm.body, "v=0\na=x\n");
    EXPECT_EQ(zlm.port, 80);
    EXPECT_STREQ(zlm.failureText, "query zlm sdp failure!");
    EXPECT_EQ(buildSignalRequest(1, 0, "10.0.0.2", 1985, "live", "s1", offer).path,
              "index/api/webrtc?app=live&stream=s1&type=play");

    // The path is fixed and the body gains a closing brace, the end marker the request assembler
    // waits for when no Content-Length is sent.
    SignalRequest p2p = buildSignalRequest(9, 2, "10.0.0.2", 1988, "live", "s1", offer);
    EXPECT_EQ(p2p.path, "rtc/v1/");
    EXPECT_EQ(p2p.body, "v=0\na=x\n}");
    EXPECT_STREQ(p2p.failureText, "query p2p sdp failure!");

    // The body is a JSON object whose api and streamurl are built from address, port, app and
    // stream, with the offer's line ends escaped inside the sdp string.
    SignalRequest srs = buildSignalRequest(0, 0, "10.0.0.2", 1985, "live", "s1", offer);
    EXPECT_EQ(srs.path, "rtc/v1/play/");
    EXPECT_EQ(
        srs.body,
        "{\"api\":\"http://10.0.0.2:1985/rtc/v1/play/\",\"streamurl\":\"webrtc://10.0.0.2:1985/live/s1\","
        "\"clientip\":null,\"sdp\":\"v=0\\r\\na=x\\r\\n\"}");
    EXPECT_STREQ(srs.failureText, "query srs sdp failure!");
}

TEST(SignalReply, FieldsFromAnswerJson) {
    auto f = parseSignalReply(
        "{\"code\":0,\"id\":\"Corvane_3\",\"sdp\":\"v=0\\r\\ns=-\\r\\n\",\"type\":\"answer\"}");
    EXPECT_EQ(f["code"], "0");
    EXPECT_EQ(f["id"], "Corvane_3");
    EXPECT_EQ(f["sdp"], "v=0\ns=-\n");
    EXPECT_EQ(f["type"], "answer");
    // Empty input gives an empty map; a numeric value comes back as its digits.
    EXPECT_TRUE(parseSignalReply("").empty());
    EXPECT_EQ(parseSignalReply("{\"code\":400}")["code"], "400");
}

TEST(SignalReply, CommasAndBracesInsideTheDescriptionStayInIt) {
    // A media server's answer: parameter sets listed with a comma, a stream id in braces and an
    // escaped quote inside the strings. Before, the description was cut at the comma.
    auto f = parseSignalReply(
        R"({"code": 0, "server": "a,b", "sdp": "v=0\r\na=fmtp:102 sprop-parameter-sets=Z0LAH9oB,aM4G4g==\r\n)"
        R"(a=msid:{5f1c} {77ab}\r\ns=\"q\"\r\n", "sessionid": "k:1"})");
    EXPECT_EQ(f["code"], "0");
    EXPECT_EQ(f["server"], "a,b");
    EXPECT_EQ(f["sdp"],
              "v=0\na=fmtp:102 sprop-parameter-sets=Z0LAH9oB,aM4G4g==\na=msid:{5f1c} {77ab}\ns=\\\"q\\\"\n");
    EXPECT_EQ(f["sessionid"], "k:1");
    // Exactly four fields, so no comma, brace or colon inside a string value was taken as a
    // separator.
    EXPECT_EQ(f.size(), 4u);
}

}  // namespace
}  // namespace rill
