// "webrtc://host[:port]/app/stream" and "rtmp://..." addresses of a remote media server.
#pragma once

namespace rill {

struct RillStreamUrl {
    char scheme[8] = {};
    char address[32] = {};  // dotted IPv4 text; host names are resolved
    int port = 0;           // default 1985 for webrtc, 1935 for rtmp
    char app[32] = {};
    char stream[128] = {};
};

// 0 on success; on failure logs the reason, then "Rill Error(-1): stream parse url error" whatever
// the log threshold, and returns -1.
int rill_parse_stream_url(const char* url, RillStreamUrl* out);

}  // namespace rill
