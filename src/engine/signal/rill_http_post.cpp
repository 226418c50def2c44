/*
 * Client side of the signalling exchange. buildSignalRequest chooses the path and body for each
 * kind of server. rill_http_post sends that body as one HTTP POST over a blocking TCP connection
 * and reads until signalReplyBody finds a complete Content-Length body. parseSignalReply then
 * turns that JSON body into a flat map of fields. The connect and each receive are bounded by
 * socket time-outs.
 */
#include "engine/signal/rill_http_post.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/rill_log.h"
#include "base/unique_fd.h"
#include "engine/core/rill_media_config.h"
#include "engine/rtc/rill_session_direction.h"

namespace rill {

namespace {

// For example, "v=0\r\na=x\n" becomes v=0\r\na=x\r\n, with each line break written as a literal
// backslash escape, so the SDP can sit inside a JSON string.
std::string escapeLineBreaks(const std::string& sdp) {
    std::string out;
    for (size_t i = 0; i < sdp.size(); ++i) {
        if (sdp[i] == '\r') continue;
        if (sdp[i] == '\n')
            out += "\\r\\n";
        else
            out += sdp[i];
    }
    return out;
}

// "Content-Length:" value of a response header, or -1.
long responseContentLength(const std::string& header) {
    // The match is case-sensitive, so a header spelled any other way counts as absent and the
    // response fails.
    size_t at = header.find("Content-Length:");
    if (at == std::string::npos) return -1;
    const char* p = header.c_str() + at + std::strlen("Content-Length:");
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return -1;
    long v = 0;
    while (*p >= '0' && *p <= '9' && v < 100000000) v = v * 10 + (*p++ - '0');
    return v;
}

}  // namespace

int rill_http_post(const char* address, int port, const std::string& path, const std::string& body,
                   std::string* responseBody) {
    UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // A host that drops the connection attempt would otherwise hold the caller for the kernel's
    // two minutes of SYN retries; the send time-out also bounds the connect.
    timeval connectLimit{kHttpConnectTimeoutMs / 1000, (kHttpConnectTimeoutMs % 1000) * 1000};
    if (sock.get() >= 0) setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &connectLimit, sizeof connectLimit);
    // A failure of socket, of address parsing or of connect all return the logged kHttpPostFailure
    // code.
    if (sock.get() < 0 || inet_pton(AF_INET, address, &to.sin_addr) != 1 ||
        connect(sock.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return rill_log_error_code(kHttpPostFailure, "http connect socket error(%d)", errno);
    int one = 1;
    setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Each recv waits at most 0.8 s, so a silent server ends the call with -1.
    timeval tv{0, 800 * 1000};
    setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    // The extra 512 bytes hold the request line and headers beyond path and body.
    std::vector<char> request(body.size() + path.size() + 512);
    int n = std::snprintf(request.data(), request.size(),
                          "POST /%s HTTP/1.1\r\nHost: %s:%d\r\nAccept: */*\r\nContent-Type:application/json;"
                          "charset=UTF-8\r\nContent-Length: %u\r\n\r\n%s",
                          path.c_str(), address, port, static_cast<unsigned>(body.size()), body.c_str());
    // MSG_NOSIGNAL keeps a peer that has closed the connection from raising SIGPIPE.
    if (n <= 0 || send(sock.get(), request.data(), static_cast<size_t>(n), MSG_NOSIGNAL) <= 0)
        return rill_log_error_code(kHttpPostFailure, "http send server fail!");

    std::string response;
    char chunk[4096];
    while (true) {
        // The check runs before each recv, over all the data gathered so far.
        switch (signalReplyBody(response, responseBody)) {
            case SignalReplyState::Complete:
                return 0;
            case SignalReplyState::Failed:
                return -1;  // a response without Content-Length fails
            case SignalReplyState::NeedMore:
                break;
        }
        ssize_t got = recv(sock.get(), chunk, sizeof chunk, 0);
        if (got <= 0) {
            // An interrupted recv is retried, while a closed connection or a time-out ends the
            // call with -1.
            if (got < 0 && errno == EINTR) continue;
            rill_log_line(RILL_LOG_ERROR, "%s, recv returned %d. GetSockError(): %d (%s)", "rill_http_post",
                          static_cast<int>(got), errno, std::strerror(errno));
            return -1;
        }
        // The response may grow only up to kMaxSignalReply bytes, and more data fails the call.
        if (response.size() + static_cast<size_t>(got) > kMaxSignalReply) return -1;  // bounded
        response.append(chunk, static_cast<size_t>(got));
    }
}

SignalReplyState signalReplyBody(const std::string& received, std::string* body) {
    const size_t headerEnd = received.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return SignalReplyState::NeedMore;
    const long len = responseContentLength(received.substr(0, headerEnd));
    if (len < 0) return SignalReplyState::Failed;
    // For example, a header block of 100 bytes plus the 4-byte separator and a Content-Length of
    // 50 needs 154 bytes received.
    if (received.size() < headerEnd + 4 + static_cast<size_t>(len)) return SignalReplyState::NeedMore;
    if (body) *body = received.substr(headerEnd + 4, static_cast<size_t>(len));
    return SignalReplyState::Complete;
}

std::map<std::string, std::string> parseSignalReply(const std::string& json) {
    // Braces and commas inside a quoted string are text: a server's answer may well carry them
    // (sprop-parameter-sets=A,B in an fmtp line, {uuid} stream ids), and cutting the description
    // there would break the session.
    std::vector<std::string> pieces(1);
    bool quoted = false;
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        // Backslash escapes are handled here: \n becomes a line feed, \r is dropped, and any other
        // escape is kept as its two characters. An escaped quote therefore never toggles the
        // quoted state.
        if (c == '\\' && i + 1 < json.size()) {
            const char next = json[++i];
            if (next == 'n') {
                pieces.back() += '\n';  // "\r\n" becomes one line feed
            } else if (next != 'r') {
                pieces.back() += c;
                pieces.back() += next;
            }
            continue;
        }
        // Quote characters stay in the piece until unquote strips them.
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == '{' || c == '}')) continue;
        if (!quoted && c == ',') {
            pieces.emplace_back();
            continue;
        }
        pieces.back() += c;
    }
    std::map<std::string, std::string> fields;
    for (const std::string& piece : pieces) {
        // The first colon splits key from value, so values may contain colons, as in
        // "sdp":"v=0...".
        const size_t colon = piece.find(':');
        if (colon == std::string::npos) continue;
        auto unquote = [](std::string s) {
            size_t b = s.find_first_not_of(" \t\n");
            size_t e = s.find_last_not_of(" \t\n");
            s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
            if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
            return s;
        };
        // A repeated key keeps its last value.
        fields[unquote(piece.substr(0, colon))] = unquote(piece.substr(colon + 1));
    }
    return fields;
}

