// The station's relays against a fake Janus on 127.0.0.1 that keeps sessions and mountpoints as
// the real one does: the mountpoint is made and fed, made again after the server forgot
// everything (a restart), and destroyed with its secret on stop; a server that is not there is
// said once however often it is tried. Then the setting's pieces and the random pins.
#include "station/relay_publisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback_http_server.h"

using nlohmann::json;

namespace {

// Serializes the JSON reply and wraps it in a 200 response with its exact length.
std::string ok(const json& body) {
    const std::string text = body.dump();
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

// Sessions, handles and mountpoints like Janus's streaming plugin keeps them.
class FakeJanus {
  public:
    // Every request gets exactly one response, built by answer under mutex_.
    FakeJanus() : server_([this](const std::string& r) { return std::vector<std::string>{answer(r)}; }) {}
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/janus"; }
    // Clears sessions and mountpoints but keeps creates_ and destroys_. The next mountpoint
    // therefore gets new ports, and earlier destroys stay counted.
    void restart() {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions_.clear();
        mountpoints_.clear();
    }
    int creates() {
        std::lock_guard<std::mutex> lock(mutex_);
        return creates_;
    }
    std::vector<json> destroys() {
        std::lock_guard<std::mutex> lock(mutex_);
        return destroys_;
    }
    size_t mountpoints() {
        std::lock_guard<std::mutex> lock(mutex_);
        return mountpoints_.size();
    }

  private:
    // Routes a request by its "janus" kind and its path after "/janus". A create to the bare path
    // opens a session. Every other request needs a known session id in the path or gets error 458.
    std::string answer(const std::string& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        const json b = json::parse(request.substr(request.find("\r\n\r\n") + 4), nullptr, false);
        const std::string t = b.value("transaction", "");
        const std::string kind = b.value("janus", "");
        const size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        const std::string rest = path.substr(std::string("/janus").size());
        if (kind == "create" && rest.empty()) {
            sessions_.insert(++next_);
            return ok({{"janus", "success"}, {"transaction", t}, {"data", {{"id", next_}}}});
        }
        // For path "/janus/101/102", rest is "/101/102" and stoull stops at the slash, giving 101.
        // The handle after it is not checked.
        const uint64_t session = rest.size() > 1 ? std::stoull(rest.substr(1)) : 0;
        if (sessions_.count(session) == 0)
            return ok({{"janus", "error"},
                       {"transaction", t},
                       {"error", {{"code", 458}, {"reason", "No such session"}}}});
        if (kind == "attach")
            return ok({{"janus", "success"}, {"transaction", t}, {"data", {{"id", ++next_}}}});
        // Destroying a session only sends an ack and leaves the session in sessions_.
        if (kind == "keepalive" || kind == "destroy") return ok({{"janus", "ack"}, {"transaction", t}});
        const json& body = b["body"];
        auto plugin = [&](json data) {
            return ok(
                {{"janus", "success"}, {"transaction", t}, {"plugindata", {{"data", std::move(data)}}}});
        };
        // Every create is counted, even one refused with 456 because the id exists. Ports start at
        // 10000 + 10 × creates_, so the first create gets 10010/10011/10012 and the second
        // 10020/10021/10022.
        if (body.value("request", "") == "create") {
            ++creates_;
            const uint64_t id = body["id"];
            if (mountpoints_.count(id)) return plugin({{"error_code", 456}, {"error", "exists"}});
            mountpoints_[id] = body.value("secret", "");
            const int base = 10000 + 10 * creates_;
            return plugin({{"streaming", "created"},
                           {"stream",
                            {{"id", id},
                             {"ports",
                              {{{"type", "video"}, {"port", base}, {"rtcp_port", base + 1}},
                               {{"type", "audio"}, {"port", base + 2}}}}}}});
        }
        // The destroy body is kept so the test can check the secret sent with it. A missing id
        // erases id 0.
        if (body.value("request", "") == "destroy") {
            destroys_.push_back(body);
            mountpoints_.erase(body.value("id", uint64_t{0}));
            return plugin({{"streaming", "destroyed"}});
        }
        // Any other plugin request is answered with error 499.
        return plugin({{"error_code", 499}, {"error", "unknown"}});
    }

    std::mutex mutex_;
    std::set<uint64_t> sessions_;
    std::map<uint64_t, std::string> mountpoints_;
    std::vector<json> destroys_;
    // Sessions and handles share this counter, so the first session is 101 and its handle 102.
    uint64_t next_ = 100;
    int creates_ = 0;
    LoopbackHttpServer server_;  // last: its thread uses the members above
};

// The engine's side: the feeds it was given and took back.
struct FakeEngine {
    // The callbacks capture this, so the FakeEngine must outlive the returned RelayEngine. addFeed
    // records the target and returns ids counting from 1; removeFeed drops the id from live.
    RelayEngine engine() {
        RelayEngine e;
        e.addFeed = [this](const RillRelayTarget& t) {
            std::lock_guard<std::mutex> lock(mutex);
            targets.push_back(t);
            live.insert(++next);
            return next;
        };
        e.removeFeed = [this](int32_t id) {
            std::lock_guard<std::mutex> lock(mutex);
            live.erase(id);
        };
        return e;
    }
    size_t added() {
        std::lock_guard<std::mutex> lock(mutex);
        return targets.size();
    }
    std::mutex mutex;
    std::vector<RillRelayTarget> targets;
    std::set<int32_t> live;
    int32_t next = 0;
};

// Records every status report as (up, text) in call order.
struct Statuses : RelayListener {
    void onRelayStatus(const std::string&, bool up, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        said.emplace_back(up, text);
    }
    std::vector<std::pair<bool, std::string>> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return said;
    }
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> said;
};

// Polls p every 10 ms and returns false once ms milliseconds pass without it holding.
template <class Predicate>
bool eventually(Predicate p, int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Short keepalive and retry times let a restart be noticed and handled within the tests' waits.
RelayTimings quick() {
    RelayTimings t;
    t.keepaliveMs = 50;
    t.firstRetryMs = 20;
    t.maxRetryMs = 80;
    return t;
}

// The secret set here is expected back in the destroy request on stop.
janus::Mountpoint mountpoint() {
    janus::Mountpoint s;
    s.id = 4242;
    s.pin = "pin";
    s.secret = "secret";
    return s;
}

}  // namespace

TEST(RelayPublisher, FeedsTheMountpointMakesItAgainAfterARestartAndDestroysItOnStop) {
    FakeJanus server;
    FakeEngine engine;
    Statuses statuses;
    RelayPublisher relays({server.url()}, mountpoint(), engine.engine(), &statuses, quick());
    relays.start();
    ASSERT_TRUE(eventually([&] { return engine.added() == 1; }));
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        EXPECT_EQ("127.0.0.1", engine.targets[0].address);
        // This is the first create, so the ports are 10010, 10011 and 10012.
        EXPECT_EQ(10010, engine.targets[0].videoPort);
        EXPECT_EQ(10011, engine.targets[0].videoRtcpPort);
        EXPECT_EQ(10012, engine.targets[0].audioPort);
    }
    EXPECT_TRUE(eventually([&] { return relays.upCount() == 1; }));

