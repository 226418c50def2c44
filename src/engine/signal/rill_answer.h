// The HTTP response that carries an SDP answer to a viewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rill {

constexpr size_t kAnswerJsonSize = 12288;
constexpr size_t kHttpReplySize = 16384;

// jsonSdp is the answer SDP whose line breaks the transport already turned into the four
// characters \r\n, ready to sit in a JSON string.
// Writes "HTTP/1.1 200 OK ... {"code":0,"id":"Corvane_<n>","sdp":"...","type":"answer"}" into reply
// and returns its length. n is the process-wide answer counter, taken and advanced here. An answer
// that would not fit into the JSON or reply buffer is refused: reply stays empty and 0 is returned
// (a cut answer would reach the viewer as a broken offer/answer exchange).
size_t makeAnswerResponse(const char* jsonSdp, char* reply, size_t replySize);

// Number of answers built since start (the next answer's id).
uint32_t answerCounter();

// A refusal instead of an answer: the status line, "Connection: Close", a Retry-After when
// retryAfterSeconds > 0, "Access-Control-Allow-Origin: *" when forPages (the server names an
// allowed page's origin there, so that the page can tell the person why), and `text` with a line
// break as a plain-text body.
std::string refusalResponse(int status, const char* reason, const char* text, int retryAfterSeconds = 0,
                            bool forPages = false);

}  // namespace rill
