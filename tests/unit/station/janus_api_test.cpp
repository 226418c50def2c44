// The Janus API as the station speaks it: what its requests hold, and how every kind of reply is
// judged (bad JSON, another transaction, errors of the server and of the plugin, the ports of a
// created mountpoint); then the client against a fake server on 127.0.0.1.
#include "station/janus_api.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "net/loopback_http_server.h"
#include "station/janus_client.h"

using nlohmann::json;

namespace {

// A success reply to transaction "t" for created stream 7. Its video port is 10000, its RTCP port
// 10001 and its audio port 10002. The parse test and the fake server both use it.
const char* kCreated =
    R"({"janus":"success","transaction":"t","plugindata":{"plugin":"janus.plugin.streaming","data":)"
    R"({"streaming":"created","stream":{"id":7,"ports":[{"type":"video","mid":"v","port":10000,"rtcp_port":10001},)"
    R"({"type":"audio","mid":"a","port":10002}]}}}})";

// Wraps a body in a 200 response whose Content-Length is the body's exact byte count.
std::string ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/json\r\n\r\n" + body;
}

// The body of an HTTP request and the path it went to.
json bodyOf(const std::string& request) {
    // allow_exceptions is false, so a body that is not JSON yields a discarded value the caller
    // tests with is_discarded, instead of an exception thrown on the server's thread.
    return json::parse(request.substr(request.find("\r\n\r\n") + 4), nullptr, false);
}
// Takes the text between the first two spaces of the request line. For "POST /janus/11/22
// HTTP/1.1" that is "/janus/11/22".
std::string pathOf(const std::string& request) {
    const size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

}  // namespace

// The request is a "message" whose body asks for a non-permanent rtp mountpoint. Port 0 in each
// media entry leaves the choice of port to the server. The video entry comes first and the opus
// entry second.
TEST(JanusRequests, AskForAnRtpMountpointWithPortsChosenByTheServer) {
    janus::Mountpoint mountpoint;
    mountpoint.id = 1234;
    mountpoint.pin = "pin";
    mountpoint.secret = "secret";
    mountpoint.adminKey = "admin";
    const json r = json::parse(janus::createMountpointRequest("t1", mountpoint));
    EXPECT_EQ("message", r["janus"]);
    EXPECT_EQ("t1", r["transaction"]);
    const json& b = r["body"];
    EXPECT_EQ("create", b["request"]);
    EXPECT_EQ("rtp", b["type"]);
    EXPECT_EQ(1234, b["id"]);
    EXPECT_EQ(false, b["permanent"]);
    EXPECT_EQ("pin", b["pin"]);
    EXPECT_EQ("secret", b["secret"]);
    EXPECT_EQ("admin", b["admin_key"]);
    ASSERT_EQ(2u, b["media"].size());
    EXPECT_EQ("h264", b["media"][0]["codec"]);
    EXPECT_EQ(0, b["media"][0]["port"]);
    EXPECT_EQ(0, b["media"][0]["rtcpport"]) << "the viewers' key-frame requests come back through it";
    EXPECT_EQ("opus", b["media"][1]["codec"]);

    // An empty pin or admin key is left out of the body rather than sent empty. With audio off,
    // only the video media entry remains.
    mountpoint.pin.clear();
    mountpoint.adminKey.clear();
    mountpoint.audio = false;
    const json bare = json::parse(janus::createMountpointRequest("t2", mountpoint))["body"];
    EXPECT_FALSE(bare.contains("pin"));
    EXPECT_FALSE(bare.contains("admin_key"));
    EXPECT_EQ(1u, bare["media"].size());
}

