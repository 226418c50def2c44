// Which Host header values the signalling server answers. A page on an outside name whose DNS
// answer is later turned to the station's address (DNS rebinding) reaches port 1988 with its own
// name in the Host header and, being then "same origin", may send no Origin header at all. A
// request without an Origin is therefore answered only when its Host names the station: one of its
// interface addresses, loopback ("localhost", 127.0.0.0/8, "[::1]"), or a host the station is
// configured to be reached by (announced addresses, the hosts of its page origins); with or without
// a port. A request with no Host header at all comes from no browser and is answered as before.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rill {

class HostPolicy {
  public:
    // Where the station's current IPv4 addresses come from; the interfaces' by default, tests
    // pass their own. Asked again for each request whose Host is an address not otherwise known,
    // so that an address the station moves to is answered at once.
    using AddressSource = std::function<std::vector<std::string>()>;

    explicit HostPolicy(AddressSource addresses = nullptr);

    // A name or address the station is also reached by; a port or a scheme ("http://h:1/") is
    // dropped. Calls may come from any thread.
    void addAllowedHost(const std::string& host);
    // Each entry of a comma-separated list.
    void addAllowedHosts(const char* commaList);
    // Whether a request whose Host header has this value may be answered.
    bool hostAllowed(const std::string& hostHeader) const;

  private:
    AddressSource addresses_;
    mutable std::mutex mutex_;
    std::set<std::string> allowed_;  // lower case, no port
};

// The host part of a Host header value or an origin, in lower case: "10.0.0.5:1988" → "10.0.0.5",
// "[::1]:80" → "[::1]", "http://Web.Example/" → "web.example". Empty when the text is no host
// (a port that is not a number from 1 to 65535, an empty name, spaces or other stray characters).
std::string hostPart(const std::string& text);

}  // namespace rill
