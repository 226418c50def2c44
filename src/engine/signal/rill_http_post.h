// The engine's outgoing signalling: one HTTP POST of an offer to a remote media server, and the
// request forms of the three server variants.
#pragma once

#include <map>
#include <string>

namespace rill {

constexpr int kHttpPostFailure = 201;
// The longest a connection attempt (and the sending of the request) may take: on a LAN a
// connection takes milliseconds, and this leaves room for two lost SYNs.
constexpr int kHttpConnectTimeoutMs = 3000;

// POSTs body to http://address:port/path with TCP no-delay, a 3 s connect and send time-out and an
// 800 ms receive time-out; reads the
// response until its header and Content-Length bytes are in. 0 and the response body, or 201
// ("http connect socket error(%d)" / "http send server fail!"), or -1 for a bad or cut response.
int rill_http_post(const char* address, int port, const std::string& path, const std::string& body,
                   std::string* responseBody);

// Whether the bytes of a reply received so far are the whole reply: its header and then as many
// body bytes as its Content-Length says (bytes after them are ignored).
enum class SignalReplyState {
    NeedMore,  // the header or the body is still arriving
    Complete,  // *body holds the body
    Failed,    // the header has no Content-Length
};
SignalReplyState signalReplyBody(const std::string& received, std::string* body);
// The most a reply may grow to before the exchange fails.
constexpr size_t kMaxSignalReply = size_t{1} << 20;

// The reply's fields: braces deleted, escaped line breaks turned back into line feeds, split at
// commas, each piece "key":value with the quotes removed. Braces and commas inside a quoted
// string stay in its value.
std::map<std::string, std::string> parseSignalReply(const std::string& json);

struct SignalRequest {
    std::string path;
    std::string body;
    const char* failureText;
    int port;
};

// The request for `mediaServer`, a RillSignalForm (the SRS form is the publish/play API). direction
// RILL_DIR_PEER_SENDS means the remote peer only sends (we play).
SignalRequest buildSignalRequest(int mediaServer, int direction, const char* address, int port,
                                 const char* app, const char* stream, const std::string& offerSdp);

}  // namespace rill