// parseReply sorts a reply by its "janus" field after checking the transaction. Anything
// unreadable, any other transaction, a missing kind, an event, or a success without plugin data is
// Malformed. "error" is Error, with error.code or 0. A plugindata.data.error_code is PluginError.
// "ack" and "success" are Success.
TEST(JanusReplies, AreJudgedWithoutThrowing) {
    using Kind = janus::Reply::Kind;
    struct Case {
        const char* name;
        std::string text;
        Kind kind;
        int code;
    } cases[] = {
        {"not JSON", "<html>502</html>", Kind::Malformed, 0},
        {"cut short", R"({"janus":"success","transaction":"t")", Kind::Malformed, 0},
        {"an array", "[1,2]", Kind::Malformed, 0},
        {"another transaction", R"({"janus":"success","transaction":"u"})", Kind::Malformed, 0},
        {"no kind", R"({"transaction":"t"})", Kind::Malformed, 0},
        {"an event", R"({"janus":"event","transaction":"t"})", Kind::Malformed, 0},
        {"session unknown",
         R"({"janus":"error","transaction":"t","error":{"code":458,"reason":"No such session"}})",
         Kind::Error, 458},
        {"error without details", R"({"janus":"error","transaction":"t"})", Kind::Error, 0},
        {"plugin refuses",
         R"({"janus":"success","transaction":"t","plugindata":{"data":{"error_code":457,"error":"Unauthorized"}}})",
         Kind::PluginError, 457},
        {"plugin data missing", R"({"janus":"success","transaction":"t","plugindata":{"plugin":"x"}})",
         Kind::Malformed, 0},
        {"ack", R"({"janus":"ack","transaction":"t"})", Kind::Success, 0},
        {"created", kCreated, Kind::Success, 0},
    };
    // The code is compared in every case, so kinds without a code must report 0.
    for (const Case& c : cases) {
        const janus::Reply r = janus::parseReply(c.text, "t");
        EXPECT_EQ(c.kind, r.kind) << c.name;
        EXPECT_EQ(c.code, r.code) << c.name;
        // Only Malformed replies are required to give a reason.
        if (c.kind == Kind::Malformed) {
            EXPECT_FALSE(r.reason.empty()) << c.name << ": a malformed reply says why";
        }
    }
    const janus::Reply created = janus::parseReply(kCreated, "t");
    EXPECT_EQ(10000, created.ports.video);
    EXPECT_EQ(10001, created.ports.videoRtcp);
    EXPECT_EQ(10002, created.ports.audio);

    // Ports that are not ports are none.
    const janus::Reply odd = janus::parseReply(
        R"({"janus":"success","transaction":"t","plugindata":{"data":{"stream":{"ports":[{"type":"video","port":70000,)"
        R"("rtcp_port":"10001"},{"type":"audio","port":-3}]}}}})",
        "t");
    // 70000 is above the largest port, "10001" is a string and -3 is negative. Each is read as 0,
    // meaning no port.
    EXPECT_EQ(0, odd.ports.video);
    EXPECT_EQ(0, odd.ports.videoRtcp);
    EXPECT_EQ(0, odd.ports.audio);
    // The session id is wider than 32 bits, e.g. 5285444538660460. It must come through as an
    // unsigned 64-bit value without loss.
    const janus::Reply session =
        janus::parseReply(R"({"janus":"success","transaction":"t","data":{"id":5285444538660460}})", "t");
    EXPECT_EQ(5285444538660460u, session.id);
}

