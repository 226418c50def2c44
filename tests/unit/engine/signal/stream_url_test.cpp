/*
 * Runs rill_parse_stream_url over good and bad URLs. It checks the address, port, app and stream
 * it fills and, on failure, the logged reason plus the general stream parse error line. The
 * default port follows the scheme (1985 for webrtc, 1935 for rtmp), the stream keeps any further
 * slashes, and every failure returns -1.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/rill_log.h"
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
    // With the threshold at -1 the reason line is dropped, so the captured text must be the error
    // line alone.
    rill_log_set_threshold(-1);
    // Reset again so this failure's line is not held back by the throttle after the loop's last
    // error.
    rill_log_reset_error_throttle();
    testing::internal::CaptureStdout();
    EXPECT_EQ(rill_parse_stream_url("webrtc://10.1.2.3/live", &url), -1);
    const std::string silenced = testing::internal::GetCapturedStdout();
    rill_log_set_threshold(saved);
    EXPECT_EQ(silenced, "Rill Error(-1): stream parse url error\n");
    // 256 host characters, one over the 255 named in the expected message.
    std::string longHost = "webrtc://" + std::string(256, 'h') + "/a/b";
    testing::internal::CaptureStdout();
    EXPECT_EQ(rill_parse_stream_url(longHost.c_str(), &url), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Hostname exceeds 255 characters!"),
              std::string::npos);
}

}  // namespace
}  // namespace rill
