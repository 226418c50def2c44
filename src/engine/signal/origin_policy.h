// Which web pages may ask the signalling server for the screen. A browser names the page that
// makes a request in its Origin header; a request with an Origin is answered only for the
// station's own pages and the origins a setting lists, so that an outside page a person on the LAN
// happens to open cannot pull the screen through their browser. Requests without an Origin (other
// screens, native peers) are not browsers' cross-site requests; their Host decides (host_policy.h).
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace rill {

// The origins one signalling server answers; the engine owns it, the station adds its pages'.
// Calls may come from any thread.
class OriginPolicy {
  public:
    // Adds each entry of a comma-separated list ("http://10.0.0.5:49152, http://web.example").
    void addAllowedOrigins(const char* commaList);
    void addAllowedOrigin(const std::string& origin);
    // Whether a request with this Origin header value may be answered.
    bool originAllowed(const std::string& origin) const;

  private:
    mutable std::mutex mutex_;
    std::set<std::string> allowed_;
};

// The reply of an allowed request names its origin instead of "*" (and says that it varies with
// it); a reply without that header is returned unchanged.
std::string replyForOrigin(const std::string& reply, const std::string& origin);

// What a refused page gets: no session is made.
constexpr const char* kForbiddenReply =
    "HTTP/1.1 403 Forbidden\r\nConnection: Close\r\nContent-Length: 0\r\n\r\n";

}  // namespace rill