SignalRequest buildSignalRequest(int mediaServer, int direction, const char* address, int port,
                                 const char* app, const char* stream, const std::string& offerSdp) {
    std::string lf;  // the offer with line feeds only
    for (char c : offerSdp)
        if (c != '\r') lf += c;
    char path[512];
    // The media-server API kind puts app, stream and push or play in the query and sends the offer
    // with LF line breaks only as the body. Its last field is 80, where the other kinds pass port.
    if (mediaServer == RILL_SIGNAL_MEDIA_SERVER_API) {
        std::snprintf(path, sizeof path, "index/api/webrtc?app=%s&stream=%s&type=%s", app, stream,
                      direction != RILL_DIR_PEER_SENDS ? "push" : "play");
        return {path, lf, "query zlm sdp failure!", 80};
    }
    // The P2P kind posts the LF-only offer, with a "}" appended, to rtc/v1/.
    if (mediaServer == RILL_SIGNAL_P2P) return {"rtc/v1/", lf + "}", "query p2p sdp failure!", port};
    const char* verb = direction != RILL_DIR_PEER_SENDS ? "publish" : "play";
    std::snprintf(path, sizeof path, "rtc/v1/%s/", verb);
    // Every other kind gets a JSON body that names the api URL and the stream URL built from
    // address, port, app and stream, with the offer's line breaks escaped by escapeLineBreaks.
    std::string body = "{\"api\":\"http://" + std::string(address) + ":" + std::to_string(port) + "/rtc/v1/" +
                       verb + "/\",\"streamurl\":\"webrtc://" + address + ":" + std::to_string(port) + "/" +
                       app + "/" + stream + "\",\"clientip\":null,\"sdp\":\"" + escapeLineBreaks(offerSdp) +
                       "\"}";
    return {path, body, "query srs sdp failure!", port};
}

}  // namespace rill
