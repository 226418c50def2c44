// The live-view page a phone opens and the two published URLs.
#include "web/live_view_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "net/export_address.h"
#include "testutil/zbar_decode.h"

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LiveViewPage, OneLineWithTheElementsInDocumentOrder) {
    // The first argument is the host for the stylesheet and script URLs. The second is the logo's
    // image source. The third becomes the value of the hidden txt_url input.
    const std::string page =
        formatLiveViewPage("192.168.1.20:49152", "https://maker.example/imgs/logo.jpg", "192.168.1.20:1988");
    EXPECT_EQ(page.find('\n'), std::string::npos);
    EXPECT_EQ(page.find('\r'), std::string::npos);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    // Each piece must follow the one before it.
    const char* pieces[] = {
        "<title>luma live</title>",
        "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, minimum-scale=1.0, "
        "maximum-scale=1.0, user-scalable=no\" />",
        "<link rel=\"stylesheet\" href=\"http://192.168.1.20:49152/h5/srslive/app.min.css\">",
        "<script type=\"text/javascript\" src=\"http://192.168.1.20:49152/h5/tele/base.min.js\"></script>",
        "<div class=\"abs-bg\"></div>",
        "<div class=\"main2-container container\">",
        "<div class=\"qr-container\">",
        "<div id=\"qr-txt\">手机扫码</div>",
        "<div id=\"qr-img\"></div>",
        "<div class=\"logo-container layout-center layout-col\">",
        "<div class=\"logo layout-center \">",
        "<img src=\"https://maker.example/imgs/logo.jpg\" />",
        "<div class=\"url-container row\">",
        "<input type=\"hidden\" id=\"txt_url\" disabled class=\"url-input\" value=\"192.168.1.20:1988\" "
        "placeholder=\"请输入IP与端口\">",
        "<button id=\"btn_play\">播放视频</button>",
        "<button id=\"btn_stop\">停止视频</button>",
        "<div class=\"video-continer\">",
        "<video id=\"rtc_media_player\" class=\"video-js vjs-fluid\" height=\"80%\"></video>",
        "<script src=\"http://192.168.1.20:49152/h5/srslive/app.min.js\"></script>",
        "</body>",
        "</html>",
    };
    // Each search starts just past the previous match, so a piece present only before an earlier
    // one counts as out of order.
    size_t at = 0;
    for (const char* piece : pieces) {
        const size_t found = page.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
        at = found + std::strlen(piece);
    }
    // The final check makes "</html>" end the page exactly, with nothing after it.
    EXPECT_EQ(at, page.size());
}

// A 3000-byte value pushes the page past its limit; the result is cut to 2047 bytes rather than
// refused.
TEST(LiveViewPage, IsCutAt2047Bytes) {
    const std::string page = formatLiveViewPage("h", "l", std::string(3000, '1'));
    EXPECT_EQ(page.size(), 2047u);
}

// The fixture works in a fresh directory with an empty web folder. TearDown clears the export
// address so a value set in one test does not reach the next.
class LiveViewWriter : public testing::Test {
  protected:
    void TearDown() override { setExportIP(""); }
    ScratchDirectory dir_{"live-view"};
};

TEST_F(LiveViewWriter, WritesThePageUnderItsNumber) {
    // Zero is included to show that a drawn number of 0 still names a page, "0.html".
    for (int number : {4711, 0}) {
        // The constructor takes the number source, so the test fixes the number that would
        // otherwise be drawn.
        LiveViewPage live([number] { return number; });
        live.setSites("192.168.1.20:49152", "https://maker.example/imgs/logo.jpg");
        testing::internal::CaptureStdout();
        ASSERT_EQ(live.setWebrtcPresentation("192.168.1.20:1988"), 0);
        // The printed line ends in two newlines, and the captured text must match exactly.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "SetWebrtcPresentation Rnum=" + std::to_string(number) + "\n\n");
        const std::string path = "./web/" + std::to_string(number) + ".html";
        EXPECT_EQ(live.webrtcPageNumber(), std::to_string(number));
        EXPECT_EQ(live.webrtcPagePath(), path);
        EXPECT_EQ(fileText(path),
                  formatLiveViewPage("192.168.1.20:49152", "https://maker.example/imgs/logo.jpg",
                                     "192.168.1.20:1988"));
        // A null address is rejected with -1, even after an earlier successful write.
        EXPECT_EQ(live.setWebrtcPresentation(nullptr), -1);
    }
}

