#include "engine/signal/rill_stream_url.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/rill_log.h"
#include "base/rill_text.h"

namespace rill {

namespace {

// A literal IPv4 text is copied unchanged. Any other host goes through getaddrinfo, limited to
// IPv4 stream sockets, and only the first result is turned back into text in out.
bool resolveIPv4(const std::string& host, char (&out)[32]) {
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) == 1) {
        rill_copy_text(out, host.c_str());
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // A failed lookup or an empty result list returns false before anything is written to out.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
    bool ok = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, out, sizeof out) !=
              nullptr;
    freeaddrinfo(res);
    return ok;
}

int parseFailure(const char* reason) {
    rill_log_line(RILL_LOG_ERROR, "%s", reason);
    return rill_log_error_code(-1, "stream parse url error");
}

}  // namespace

int rill_parse_stream_url(const char* url, RillStreamUrl* out) {
    if (url == nullptr || out == nullptr) return parseFailure("Srs Webrt URL: No :// in url!");
    *out = RillStreamUrl{};
    std::string text(url);
    size_t sep = text.find("://");
    if (sep == std::string::npos) return parseFailure("Srs Webrt URL: No :// in url!");
    std::string scheme = text.substr(0, sep);
    std::string rest = text.substr(sep + 3);

    size_t slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    size_t colon = hostPort.find(':');
    std::string host = hostPort.substr(0, colon);
    if (host.empty()) return parseFailure("No hostname in URL!");
    if (host.size() > 255) return parseFailure("Hostname exceeds 255 characters!");

    int port = scheme == "rtmp" ? 1935 : 1985;
    if (colon != std::string::npos) {
        std::string digits = hostPort.substr(colon + 1);
        // At most five digits keeps stoi within int range. The range check after it then rejects
        // values such as "0" or "70000".
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return parseFailure("Invalid port number!");
        port = std::stoi(digits);
        if (port < 1 || port > 65535) return parseFailure("Invalid port number!");
    }

    if (slash == std::string::npos) return parseFailure("No application or playpath in URL!");
    std::string path = rest.substr(slash + 1);
    size_t appEnd = path.find('/');
    // The path needs a non-empty app, a slash and a non-empty stream. "live/livestream" passes
    // with app "live", while "live", "/x" and "live/" are rejected. Everything after the first
    // slash, further slashes included, becomes the stream.
    if (appEnd == std::string::npos || appEnd == 0 || appEnd + 1 >= path.size())
        return parseFailure("No application or playpath in URL!");

    // The lookup comes last, so a malformed URL fails without any name resolution.
    if (!resolveIPv4(host, out->address)) return parseFailure("No hostname in URL!");
    rill_copy_text(out->scheme, scheme.c_str());
    out->port = port;
    rill_copy_text(out->app, path.substr(0, appEnd).c_str());
    rill_copy_text(out->stream, path.substr(appEnd + 1).c_str());
    return 0;
}

}  // namespace rill
