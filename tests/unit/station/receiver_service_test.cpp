// The receiver service's status codes that need no running renderer, against a cloud stand-in on
// loopback, and the texts the person is shown.
#include "station/receiver_service.h"

#include <gtest/gtest.h>

#include "net/cloud_client.h"
#include "net/loopback_http_server.h"
#include "net/net_settings.h"
#include "station/service_texts.h"

namespace {

// An address no interface owns: the renderer refuses to start on it.
constexpr const char* kForeignAddress = "203.0.113.254";
// The same 32-character id goes into the service's settings and into every KAVOStartService call.
constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

// A 200 login response carrying an access token. Its success flag decides whether the login counts
// as accepted or refused.
std::string loginAnswer(bool success) {
    const std::string json = std::string("{\"result\":{\"accessToken\":\"tok.en\"},\"success\":") +
                             (success ? "true" : "false") + ",\"error\":null}";
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

// TearDown puts back the default net settings and an empty bearer token. Both are set through free
// functions and would otherwise carry into later tests.
class ReceiverServiceTest : public testing::Test {
  protected:
    void TearDown() override {
        setNetSettings(defaultNetSettings());
        setBearerToken("");
    }
    // Points the cloud client at a loopback port with a fixed account and password.
    void useCloud(int port) {
        NetSettings s;
        s.cloudApiHost = "127.0.0.1";
        s.cloudApiPort = port;
        s.cloudAccount = "svc";
        s.cloudPassword = "pw";
        setNetSettings(s);
    }
    // The address is one no interface owns, so the renderer never starts.
    LiveViewPage page;
    ReceiverService service{ReceiverServiceSettings{kAppId, kForeignAddress, {}}, page, nullptr};
};

// Each case lists the login answers in order. The server gives answer min(served, size - 1), so
// the last one repeats. The counts show a refused login is tried once more, giving two requests
// for {false, false}, and an accepted second try goes on to the renderer step.
TEST_F(ReceiverServiceTest, StatusCodesBeforeTheRendererRuns) {
    // Answers to the login, one per request; the last one repeats.
    struct Case {
        const char* name;
        std::vector<bool> answers;  // empty: LAN mode, no cloud
        int status;
        size_t logins;
    } cases[] = {
        {"LAN mode goes on to the renderer", {}, kServiceRendererNoInterface, 0},
        {"refused twice", {false, false}, kServiceLoginRefused, 2},
        {"refused once, then accepted", {false, true}, kServiceRendererNoInterface, 2},
        {"accepted", {true}, kServiceRendererNoInterface, 1},
    };
    for (const Case& c : cases) {
        size_t served = 0;
        // Each case gets a new server on a new port. In LAN mode the cloud is never asked, so the
        // handler never indexes the empty answers list.
        LoopbackHttpServer cloud([&](const std::string&) {
            const bool ok = c.answers[std::min(served, c.answers.size() - 1)];
            ++served;
            return std::vector<std::string>{loginAnswer(ok)};
        });
        if (c.answers.empty()) {
            // A default NetSettings has no cloud, so the start skips the login and makes 0
            // requests.
            setNetSettings(NetSettings{});
        } else {
            useCloud(cloud.port());
        }
        EXPECT_EQ(service.KAVOStartService(kAppId, kReceiverName), c.status) << c.name;
        EXPECT_EQ(cloud.requests().size(), c.logins) << c.name;
    }
    // A null app id or a null receiver name is refused before any other step.
    EXPECT_EQ(service.KAVOStartService(nullptr, kReceiverName), kServiceBadArguments);
    EXPECT_EQ(service.KAVOStartService(kAppId, nullptr), kServiceBadArguments);
}

// The port belonged to a server that has since closed, so the login cannot connect and the start
// ends with kServiceCloudUnreachable.
TEST_F(ReceiverServiceTest, AnUnreachableCloudEndsTheStartAt103) {
    int closedPort;
    {
        LoopbackHttpServer gone([](const std::string&) { return std::vector<std::string>{}; });
        closedPort = gone.port();
    }
    useCloud(closedPort);
    EXPECT_EQ(service.KAVOStartService(kAppId, kReceiverName), kServiceCloudUnreachable);
}

// 102 has no text of its own and gets the same text as an unknown code like -1. 106 is only
// checked for its code prefix.
TEST(ServiceTexts, FailureTextPerCode) {
    const std::pair<int, const char*> cases[] = {
        {100, "错误码:100\t参数错误!"},
        {101, "错误码:101\t设备启动错误,请重启!"},
        {103, "错误码:103\t服务器无法连接,请确认网络是否正常!"},
        {104, "错误码:104\t网络异常,请检查网络连接是否正常!"},
        {105, "错误码:105\t无法连接服务器,请检查网络是否正常!"},
        {107, "错误码:107\t生成二维码失败,请重启应用!"},
        {102, "未知错误,请尝试重启!"},
        {-1, "未知错误,请尝试重启!"},
    };
    for (const auto& c : cases) EXPECT_EQ(startServiceFailureText(c.first), c.second) << c.first;
    EXPECT_EQ(startServiceFailureText(106).rfind("错误码:106\t", 0), 0u);
}

// cutUtf8 keeps at most n bytes and backs off to a character boundary. With 3-byte CJK characters,
// 4 bytes keep one character and 2 bytes keep none, while ASCII is cut exactly.
TEST(ServiceTexts, CutsNeverSplitACharacter) {
    const std::string hint = "请确保设备连接同一个wifi: \"有线网络\"";  // CJK characters are 3 bytes
    EXPECT_EQ(cutUtf8(hint, 500), hint);
    EXPECT_EQ(cutUtf8(hint, 4), "请");
    EXPECT_EQ(cutUtf8(hint, 2), "");
    EXPECT_EQ(cutUtf8("abc", 2), "ab");
}

}  // namespace
