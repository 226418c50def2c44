#include <gtest/gtest.h>

#include <string>

#include "base/rill_log.h"
#include "engine/signal/rill_http_post.h"
#include "engine/signal/rill_stream_url.h"

namespace rill {
namespace {

TEST(StreamUrl, ParsesAndRefuses) {
    struct Case {
        const char* url;
        int rc;
        const char* address;
        int port;
        const char* app;
        const char* stream;
        const char* logged;  // reason logged on failure
    };
    const Case cases[] = {
        {"webrtc://10.1.2.3/live/livestream", 0, "10.1.2.3", 1985, "live", "livestream", ""},
        {"webrtc://10.1.2.3:1988/live/a/b", 0, "10.1.2.3", 1988, "live", "a/b", ""},
        {"rtmp://127.0.0.1/app/s", 0, "127.0.0.1", 1935, "app", "s", ""},
        {"10.1.2.3/live/s", -1, "", 0, "", "", "Srs Webrt URL: No :// in url!"},
        {"webrtc:///live/s", -1, "", 0, "", "", "No hostname in URL!"},
        {"webrtc://10.1.2.3:99999/live/s", -1, "", 0, "", "", "Invalid port number!"},
        {"webrtc://10.1.2.3:x1/live/s", -1, "", 0, "", "", "Invalid port number!"},
        {"webrtc://10.1.2.3/live", -1, "", 0, "", "", "No application or playpath in URL!"},
        {"webrtc://10.1.2.3", -1, "", 0, "", "", "No application or playpath in URL!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        RillStreamUrl url;
        rill_log_reset_error_throttle();  // every case writes its own error line
        testing::internal::CaptureStdout();
        int rc = rill_parse_stream_url(c.url, &url);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.rc);
        if (rc == 0) {
            EXPECT_STREQ(url.address, c.address);
            EXPECT_EQ(url.port, c.port);
            EXPECT_STREQ(url.app, c.app);
            EXPECT_STREQ(url.stream, c.stream);
        } else {
            EXPECT_NE(out.find(c.logged), std::string::npos) << out;
            EXPECT_NE(out.find("Rill Error(-1): stream parse url error"), std::string::npos) << out;
        }
    }
    RillStreamUrl url;
    // The error line is written even when the threshold silences every other line.
    const int saved = rill_log_threshold();
    rill_log_set_threshold(-1);
    rill_log_reset_error_throttle();
    testing::internal::CaptureStdout();
    EXPECT_EQ(rill_parse_stream_url("webrtc://10.1.2.3/live", &url), -1);
    const std::string silenced = testing::internal::GetCapturedStdout();
    rill_log_set_threshold(saved);
    EXPECT_EQ(silenced, "Rill Error(-1): stream parse url error\n");
    std::string longHost = "webrtc://" + std::string(256, 'h') + "/a/b";
    testing::internal::CaptureStdout();
    EXPECT_EQ(rill_parse_stream_url(longHost.c_str(), &url), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Hostname exceeds 255 characters!"),
              std::string::npos);
}

TEST(SignalForms, ThreeServerVariants) {
    const std::string offer = "v=0\r\na=x\r\n";
    SignalRequest zlm = buildSignalRequest(1, 1, "10.0.0.2", 1985, "live", "s1", offer);
    EXPECT_EQ(zlm.path, "index/api/webrtc?app=live&stream=s1&type=push");
    EXPECT_EQ(zlm.body, "v=0\na=x\n");
    EXPECT_EQ(zlm.port, 80);
    EXPECT_STREQ(zlm.failureText, "query zlm sdp failure!");
    EXPECT_EQ(buildSignalRequest(1, 0, "10.0.0.2", 1985, "live", "s1", offer).path,
              "index/api/webrtc?app=live&stream=s1&type=play");

    SignalRequest p2p = buildSignalRequest(9, 2, "10.0.0.2", 1988, "live", "s1", offer);
    EXPECT_EQ(p2p.path, "rtc/v1/");
    EXPECT_EQ(p2p.body, "v=0\na=x\n}");
    EXPECT_STREQ(p2p.failureText, "query p2p sdp failure!");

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
    EXPECT_EQ(f.size(), 4u);
}

}  // namespace
}  // namespace rill
