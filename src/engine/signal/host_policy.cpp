/*
 * Decides whether a Host header names this station. hostPart reduces a Host value or an origin to
 * its lower-case host, with any scheme, path and port removed, or returns empty when the text is
 * malformed. addAllowedHost stores such hosts in allowed_ under mutex_, up to kMaxHosts of them.
 * hostAllowed accepts loopback first, then the stored hosts, and last any dotted quad found among
 * the addresses the AddressSource reports at that moment.
 */
#include "engine/signal/host_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/interface_addresses.h"
#include "base/rill_comma_list.h"

namespace rill {

namespace {

// Entries beyond this count are ignored without notice.
constexpr size_t kMaxHosts = 64;
constexpr size_t kMaxHostLength = 253;  // the longest DNS name

bool nameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// The five-digit limit keeps stol from overflowing. For example, "99999" passes the digit check
// but fails the range, and "0" fails it too.
bool validPort(const std::string& digits) {
    if (digits.empty() || digits.size() > 5) return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const long port = std::stol(digits);
    return port >= 1 && port <= 65535;
}

// IPv4 loopback is any dotted quad whose first byte is 127. The only IPv6 form accepted is the
// bracketed "[::1]", as hostPart returns it.
bool isLoopback(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool isDottedQuad(const std::string& host) {
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

std::string hostPart(const std::string& text) {
    // Leading and trailing spaces and tabs are trimmed first.
    size_t from = 0, to = text.size();
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    std::string s = text.substr(from, to - from);
    const size_t scheme = s.find("://");
    if (scheme != std::string::npos) {
        s.erase(0, scheme + 3);
        const size_t path = s.find('/');
        if (path != std::string::npos) s.erase(path);
    }
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    std::string host, port;
    bool hasPort = false;
    if (!s.empty() && s[0] == '[') {  // an IPv6 literal
        const size_t close = s.find(']');
        // An unclosed bracket, or an invalid address inside the brackets, yields empty.
        if (close == std::string::npos) return "";
        host = s.substr(0, close + 1);
        const std::string inside = host.substr(1, host.size() - 2);
        in6_addr address{};
        if (inet_pton(AF_INET6, inside.c_str(), &address) != 1) return "";
        if (close + 1 < s.size()) {
            // Only ":port" may follow the closing bracket, so "[::1]x" is refused.
            if (s[close + 1] != ':') return "";
            hasPort = true;
            port = s.substr(close + 2);
        }
    } else {
        // The first colon splits host from port. An unbracketed "::1" therefore gives an empty
        // host and is refused.
        const size_t colon = s.find(':');
        host = s.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            port = s.substr(colon + 1);
        }
        if (host.empty() || host.size() > kMaxHostLength ||
            !std::all_of(host.begin(), host.end(), nameCharacter))
            return "";
    }
    // A bare colon with nothing after it, as in "host:", fails validPort and yields empty.
    if (hasPort && !validPort(port)) return "";
    return host;
}

HostPolicy::HostPolicy(AddressSource addresses)
    : addresses_(addresses ? std::move(addresses) : AddressSource(rill_interface_ipv4_addresses)) {}

void HostPolicy::addAllowedHost(const std::string& host) {
    const std::string entry = hostPart(host);
    if (entry.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Duplicates collapse in the set, and once kMaxHosts distinct hosts are held, new ones are
    // dropped.
    if (allowed_.size() < kMaxHosts) allowed_.insert(entry);
}

void HostPolicy::addAllowedHosts(const char* commaList) {
    for (const std::string& host : rill_split_commas(commaList)) addAllowedHost(host);
}

bool HostPolicy::hostAllowed(const std::string& hostHeader) const {
    const std::string host = hostPart(hostHeader);
    if (host.empty()) return false;
    if (isLoopback(host)) return true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (allowed_.count(host) != 0) return true;
    }
    // Only an address can be one of the interfaces': a name never costs an interface lookup.
    if (!isDottedQuad(host)) return false;
    // This is called outside the lock, once for each numeric host that is not otherwise known.
    const std::vector<std::string> own = addresses_();
    return std::find(own.begin(), own.end(), host) != own.end();
}

}  // namespace rill
