// One Janus server's HTTP API as the station uses it: a session with the streaming plugin
// attached, mountpoints created and destroyed through it, and keepalives. Each call is one POST
// with short time-outs (libcurl, no proxy: the server is on the station's network); a call in
// progress ends early when the stop flag is set. Not thread-safe: one client per relay thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "station/janus_api.h"

struct JanusResult {
    bool ok = false;
    bool sessionGone = false;  // the server does not know the session (restarted): start over
    std::string why;           // for the console when not ok; holds no secret
    janus::Reply reply;
};

class JanusClient {
  public:
    // Replies longer than this are refused: a Janus reply to these requests is well under 4 KiB.
    static constexpr size_t kMaxReply = 64 * 1024;
    static constexpr long kConnectTimeoutMs = 3000;
    static constexpr long kTotalTimeoutMs = 8000;

    // baseUrl: the server's API root, e.g. "http://10.0.0.5:8088/janus". stop (may be null)
    // ends a request in progress when set.
    JanusClient(std::string baseUrl, const std::atomic<bool>* stop);

    // A new session with the streaming plugin attached (any earlier one is forgotten).
    JanusResult open();
    bool isOpen() const { return session_ != 0 && handle_ != 0; }
    void forget() { session_ = handle_ = 0; }
    JanusResult keepalive();
    JanusResult createMountpoint(const janus::Mountpoint& mountpoint);
    JanusResult destroyMountpoint(uint64_t id, const std::string& secret);
    // Ends the session on the server (best effort).
    void close();

    const std::string& baseUrl() const { return baseUrl_; }

  private:
    struct CurlFree {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    // POSTs body to baseUrl + path and reads the reply to transaction.
    JanusResult post(const std::string& path, const std::string& body, const std::string& transaction);
    std::string nextTransaction();
    std::string sessionPath() const;
    std::string handlePath() const;

    std::string baseUrl_;
    const std::atomic<bool>* stop_;
    std::unique_ptr<CURL, CurlFree> curl_;
    uint64_t session_ = 0, handle_ = 0;
    uint64_t transactions_ = 0;
};