    // The next keepalive meets 458, and the relay makes a new session and mountpoint. That second
    // create gets ports from 10020.
    server.restart();  // the server forgets the session and the mountpoint
    ASSERT_TRUE(eventually([&] { return engine.added() == 2; })) << "the mountpoint is made again";
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        // Only one feed is live, so the feed to the old ports was removed when the new one was
        // added.
        EXPECT_EQ(1u, engine.live.size()) << "the feed to the old ports went";
        EXPECT_EQ(10020, engine.targets[1].videoPort);
    }
    EXPECT_TRUE(eventually([&] { return relays.upCount() == 1; }));
    const auto said = statuses.copy();
    // The statuses are exactly up, then down naming the forgotten session, then up again.
    ASSERT_EQ(3u, said.size());
    EXPECT_TRUE(said[0].first);
    EXPECT_FALSE(said[1].first);
    EXPECT_NE(std::string::npos, said[1].second.find("forgot the session"));
    EXPECT_TRUE(said[2].first);

    // Stopping sends one mountpoint destroy with the secret and removes every feed from the
    // engine.
    relays.stop();
    ASSERT_EQ(1u, server.destroys().size());
    EXPECT_EQ("secret", server.destroys()[0].value("secret", ""));
    EXPECT_EQ(0u, server.mountpoints());
    std::lock_guard<std::mutex> lock(engine.mutex);
    EXPECT_TRUE(engine.live.empty());
}

// The server's port is closed. Over 400 ms of retries, with waits of 20 to 80 ms, only one down
// status is reported and no feed is ever added.
TEST(RelayPublisher, SaysOnceThatAServerIsNotThereAndKeepsTrying) {
    std::string url;
    {
        FakeJanus gone;
        url = gone.url();
    }
    FakeEngine engine;
    Statuses statuses;
    RelayPublisher relays({url}, mountpoint(), engine.engine(), &statuses, quick());
    relays.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // several tries at 20..80 ms
    relays.stop();
    const auto said = statuses.copy();
    ASSERT_EQ(1u, said.size());
    EXPECT_FALSE(said[0].first);
    EXPECT_NE(std::string::npos, said[0].second.find("cannot open a session"));
    EXPECT_EQ(0u, engine.added());
}

// relayUrls splits on commas, trims spaces and drops empty pieces. relayHost returns the host
// alone, without scheme, user, port or path. A bracketed IPv6 host or a text without a scheme
// gives "".
TEST(RelaySetting, SplitsIntoUrlsAndHosts) {
    EXPECT_EQ((std::vector<std::string>{"http://a:8088/janus", "http://b/janus"}),
              relayUrls(" http://a:8088/janus , ,http://b/janus "));
    EXPECT_TRUE(relayUrls("").empty());
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {
        {"http://10.0.0.5:8088/janus", "10.0.0.5"},
        {"http://janus.lan/janus", "janus.lan"},
        {"https://user@relay:443", "relay"},
        {"http://[fe80::1]:8088/janus", ""},
        {"10.0.0.5:8088/janus", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.host, relayHost(c.url)) << c.url;
}

// relayRandomText(n) gives n letters and digits, and two calls differ. Each of 100 relayRandomId
// calls must fall in [1, 2^31).
TEST(RelaySecrets, AreRandomTextAndIds) {
    const std::string a = relayRandomText(24), b = relayRandomText(24);
    EXPECT_EQ(24u, a.size());
    EXPECT_NE(a, b);
    EXPECT_EQ(std::string::npos,
              a.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    for (int i = 0; i < 100; ++i) {
        const uint64_t id = relayRandomId();
        EXPECT_GE(id, 1u);
        EXPECT_LT(id, 1ull << 31);
    }
}