// The fake server answers "create" with session 11 and "attach" with handle 22. It answers every
// keepalive with error 458 and any other request with the current answer. The test thread sets
// that answer while the server's thread reads it, so answerMutex guards it.
TEST(JanusClientExchange, OpensCreatesAndReportsWhatGoesWrong) {
    std::mutex answerMutex;
    // The fake server's reply to a plugin message: a body whose transaction "t" becomes the
    // request's, or a whole HTTP answer sent as it is.
    std::string answer;
    auto setAnswer = [&](std::string text) {
        std::lock_guard<std::mutex> lock(answerMutex);
        answer = std::move(text);
    };
    // The handler returns the raw responses to send, one per request here.
    LoopbackHttpServer server([&](const std::string& request) -> std::vector<std::string> {
        const json b = bodyOf(request);
        // A body that is not JSON gets an empty object back.
        if (b.is_discarded()) return {ok("{}")};
        const std::string t = b.value("transaction", "");
        const std::string kind = b.value("janus", "");
        if (kind == "create")
            return {ok(R"({"janus":"success","transaction":")" + t + R"(","data":{"id":11}})")};
        if (kind == "attach")
            return {ok(R"({"janus":"success","transaction":")" + t + R"(","data":{"id":22}})")};
        if (kind == "keepalive")
            return {ok(R"({"janus":"error","transaction":")" + t +
                       R"(","error":{"code":458,"reason":"No such session"}})")};
        std::string reply;
        {
            std::lock_guard<std::mutex> lock(answerMutex);
            reply = answer;
        }
        // An answer that already starts with "HTTP/" is a whole response and is sent byte for
        // byte, such as the 500 page.
        if (reply.rfind("HTTP/", 0) == 0) return {reply};
        // The first quoted "t" is replaced by the request's transaction so parseReply's
        // transaction check passes. For example, "transaction":"t" becomes "transaction":"abc" for
        // a request sent as "abc". A body without it, like the bad JSON case, goes out unchanged.
        const size_t at = reply.find("\"t\"");
        if (at != std::string::npos) reply.replace(at, 3, "\"" + t + "\"");
        return {ok(reply)};
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/janus";
    // The base is given with a trailing slash. The path check below shows the plugin message still
    // goes to "/janus/11/22", with no doubled slash.
    JanusClient client(base + "/", nullptr);
    ASSERT_TRUE(client.open().ok);
    EXPECT_TRUE(client.isOpen());

    janus::Mountpoint mountpoint;
    mountpoint.id = 7;
    // The admin key is a marker text. Every failure reason below is checked not to contain it.
    mountpoint.adminKey = "do-not-print";
    setAnswer(kCreated);
    const JanusResult made = client.createMountpoint(mountpoint);
    ASSERT_TRUE(made.ok) << made.why;
    EXPECT_EQ(10000, made.reply.ports.video);
    // requests() keeps the requests in arrival order, so back() is the mountpoint creation just
    // sent.
    const std::string last = server.requests().back();
    EXPECT_EQ("/janus/11/22", pathOf(last)) << "a plugin message goes to the session's handle";

    struct Case {
        const char* name;
        std::string reply;
        const char* whyHas;
    } cases[] = {
        {"server error page", "HTTP/1.1 500 Oops\r\nContent-Length: 2\r\n\r\nno", "HTTP status 500"},
        {"bad JSON", "{\"janus\":", "unreadable reply"},
        {"wrong admin key",
         R"j({"janus":"success","transaction":"t","plugindata":{"data":{"error_code":457,"error":"Unauthorized"}}})j",
         "refused (457)"},
        {"no ports", R"({"janus":"success","transaction":"t","plugindata":{"data":{"stream":{"id":7}}}})",
         "no video port"},
        {"a reply too long", ok(std::string(JanusClient::kMaxReply + 10, ' ')), "too long"},
    };
    for (const Case& c : cases) {
        setAnswer(c.reply);
        const JanusResult r = client.createMountpoint(mountpoint);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(std::string::npos, r.why.find(c.whyHas)) << c.name << ": " << r.why;
        EXPECT_EQ(std::string::npos, r.why.find("do-not-print")) << c.name;
    }

    // The fake server answers every keepalive with 458 "No such session". The result must be a
    // failure that sets sessionGone.
    const JanusResult alive = client.keepalive();
    EXPECT_FALSE(alive.ok);
    EXPECT_TRUE(alive.sessionGone) << alive.why;
}

// The server is closed as its scope ends, so its port refuses connections. open must fail with a
// reason and leave the client not open.
TEST(JanusClientExchange, ThatReachesNoServerSaysSo) {
    int port;
    {
        LoopbackHttpServer gone([](const std::string&) { return std::vector<std::string>{}; });
        port = gone.port();
    }  // closed: nothing listens there now
    JanusClient client("http://127.0.0.1:" + std::to_string(port) + "/janus", nullptr);
    const JanusResult r = client.open();
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.why.empty());
    EXPECT_FALSE(client.isOpen());
}
