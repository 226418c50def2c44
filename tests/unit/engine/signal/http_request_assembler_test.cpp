/*
 * Feeds HttpRequestAssembler request text in one or more chunks, then checks the state after the
 * last one. It also checks the body once Complete, and the Origin, Host and User-Agent values it
 * picks out. Completion comes from Content-Length when one is given, otherwise from a trailing
 * closing brace. Refused covers a first chunk without HTTP, a length beyond the buffer, and input
 * past kRequestSize.
 */
#include "engine/signal/http_request_assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace rill {
namespace {

using State = HttpRequestAssembler::State;

TEST(HttpRequestAssembler, CompletionRules) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        State expected;
        const char* body;
    };
    // The request line plus this chunk exceeds kRequestSize, so the second feed must refuse.
    const std::string big(HttpRequestAssembler::kRequestSize, 'a');
    // Bodies come back with CRLF turned to LF and braces dropped: the seven bytes a}b\r\nc} meet
    // Content-Length 7 and yield ab\nc. Spaces before the length digits are allowed, and a length
    // of 99999 is refused before any body arrives.
    const Case cases[] = {
        {"body in a later segment",
         {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n", "v=0\r\no=-\r\n"},
         State::Complete,
         "v=0\no=-\n"},
        {"body still short", {"POST / HTTP/1.1\r\nContent-Length: 20\r\n\r\nv=0\r\n"}, State::NeedMore, ""},
        {"no length, ends with brace",
         {"POST / HTTP/1.1\r\n\r\nv=0\r\n", "a=x\r\n}"},
         State::Complete,
         "v=0\na=x\n"},
        {"no length, no brace", {"POST / HTTP/1.1\r\n\r\nv=0\r\na=x\r\n"}, State::NeedMore, ""},
        {"GET without body", {"GET / HTTP/1.1\r\nHost: x\r\n\r\n"}, State::NeedMore, ""},
        {"first chunk without HTTP", {"hello\r\n\r\n}"}, State::Refused, ""},
        {"HTTP only in a later chunk", {"POST /\r\n", "HTTP/1.1\r\n\r\n}"}, State::Refused, ""},
        {"braces inside the body removed",
         {"POST / HTTP/1.1\r\nContent-Length: 7\r\n\r\na}b\r\nc}"},
         State::Complete,
         "ab\nc"},
        {"digits within 20 characters",
         {"POST / HTTP/1.1\r\nContent-Length:   3\r\n\r\nxyz"},
         State::Complete,
         "xyz"},
        {"length larger than the buffer",
         {"POST / HTTP/1.1\r\nContent-Length: 99999\r\n\r\n"},
         State::Refused,
         ""},
        {"request larger than the buffer", {"POST / HTTP/1.1\r\n", big}, State::Refused, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequestAssembler a;
        // Only the state returned by the final chunk is kept; a fresh assembler per case keeps
        // state from carrying over.
        State s = State::NeedMore;
        for (const std::string& chunk : c.chunks) s = a.feed(chunk.data(), chunk.size());
        EXPECT_EQ(s, c.expected);
        // The body is compared only when Complete, the only state for which the table gives one.
        if (s == State::Complete) {
            EXPECT_EQ(a.body(), c.body);
        }
    }
}

// The headers the server decides by, and the User-Agent it passes on: the first of each, any
// case, value trimmed; a header name on the request line or inside the body is none.
TEST(HttpRequestAssembler, OriginAndHostHeaders) {
    struct Case {
        const char* request;
        const char* origin;  // null: none
        const char* host;
        const char* userAgent;  // "" without one
    } cases[] = {
        {"POST / HTTP/1.1\r\nHost: 10.0.0.5:1988\r\nOrigin: http://p.example\r\nUser-Agent: Mozilla/5.0 "
         "(X11)\r\n"
         "\r\nv=0}",
         "http://p.example", "10.0.0.5:1988", "Mozilla/5.0 (X11)"},
        {"POST / HTTP/1.1\r\nhOsT:\t a.example \r\nHost: b.example\r\nuser-agent: a\r\nUser-Agent: "
         "b\r\n\r\nv=0}",
         nullptr, "a.example", "a"},
        {"POST /Host: x HTTP/1.1\r\n\r\nHost: in.body\nUser-Agent: in.body}", nullptr, nullptr, ""},
        {"POST / HTTP/1.1\r\nX-Host: x\r\nHostname: y\r\nX-User-Agent: z\r\n\r\n}", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        HttpRequestAssembler a;
        // Each request ends in a closing brace without a length, so it must already be Complete
        // before its headers are read.
        ASSERT_EQ(a.feed(c.request, std::strlen(c.request)), State::Complete);
        // A header counts only under its exact name at the start of a header line. Names on the
        // request line, in the body, or with a prefix or suffix such as X-Host and Hostname are
        // ignored, and userAgent is empty then.
        EXPECT_EQ(a.hasOrigin(), c.origin != nullptr);
        if (c.origin != nullptr) {
            EXPECT_EQ(a.origin(), c.origin);
        }
        EXPECT_EQ(a.hasHost(), c.host != nullptr);
        if (c.host != nullptr) {
            EXPECT_EQ(a.host(), c.host);
        }
        EXPECT_EQ(a.userAgent(), c.userAgent);
    }
}

}  // namespace
}  // namespace rill