// The default constructor draws the number itself; the test only bounds it to 0..32767 and checks
// that the file exists.
TEST_F(LiveViewWriter, TheDrawnNumberIsOneOf32768) {
    LiveViewPage live;
    ASSERT_EQ(live.setWebrtcPresentation("10.0.0.1:1988"), 0);
    const int number = std::stoi(live.webrtcPageNumber());
    EXPECT_GE(number, 0);
    EXPECT_LT(number, 32768);
    EXPECT_TRUE(std::filesystem::exists(live.webrtcPagePath()));
}

// Removing web makes the page file impossible to create. The call still returns 0, prints the
// intended path and records it as the page path.
TEST_F(LiveViewWriter, APageThatCannotBeCreatedIsOnlyPrinted) {
    std::filesystem::remove_all("web");
    LiveViewPage live([] { return 12; });
    testing::internal::CaptureStdout();
    EXPECT_EQ(live.setWebrtcPresentation("10.0.0.1:1988"), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("./web/12.html"), std::string::npos);
    EXPECT_EQ(live.webrtcPagePath(), "./web/12.html");
}

TEST(PublishedUrls, LiveViewUrlFormsAndCuts) {
    char url[kLiveViewUrlSize];
    struct Case {
        const char* address;
        int port;
        const char* number;
        int size;
        const char* expected;
    } cases[] = {
        {"192.168.1.20", 49152, "4711", kLiveViewUrlSize, "http://192.168.1.20:49152/4711.html"},
        {"", 49152, "4711", kLiveViewUrlSize, "http://:49152/4711.html"},
        {"192.168.1.20", 49152, "", kLiveViewUrlSize, "http://192.168.1.20:49152/.html"},
        {"192.168.1.20", 49152, "4711", 12, "http://192."},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(formatLiveViewUrl(url, c.size, c.address, c.port, c.number), 0);
        EXPECT_STREQ(url, c.expected);
    }
    // A null buffer gives -1, both from formatLiveViewUrl and from getWebrtcPresentationUrl.
    EXPECT_EQ(formatLiveViewUrl(nullptr, 10, "a", 1, "1"), -1);
    EXPECT_EQ(LiveViewPage().getWebrtcPresentationUrl(nullptr, 10), -1);
}

// The values are inserted as given, not percent-encoded: the space in "Luma cast" stays in the
// URL.
TEST(PublishedUrls, ConnectionUrlCarriesTheValuesUnchanged) {
    LiveViewPage live;
    live.setSites("web.example:8080", "");
    char url[kConnectionUrlSize];
    ASSERT_EQ(live.formatConnectionUrl(url, sizeof url, "192.168.1.20", 49152, "0a1b2c3d-4e5f", "Luma cast",
                                       "0123456789abcdef0123456789abcdef"),
              0);
    EXPECT_STREQ(
        url,
        "http://web.example:8080/Remote?url=http://192.168.1.20:49152&token=0a1b2c3d-4e5f&name=Luma cast"
        "&appid=0123456789abcdef0123456789abcdef");
    EXPECT_EQ(live.formatConnectionUrl(nullptr, 10, "a", 1, "t", "n", "i"), -1);
    // A null token is rejected like a null buffer.
    EXPECT_EQ(live.formatConnectionUrl(url, sizeof url, "a", 1, nullptr, "n", "i"), -1);
}

// No setSites call is made, so the host comes from the export address and the renderer's port.
TEST(PublishedUrls, WithoutAConfiguredHostTheRenderersOwnServerServesThePage) {
    setExportIP("10.0.0.9");
    // Before the renderer started its port is 0.
    EXPECT_EQ(LiveViewPage().webConnectionHost(), "10.0.0.9:0");
    // This test is outside the fixture, so it resets the export address itself.
    setExportIP("");
}

}  // namespace
