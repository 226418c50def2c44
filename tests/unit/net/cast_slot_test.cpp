/*
 * Drives CastSlot::press end to end against a fake UPnP renderer served by LoopbackHttpServer on
 * loopback. A host:port screen code makes the slot call GetAuthorization, then SetAuthorization
 * with the token, then SetAVTransportURI with the export address; a second press sends Stop and
 * returns the slot to idle. The fixture resets network settings and the export IP around each test
 * because the slot reads both as process-wide state. The failure table checks the error code, the
 * status text and how many requests reached the renderer for each way the sequence can break.
 */
#include "net/cast_slot.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/rill_log.h"
#include "loopback_http_server.h"
#include "net/export_address.h"
#include "net/net_settings.h"

namespace {

// SetAuthorization accepts only this constant, not whatever `token` currently holds, so a case
// that changes `token` also makes authorization fail.
const std::string kRendererToken = "0d2a4f0c-1b3e";

// Wraps inner in a 200 SOAP envelope whose response element is action + "Response"; for example,
// action "Stop" gives <u:StopResponse>.
std::string soapAnswer(const std::string& action, const std::string& inner) {
    return httpAnswer(
        200, "OK",
        "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
            action + "Response xmlns:u=\"urn:schemas-upnp-org:service:X:1\">" + inner + "</u:" + action +
            "Response></s:Body></s:Envelope>");
}

// Builds a 500 answer carrying a UPnPError with the given errorCode and description, which is how
// this renderer refuses an action.
std::string soapFault(int code, const std::string& text) {
    return httpAnswer(
        500, "Internal Server Error",
        "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
        "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
            std::to_string(code) + "</errorCode><errorDescription>" + text +
            "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>");
}

// Takes the text after the first '#' up to the next double quote; with no '#' it returns empty,
// and such a request falls through to the Invalid Action fault.
std::string actionOf(const std::string& req) {
    size_t hash = req.find('#');
    size_t quote = req.find('"', hash);
    return hash == std::string::npos ? "" : req.substr(hash + 1, quote - hash - 1);
}

// A remote renderer of the family: hands out its token, accepts only that token, and refuses
// the transport URI until authorized. Switches make it misbehave.
struct FakeRenderer {
    // When empty, GetAuthorization answers without a <Token> element at all.
    std::string token = kRendererToken;
    bool refuseAuthorization = false;
    bool refuseUri = false;
    // When set, the pieces that answer SetAVTransportURI instead of the renderer's own answer.
    std::optional<std::vector<std::string>> uriAnswer;
    // Set only by an accepted SetAuthorization; SetAVTransportURI is refused until then, which
    // forces the call order.
    bool authorized = false;
    // Written only by an accepted SetAVTransportURI, so every failure case expects it to stay
    // empty.
    std::string currentUri;

    std::vector<std::string> answer(const std::string& req) {
        const std::string action = actionOf(req);
        if (action == "GetAuthorization") {
            return {soapAnswer(action, token.empty() ? "" : "<Token>" + token + "</Token>")};
        }
        if (action == "SetAuthorization") {
            if (refuseAuthorization ||
                req.find("<Token>" + kRendererToken + "</Token>") == std::string::npos) {
                return {soapFault(402, "Invalid Args")};
            }
            authorized = true;
            return {soapAnswer(action, "")};
        }
        if (action == "SetAVTransportURI") {
            if (refuseUri || !authorized) return {soapFault(401, "Invalid Action")};
            if (uriAnswer) return *uriAnswer;
            // 12 is the length of "<CurrentURI>", so b is the index of the URI's first character.
            size_t b = req.find("<CurrentURI>") + 12;
            currentUri = req.substr(b, req.find("</CurrentURI>") - b);
            // headers and body in two reads
            std::string a = soapAnswer(action, "");
            // The +4 skips the blank line, so the first piece ends with the headers' terminator
            // and the second piece holds only the body.
            size_t blank = a.find("\r\n\r\n") + 4;
            return {a.substr(0, blank), a.substr(blank)};
        }
        if (action == "Stop") return {soapAnswer(action, "")};
        // Any other action, including an empty name from actionOf, gets the same 401 fault.
        return {soapFault(401, "Invalid Action")};
    }
};

class CastSlotTest : public testing::Test {
  protected:
    void SetUp() override {
        setNetSettings(NetSettings{});
        setExportIP("10.213.0.1");
    }
    // Restores the process-wide state so later tests do not inherit this export address or these
    // settings.
    void TearDown() override {
        setExportIP(nullptr);
        setNetSettings(defaultNetSettings());
    }
    std::string code() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    // Lists the action names in request order so a test can check the exact SOAP sequence.
    std::vector<std::string> actions() {
        std::vector<std::string> out;
        for (const std::string& r : server_.requests()) out.push_back(actionOf(r));
        return out;
    }

