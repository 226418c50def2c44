/*
 * Tests three readers that assemble an HTTP answer from an HttpByteSource into a fixed text
 * buffer. readLengthBounded stops once the Content-Length body has arrived; readLoginAnswer and
 * readUntilChunkEnd join reads by their own rules about line breaks and end markers.
 * ScriptedSource feeds each reader pieces and result codes and counts reads and pauses, so each
 * case pins both the text produced and the exact number of reads.
 */
#include "net/http_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Hands out scripted reads: a string is read data (cut to the capacity), an int step is a result
// code. After the script: kClosed.
class ScriptedSource : public HttpByteSource {
  public:
    // A data step carries code 1; a code of zero or below is returned as one read's result.
    struct Step {
        std::string data;
        int code = 1;  // > 0: data
    };
    explicit ScriptedSource(std::vector<Step> steps) : steps_(std::move(steps)) {}
    static Step data(std::string s) { return {std::move(s), 1}; }
    static Step code(int c) { return {"", c}; }

    // A piece longer than capacity is split across reads, with the rest kept for the next call.
    // Once every step is used, each read returns kClosed.
    int readSome(char* buf, int capacity) override {
        ++reads;
        if (next_ >= steps_.size()) return kClosed;
        Step& s = steps_[next_];
        if (s.code <= 0) {
            ++next_;
            return s.code;
        }
        int n = std::min<int>(capacity, static_cast<int>(s.data.size()));
        std::memcpy(buf, s.data.data(), static_cast<size_t>(n));
        s.data.erase(0, static_cast<size_t>(n));
        if (s.data.empty()) ++next_;
        return n;
    }
    // Counted so tests can check that a failed read is followed by exactly one pause.
    void pauseAfterEmptyRead() override { ++pauses; }

    int reads = 0;
    int pauses = 0;

  private:
    std::vector<Step> steps_;
    size_t next_ = 0;
};

using S = ScriptedSource;

// There are four reads: head, failed read (one pause), "hel" and "lo". The fifth piece is never
// read because the 5 body bytes are in, and status takes 200 from the status line.
TEST(ReadingRule1, JoinsHeadersAndBodyAndStopsAtTheLength) {
    S src({S::data("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\n\r\n"), S::code(HttpByteSource::kFailed),
           S::data("hel"), S::data("lo"), S::data("never read")});
    char text[2048];
    int status = -5;
    readLengthBounded(src, text, sizeof(text), &status);
    EXPECT_STREQ(text, "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\n\r\nhello");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(src.pauses, 1) << "a failed read is followed by one pause";
    EXPECT_EQ(src.reads, 4);
}

// A zero, missing or non-numeric length each end after one read with an empty text, while status
// is still filled in.
TEST(ReadingRule1, ZeroOrMissingLengthGivesAnEmptyText) {
    const char* answers[] = {
        "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 0\r\n\r\n",
        "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: x1\r\n\r\nbody",  // no digits: 0
    };
    for (const char* a : answers) {
        S src({S::data(a), S::data("more")});
        char text[2048] = "stale";
        int status = 0;
        readLengthBounded(src, text, sizeof(text), &status);
        EXPECT_STREQ(text, "") << a;
        EXPECT_EQ(src.reads, 1) << a;
        EXPECT_NE(status, 0) << "the status is known even for an empty text";
    }
}

