// The station's relays: for each configured Janus server a thread that opens a session, creates
// the station's mountpoint, hands the engine a feed to its ports and keeps the session alive; a
// server that is down or refuses is said once (console and listener) and tried again with
// backoff, and a server that forgot the session (it restarted) gets the mountpoint made anew.
// Local viewers never wait on any of it. On stop every mountpoint made is destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/p2p/rill_relay_feed.h"
#include "station/janus_api.h"

// What the relays need of the engine: a feed to a mountpoint's ports, and its removal.
struct RelayEngine {
    std::function<int32_t(const RillRelayTarget&)> addFeed;  // an id, or -1
    std::function<void(int32_t)> removeFeed;
};

class RelayListener {
  public:
    virtual ~RelayListener() = default;
    // A relay is fed (up), or is not and why (a text without secrets). Relay threads call it.
    virtual void onRelayStatus(const std::string& url, bool up, const std::string& text) = 0;
};

struct RelayTimings {
    int64_t keepaliveMs = 2000;  // also how soon a restarted server is noticed
    int64_t firstRetryMs = 1000;
    int64_t maxRetryMs = 30000;
};

class RelayPublisher {
  public:
    // urls: the servers' API roots, in the order of the setting; the first one is the relay
    // page's. mountpoint: the mountpoint every server gets (id, pin, secret, admin key).
    RelayPublisher(std::vector<std::string> urls, janus::Mountpoint mountpoint, RelayEngine engine,
                   RelayListener* listener, RelayTimings timings = RelayTimings());
    ~RelayPublisher();
    RelayPublisher(const RelayPublisher&) = delete;
    RelayPublisher& operator=(const RelayPublisher&) = delete;

    void start();
    // Ends the threads (a request in progress is cut short), removes the feeds and destroys the
    // mountpoints made. Idempotent.
    void stop();

    const janus::Mountpoint& mountpoint() const { return mountpoint_; }
    // The relays fed now (tests and the window's status).
    size_t upCount() const;

  private:
    struct Relay;
    void run(Relay& relay);
    // One attempt to get the relay fed; false with *why set when it failed.
    bool bringUp(Relay& relay, std::string* why);
    void takeDown(Relay& relay);
    void report(Relay& relay, bool up, const std::string& text);
    // Waits ms or until stop; false once stopping.
    bool wait(int64_t ms);

    // Passed by argument
    janus::Mountpoint mountpoint_;
    RelayEngine engine_;
    RelayListener* listener_;
    RelayTimings timings_;
    // Allocated by this
    std::vector<std::unique_ptr<Relay>> relays_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> abort_{false};  // cuts requests in progress short
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    bool started_ = false;
};

// The pieces of the relayJanus setting: each URL trimmed, empty ones dropped.
std::vector<std::string> relayUrls(const std::string& setting);
// The host of an http(s) URL ("http://10.0.0.5:8088/janus" gives "10.0.0.5"); empty when none.
std::string relayHost(const std::string& url);
// A random text of length characters from [0-9a-zA-Z] (OpenSSL's generator), and a random
// mountpoint id a page's JavaScript can hold exactly (1 .. 2^31 - 1).
std::string relayRandomText(size_t length);
uint64_t relayRandomId();
