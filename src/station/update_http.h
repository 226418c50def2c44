// The update check's HTTP client (libcurl): plain GETs with the user agent "AutoUpdateAgent" that
// always reach the server (no-cache request headers, a fresh connection each time), through the
// proxy of the environment (http_proxy, all_proxy, no_proxy), never following a redirect, within
// a connect and an overall time-out. Any answer counts as opened: its body is what is read.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>

constexpr const char* kUpdateUserAgent = "AutoUpdateAgent";
// URLs longer than this are refused before any request, like a URL that cannot be canonicalised.
constexpr size_t kUpdateUrlSize = 1024;

struct UpdateTimeouts {
    long connectMs;
    long totalMs;
    // The download ends when it stays below lowSpeedBytes per second for lowSpeedSeconds (0: never).
    long lowSpeedBytes = 0;
    long lowSpeedSeconds = 0;
};

struct UpdateText {
    bool opened = false;  // an HTTP answer arrived
    long status = 0;      // its status code
    std::string body;     // at most the bytes asked for
};

enum class DownloadResult { Complete, NotOpened, NotOk, Failed, OverCap };

class UpdateHttpClient {
  public:
    // One client per check (the "internet handle"); valid() is false when it cannot be made.
    UpdateHttpClient();
    bool valid() const { return curl_ != nullptr; }

    // The first maxBytes bytes of the body at url.
    UpdateText getText(const std::string& url, size_t maxBytes, const UpdateTimeouts& timeouts);
    // The body at url written to fd. Only a complete 200 answer of at most capBytes is Complete;
    // *written tells how many bytes reached the file.
    DownloadResult download(const std::string& url, int fd, uint64_t capBytes, const UpdateTimeouts& timeouts,
                            uint64_t* written);

  private:
    struct CurlFree {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    struct SlistFree {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    bool prepare(const std::string& url, const UpdateTimeouts& timeouts);
    long responseStatus();

    std::unique_ptr<CURL, CurlFree> curl_;
    std::unique_ptr<curl_slist, SlistFree> headers_;
};
