#include "net/cloud_client.h"

#include <gtest/gtest.h>

#include <string>

#include "loopback_http_server.h"
#include "net/net_settings.h"
#include "net/screen_code.h"

namespace {

// The JSON body with CRLF breaks exactly as the client sends it; its size feeds the Content-Length
// below.
const std::string kLoginBody =
    "{\r\n \"userNameOrEmailAddress\": \"svc0001\",\r\n \"password\": \"pw12ab34\",\r\n \"rememberClient\": "
    "false\r\n }";
const std::string kLoginRequest =
    "POST /api/TokenAuth/Authenticate HTTP/1.1\r\nContent-Type: application/json\r\n"
    "Host: 127.0.0.1\r\nContent-Length: " +
    std::to_string(kLoginBody.size()) + "\r\n\r\n" + kLoginBody + "\r\n\r\n";

// A GET with the code in the query and the bearer in a lower-case authorization header, with a
// zero Content-Length.
std::string lookupRequest(const std::string& code, const std::string& token) {
    return "GET /api/services/app/WorkingLifeCycle/GetByPjCode?pjCode=" + code +
           " HTTP/1.1\r\nContent-Type: application/json\r\nHost: 127.0.0.1\r\nauthorization: Bearer " +
           token + "\r\nContent-Length: 0\r\n\r\n";
}

// Frames data as one HTTP chunk: a hex size line, the data, then CRLF. For example, 26 bytes give
// "1a\r\n" + data + "\r\n".
std::string chunk(const std::string& data) {
    char size[16];
    std::snprintf(size, sizeof(size), "%zx", data.size());
    return std::string(size) + "\r\n" + data + "\r\n";
}

const std::string kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n";

// The cloud stand-in: the two endpoints, checking the request texts and the bearer header.
struct CloudStandIn {
    std::string loginJson =
        "{\"result\":{\"accessToken\":\"eyJhbGciOi.JIUzI1N\",\"expireInSeconds\":86400},"
        "\"success\":true,\"error\":null}";
    std::string lookupJson =
        "{\"result\":{\"ip\":\"10.0.0.7\",\"port\":\"49153\"},\"success\":true,\"error\":null}";
    bool loginChunked = true;
    std::string expectedBearer = "eyJhbGciOi.JIUzI1N";

    std::vector<std::string> answer(const std::string& req) {
        // rfind at position 0 is a prefix test; every other request is treated as a lookup.
        if (req.rfind("POST /api/TokenAuth/Authenticate ", 0) == 0) {
            if (req != kLoginRequest) return {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"};
            // The chunked login arrives as one piece, while the plain form below sends the head
            // and body as two pieces. The lookup at the end sends three pieces, so the client must
            // join reads.
            if (loginChunked) return {kChunkedHead + chunk(loginJson) + "0\r\n\r\n"};
            return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(loginJson.size()) + "\r\n\r\n",
                    loginJson};
        }
        // Any code other than 123456, or any bearer other than expectedBearer, gets 400.
        if (req != lookupRequest("123456", expectedBearer)) {
            return {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"};
        }
        return {kChunkedHead, chunk(lookupJson), "0\r\n\r\n"};
    }
};

class Cloud : public testing::Test {
  protected:
    void SetUp() override {
        settings_.cloudApiHost = "127.0.0.1";
        settings_.cloudApiPort = server_.port();
        settings_.cloudAccount = "svc0001";
        settings_.cloudPassword = "pw12ab34";
        setNetSettings(settings_);
        setBearerToken("");
    }
    void TearDown() override {
        setNetSettings(defaultNetSettings());
        setBearerToken("");
    }

