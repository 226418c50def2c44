// The load viewer's side of a Janus server's HTTP API, as janus.js does it for a page: a session,
// the streaming plugin attached, "watch" of a mountpoint with its pin, the offer from the event
// poll, "start" with our answer, and the session destroyed at the end. Blocking calls with short
// time-outs (libcurl, no proxy); one thread at a time.
#pragma once

#include <cstdint>
#include <string>

struct JanusWatch {
    uint64_t session = 0, handle = 0;
    std::string offer;  // the server's SDP offer
};

// Session, handle and watch, then the offer (at most waitSeconds of event polls): nullptr, or a
// short reason with *detail the server's words.
const char* janusWatch(const std::string& url, uint64_t mountpoint, const std::string& pin,
                       double waitSeconds, JanusWatch& out, std::string* detail);
// Sends our answer: nullptr or a reason.
const char* janusStart(const std::string& url, const JanusWatch& watch, const std::string& answer,
                       std::string* detail);
// Ends the session (best effort): the server hangs the viewer's peer connection up.
void janusDestroy(const std::string& url, const JanusWatch& watch);