// With both spellings present, the upper-case value 2 decides, so "ok" is kept.
TEST(ReadingRule1, UpperCaseFieldWinsOverMixedCase) {
    S src({S::data("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nCONTENT-LENGTH: 2\r\n\r\nok")});
    char text[2048];
    readLengthBounded(src, text, sizeof(text));
    EXPECT_STREQ(text, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nCONTENT-LENGTH: 2\r\n\r\nok");
}

// Covers three endings. A close before the 100 bytes keeps the partial text with no pause; a
// time-out ends reading, so "late" is never taken; and a run of failed reads stops after
// kMaxConsecutiveEmptyReads of them.
TEST(ReadingRule1, EndsOnCloseTimeOutAndTooManyEmptyReads) {
    {
        S src({S::data("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 100\r\n\r\npart")});  // then closed
        char text[2048];
        readLengthBounded(src, text, sizeof(text));
        EXPECT_STREQ(text, "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 100\r\n\r\npart");
        EXPECT_EQ(src.pauses, 0);
    }
    {
        S src({S::data("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 100\r\n\r\n"), S::code(HttpByteSource::kTimedOut),
               S::data("late")});
        char text[2048];
        readLengthBounded(src, text, sizeof(text));
        EXPECT_EQ(std::string(text).find("late"), std::string::npos);
    }
    {
        std::vector<S::Step> steps{S::data("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 9\r\n\r\n")};
        for (int i = 0; i < 100; ++i) steps.push_back(S::code(HttpByteSource::kFailed));
        S src(steps);
        char text[2048];
        readLengthBounded(src, text, sizeof(text));
        EXPECT_EQ(src.reads, 1 + kMaxConsecutiveEmptyReads);
    }
}

// The 5000-byte body is cut so the text holds 2047 characters plus the terminator, with the head
// intact.
TEST(ReadingRule1, LongAnswerIsCutAndTerminated) {
    std::string body(5000, 'x');
    std::string head = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5000\r\n\r\n";
    S src({S::data(head + body)});
    char text[2048];
    readLengthBounded(src, text, sizeof(text));
    EXPECT_EQ(std::strlen(text), 2047u);
    EXPECT_EQ(std::string(text, head.size()), head);
    EXPECT_LE(src.reads, 4) << "every read takes at most 2047 bytes";
}

// The cases pin readLoginAnswer's joining rules. A head read loses its trailing blank line when
// the body follows separately, a later read loses a leading \r\n, "0\r\n\r\n" is cut out wherever
// it appears, and a new status line discards earlier text. The read counts include the final
// closed read when the text was not yet complete.
TEST(ReadingRule2, LoginAnswerShapes) {
    struct Case {
        const char* name;
        std::vector<S::Step> steps;
        const char* text;
        int reads;
    };
    const Case cases[] = {
        {"plain answer in one read",
         {S::data("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd"), S::data("unread")},
         "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd",
         1},
        {"headers then body: the headers lose their blank line",
         {S::data("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"), S::data("abcd"), S::data("unread")},
         "HTTP/1.1 200 OK\r\nContent-Length: 4abcd",
         2},
        {"a length ending in 0 puts \"0\\r\\n\\r\\n\" into the head: five characters go",
         {S::data("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789")},
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234",
         1},
        {"chunked in one read: no length, one read",
         {S::data("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n"),
          S::data("unread")},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n",
         1},
        {"head ending in one line break",
         {S::data("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n"), S::data("\r\n\r\nabcd\r\n")},
         "HTTP/1.1 200 OK\r\nContent-Length: 6abcd\r\n",
         2},
        {"a later read with a leading line break",
         {S::data("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n"), S::data("\r\nab"), S::data("cd"),
          S::data("ef")},
         "HTTP/1.1 200 OK\r\nContent-Length: 8abcdef",
         4},
        {"a second status line replaces the text",
         {S::data("HTTP/1.1 100 Continue\r\nContent-Length: 90\r\n\r\n"),
          S::data("HTTP/1.1 200 OK\r\n\r\nxy")},
         "HTTP/1.1 200 OK\r\n\r\nxy",
         3},
    };
    for (const Case& c : cases) {
        S src(c.steps);
        char text[4096];
        readLoginAnswer(src, text, sizeof(text));
        EXPECT_STREQ(text, c.text) << c.name;
        EXPECT_EQ(src.reads, c.reads) << c.name;
    }
}

// The cases pin readUntilChunkEnd's rules. The first read keeps all but its final \r\n, and each
// later read adds only what follows its first line break. Reading ends at the zero-size last
// chunk, a 400 status, a failed read or a close, and a one-character first read leaves the text
// empty.
TEST(ReadingRule3, ChunkEndShapes) {
    struct Case {
        const char* name;
        std::vector<S::Step> steps;
        const char* text;
        int reads;
    };
    const Case cases[] = {
        {"one read ending with the last chunk keeps \"0\\r\\n\"",
         {S::data("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"),
          S::data("unread")},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n",
         1},
        {"head, chunk, last chunk",
         {S::data("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"), S::data("2\r\n{}\r\n"),
          S::data("0\r\n\r\n"), S::data("unread")},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n{}\r\n\r\n",
         3},
        {"a read without a line break adds nothing",
         {S::data("HTTP/1.1 200 OK\r\n\r\n"), S::data("abc"), S::data("3\r\nxyz\r\n")},
         "HTTP/1.1 200 OK\r\nxyz\r\n",
         4},
        {"400 ends at once",
         {S::data("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"), S::data("unread")},
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n",
         1},
        {"a failed read ends the reading",
         {S::data("HTTP/1.1 200 OK\r\n\r\n"), S::code(HttpByteSource::kFailed), S::data("0\r\n\r\n")},
         "HTTP/1.1 200 OK\r\n",
         2},
        {"a one-character read", {S::data("H")}, "", 2},
    };
    for (const Case& c : cases) {
        S src(c.steps);
        char text[4096];
        readUntilChunkEnd(src, text, sizeof(text));
        EXPECT_STREQ(text, c.text) << c.name;
        EXPECT_EQ(src.reads, c.reads) << c.name;
    }
}

}  // namespace