    CloudStandIn cloud_;
    LoopbackHttpServer server_{[this](const std::string& req) { return cloud_.answer(req); }};
    NetSettings settings_;
};

TEST_F(Cloud, LoginThenLookupWithTheBearerToken) {
    // Both login answer forms must yield the same token. The bearer is cleared before each run so
    // the second run cannot pass on the first run's token.
    for (bool chunked : {true, false}) {
        cloud_.loginChunked = chunked;
        setBearerToken("");
        ASSERT_EQ(getServerAuth("127.0.0.1", server_.port()), 0) << "chunked " << chunked;
        EXPECT_EQ(bearerToken(), "eyJhbGciOi.JIUzI1N");
    }
    char address[64] = {};
    int port = 0;
    // The port arrives as the JSON string "49153" and comes back as the int 49153.
    EXPECT_EQ(getRemoteIPPort("123456", address, sizeof(address), &port), 0);
    EXPECT_STREQ(address, "10.0.0.7");
    EXPECT_EQ(port, 49153);
    // Three requests in all: two logins from the loop, then the lookup at index 2.
    ASSERT_EQ(server_.requests().size(), 3u);
    EXPECT_EQ(server_.requests()[0], kLoginRequest);
    EXPECT_EQ(server_.requests()[2], lookupRequest("123456", "eyJhbGciOi.JIUzI1N"));
}

TEST_F(Cloud, FailedLoginsKeepSecretsOutOfTheLog) {
    struct Case {
        const char* json;
        int result;
    };
    // The cases are: success false with the password echoed, a null result, and a token containing
    // a space. Each must give -1 and leave the bearer empty.
    const Case cases[] = {
        {"{\"result\":{\"accessToken\":\"TOPSECRET\"},\"success\":false,\"echo\":\"pw12ab34\"}", -1},
        {"{\"result\":null,\"success\":true,\"error\":null}", -1},  // no token
        {"{\"result\":{\"accessToken\":\"TOP SECRET\"},\"success\":true,\"error\":null}",
         -1},  // not a header value
    };
    for (const Case& c : cases) {
        cloud_.loginJson = c.json;
        testing::internal::CaptureStdout();
        EXPECT_EQ(getServerAuth("127.0.0.1", server_.port()), c.result) << c.json;
        const std::string out = testing::internal::GetCapturedStdout();
        // The raw answer is still logged under [getServerAuth]; only the secrets inside it are
        // replaced.
        EXPECT_NE(out.find("[getServerAuth]"), std::string::npos) << "totalBuf is printed";
        EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
        EXPECT_EQ(out.find("pw12ab34"), std::string::npos) << out;
        EXPECT_EQ(bearerToken(), "");
    }
}

TEST_F(Cloud, LookupFailures) {
    // A valid bearer is set directly, so these cases exercise only the lookup's parsing.
    setBearerToken("eyJhbGciOi.JIUzI1N");
    struct Case {
        const char* json;
        int result;
    };
    // Every case gives 103: success false, a missing ip, an eight-digit port, a negative port, and
    // 65536, which is above 65535.
    const Case cases[] = {
        {"{\"result\":{\"ip\":\"10.0.0.7\",\"port\":\"49153\"},\"success\":false,\"error\":null}", 103},
        {"{\"result\":{\"port\":\"49153\"},\"success\":true,\"error\":null}", 103},
        {"{\"result\":{\"ip\":\"10.0.0.7\",\"port\":\"12345678\"},\"success\":true,\"error\":null}",
         103},  // port too long
        {"{\"result\":{\"ip\":\"10.0.0.7\",\"port\":\"-3\"},\"success\":true,\"error\":null}", 103},
        {"{\"result\":{\"ip\":\"10.0.0.7\",\"port\":\"65536\"},\"success\":true,\"error\":null}",
         103},  // five digits, outside the port range
    };
    for (const Case& c : cases) {
        cloud_.lookupJson = c.json;
        // The sentinels show that a failed lookup writes nothing into address.
        char address[64] = "keep";
        int port = -7;
        EXPECT_EQ(getRemoteIPPort("123456", address, sizeof(address), &port), c.result) << c.json;
        EXPECT_STREQ(address, "keep");
    }
    setBearerToken("stale");  // the stand-in answers 400 to a wrong bearer
    char address[64] = {};
    int port = 0;
    EXPECT_EQ(getRemoteIPPort("123456", address, sizeof(address), &port), 103);
    EXPECT_EQ(
        getIPPortByScreenCode("127.0.0.1", server_.port(), "12 HTTP/1.1\r\nX: y", address, sizeof(address)),
        -1)
        << "a code that would change the request line is refused";
}

TEST_F(Cloud, UnreachableCloud) {
    int closedPort;
    {
        LoopbackHttpServer gone([](const std::string&) { return std::vector<std::string>{}; });
        closedPort = gone.port();
    }
    // When nothing listens, login gives -3 and the lookup reports 104. An empty host still tries
    // to connect and gives -3, while a null host is an argument error, -1.
    EXPECT_EQ(getServerAuth("127.0.0.1", closedPort), -3);
    settings_.cloudApiPort = closedPort;
    setNetSettings(settings_);
    char address[64] = {};
    int port = 0;
    EXPECT_EQ(getRemoteIPPort("123456", address, sizeof(address), &port), 104);
    EXPECT_EQ(getIPPortByScreenCode("", closedPort, "123456", address, sizeof(address)), -3) << "empty host";
    EXPECT_EQ(getIPPortByScreenCode(nullptr, closedPort, "123456", address, sizeof(address)), -1);
}

TEST_F(Cloud, LanModeNeverAsksTheCloud) {
    // An empty cloudApiHost means LAN mode: a six-digit code is refused with 104 before any
    // request, and port is left unwritten, while a letter code still resolves.
    settings_.cloudApiHost.clear();
    setNetSettings(settings_);
    char address[64] = "keep";
    int port = -7;
    EXPECT_EQ(getRemoteIPPort("123456", address, sizeof(address), &port), 104);
    EXPECT_EQ(port, -7);
    EXPECT_TRUE(server_.requests().empty()) << "no request reached the cloud stand-in";
    EXPECT_EQ(getRemoteIPPort("zndysj", address, sizeof(address), &port), 0) << "other forms still work";
}

TEST_F(Cloud, PeerThatNeverAnswersEndsAtTheReadTimeOut) {
    // The silent server accepts and never answers. Each call sends its one request and must end
    // with -1 at its read time-out instead of blocking.
    LoopbackHttpServer silent([](const std::string&) { return std::vector<std::string>{}; });
    setBearerToken("eyJhbGciOi.JIUzI1N");
    char address[64] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(getIPPortByScreenCode("127.0.0.1", silent.port(), "123456", address, sizeof(address)), -1);
    EXPECT_EQ(getServerAuth("127.0.0.1", silent.port()), -1);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 30.0) << "both exchanges ended instead of blocking";
    EXPECT_EQ(silent.requests().size(), 2u);
}

// Every accessToken value, the configured password and the current bearer become ***. The last
// accessToken value has no closing quote and is masked to the end of the text. A nullptr input
// gives an empty string.
TEST(SecretMask, MasksTokenPasswordAndBearer) {
    NetSettings s;
    s.cloudPassword = "pw12ab34";
    setNetSettings(s);
    setBearerToken("bearer-xyz");
    EXPECT_EQ(maskedForLog("{\"accessToken\":\"abc\",\"x\":\"pw12ab34 bearer-xyz\",\"accessToken\":\"q"),
              "{\"accessToken\":\"***\",\"x\":\"*** ***\",\"accessToken\":\"***");
    setBearerToken("");
    setNetSettings(defaultNetSettings());
    EXPECT_EQ(maskedForLog(nullptr), "");
}

}  // namespace