    FakeRenderer renderer_;
    // Declared after renderer_, so it is built after the renderer its handler captures and
    // destroyed before it.
    LoopbackHttpServer server_{[this](const std::string& req) { return renderer_.answer(req); }};
};

TEST_F(CastSlotTest, StartThenStopToTheSameAddress) {
    // The log threshold is raised to trace only around the press and restored afterwards, so the
    // captured output holds the slot's trace of the address it resolved.
    CastSlot slot(2);
    const int saved = rill_log_threshold();
    rill_log_set_threshold(RILL_LOG_TRACE);
    testing::internal::CaptureStdout();
    CastPressOutcome started = slot.press(code().c_str());
    const std::string log = testing::internal::GetCapturedStdout();
    rill_log_set_threshold(saved);

    EXPECT_TRUE(started.casting);
    EXPECT_EQ(started.errorCode, 0);
    EXPECT_EQ(started.statusText, "");
    EXPECT_STREQ(slot.buttonText(), "停止投屏");
    EXPECT_STREQ(slot.buttonStyle(), kCastButtonCastingStyle);
    // The renderer receives the export address with port 1988, not the loopback address the slot
    // connected to.
    EXPECT_EQ(renderer_.currentUri, "10.213.0.1:1988");
    EXPECT_NE(log.find("slotMirrorCast getRemoteIPPort remoteIp2=127.0.0.1, remotePort2=" +
                       std::to_string(server_.port()) + ".\n"),
              std::string::npos)
        << log;
    const std::string setUri = server_.requests().back();
    EXPECT_NE(
        setUri.find("<CurrentURIMetaData>OS=Windows,metadata=object.item.webrtcp2p</CurrentURIMetaData>"),
        std::string::npos);

    // While casting, any typed text stops the cast; the HOST check below shows that Stop goes to
    // the address the cast started with.
    CastPressOutcome stopped = slot.press("some other text");
    EXPECT_FALSE(stopped.casting);
    EXPECT_EQ(stopped.statusText, "");
    EXPECT_STREQ(slot.buttonText(), "开始投屏");
    EXPECT_STREQ(slot.buttonStyle(), kCastButtonIdleStyle);
    EXPECT_EQ(actions(), (std::vector<std::string>{"GetAuthorization", "SetAuthorization",
                                                   "SetAVTransportURI", "Stop"}));
    EXPECT_NE(server_.requests().back().find("HOST: 127.0.0.1:" + std::to_string(server_.port())),
              std::string::npos);
}

TEST_F(CastSlotTest, TwoSlotsCastToOneScreen) {
    // Both slots cast to the same renderer. Stopping the first leaves the second casting, and each
    // stop sends its own Stop, so two Stops are sent in total.
    CastSlot first(1), second(5);
    EXPECT_TRUE(first.press(code().c_str()).casting);
    EXPECT_TRUE(second.press(code().c_str()).casting);
    EXPECT_FALSE(first.press("").casting);
    EXPECT_TRUE(second.casting());
    EXPECT_FALSE(second.press("").casting);
    const std::vector<std::string> a = actions();
    EXPECT_EQ(std::count(a.begin(), a.end(), "Stop"), 2);
}

TEST_F(CastSlotTest, FailuresLeaveTheSlotIdle) {
    struct Case {
        const char* name;
        std::function<void(FakeRenderer&)> setup;
        std::string code;  // empty: the fake renderer's address
        int errorCode;
        const char* text;
        size_t requests;
    };
    // A server is started and destroyed only to learn a port that nothing listens on afterwards.
    int closedPort;
    {
        LoopbackHttpServer gone([](const std::string&) { return std::vector<std::string>{}; });
        closedPort = gone.port();
    }
    // In `requests`, 0 means the code was rejected or the connect failed before any request, 1 to
    // 3 show how far the SOAP sequence got, and 3 ends at SetAVTransportURI. A six-digit code
    // fails with 104 because the default settings have no cloud configured.
    const Case cases[] = {
        {"empty code", [](FakeRenderer&) {}, "-", 102, "Error:102  投屏码为空!", 0},
        {"wrong code", [](FakeRenderer&) {}, "abc", 105, "Error:105  投屏码错误!", 0},
        {"cloud code in LAN mode", [](FakeRenderer&) {}, "123456", 104, "Error:104  无法连接服务器,网络异常!",
         0},
        {"no token", [](FakeRenderer& r) { r.token.clear(); }, "", 106, "Error:106  获取token失败,检查网络!",
         1},
        {"token of 40 characters", [](FakeRenderer& r) { r.token = std::string(40, 't'); }, "", 106,
         "Error:106  获取token失败,检查网络!", 1},
        {"refused authorization", [](FakeRenderer& r) { r.refuseAuthorization = true; }, "", 107,
         "Error:107  设置认证失败!", 2},
        {"refused URI", [](FakeRenderer& r) { r.refuseUri = true; }, "", -1, "未知错误,请尝试重启!", 3},
        // Answers to SetAVTransportURI without a 2xx status and without a SOAP fault.
        {"URI: the remote closes without an answer",
         [](FakeRenderer& r) { r.uriAnswer = std::vector<std::string>{""}; }, "", -1, "未知错误,请尝试重启!",
         3},
        {"URI: no answer before the read time-out",
         [](FakeRenderer& r) { r.uriAnswer = std::vector<std::string>{}; }, "", -1, "未知错误,请尝试重启!",
         3},
        {"URI: 404 with an empty body",
         [](FakeRenderer& r) { r.uriAnswer = std::vector<std::string>{httpAnswer(404, "Not Found", "")}; },
         "", -1, "未知错误,请尝试重启!", 3},
        {"URI: the status line is cut short",
         [](FakeRenderer& r) { r.uriAnswer = std::vector<std::string>{"HTTP/1.1 20"}; }, "", -1,
         "未知错误,请尝试重启!", 3},
        {"nothing listens", [](FakeRenderer&) {}, "127.0.0.1:" + std::to_string(closedPort), -1,
         "未知错误,请尝试重启!", 0},
        {"letter code above the ranges", [](FakeRenderer&) {}, "zzzzzz", -1, "未知错误,请尝试重启!", 0},
    };
    // Each case gets a fresh renderer and slot but shares the server, so requests are counted as
    // growth since `before`.
    for (const Case& c : cases) {
        renderer_ = FakeRenderer{};
        c.setup(renderer_);
        const size_t before = server_.requests().size();
        CastSlot slot(3);
        // "-" stands for an empty typed code, because an empty `code` in the table already means
        // the renderer's own address.
        const std::string typed = c.code.empty() ? code() : (c.code == "-" ? "" : c.code);
        CastPressOutcome outcome = slot.press(typed.c_str());
        EXPECT_FALSE(outcome.casting) << c.name;
        EXPECT_FALSE(slot.casting()) << c.name;
        EXPECT_EQ(outcome.errorCode, c.errorCode) << c.name;
        EXPECT_EQ(outcome.statusText, c.text) << c.name;
        EXPECT_STREQ(slot.buttonText(), "开始投屏") << c.name;
        EXPECT_EQ(server_.requests().size() - before, c.requests) << c.name;
        EXPECT_TRUE(renderer_.currentUri.empty()) << c.name;
    }
}

// Runs without the fixture, so it sets and clears the export IP itself. A Stop that cannot connect
// must still leave the slot idle with no status text.
TEST(CastSlotStop, RemoteGoneStillReturnsToIdle) {
    setExportIP("10.213.0.1");
    FakeRenderer renderer;
    auto server = std::make_unique<LoopbackHttpServer>(
        [&renderer](const std::string& req) { return renderer.answer(req); });
    const std::string code = "127.0.0.1:" + std::to_string(server->port());
    CastSlot slot(4);
    ASSERT_TRUE(slot.press(code.c_str()).casting);
    server.reset();  // the remote screen went away: Stop cannot connect
    CastPressOutcome stopped = slot.press(code.c_str());
    EXPECT_FALSE(stopped.casting);
    EXPECT_EQ(stopped.statusText, "");
    setExportIP(nullptr);
}

}  // namespace
