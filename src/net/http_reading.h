// The three rules by which the raw HTTP exchanges read an answer into a fixed text buffer.
//
// Each read goes into a receive buffer of the text buffer's size (at most kMaxHttpBufferSize),
// cleared before the read and filled with at most its size minus one byte. Whatever does not
// fit into the text buffer is dropped; the text always stays terminated.
#pragma once

#include <chrono>

constexpr int kMaxHttpBufferSize = 4096;

// The whole answer of one exchange must arrive within this time after the request was sent, so
// that a peer which accepts and never answers cannot block the caller for ever.
constexpr int kHttpReadTimeoutMs = 5000;

// Where the rules get their bytes from.
class HttpByteSource {
  public:
    static constexpr int kClosed = 0;     // the peer closed the connection
    static constexpr int kFailed = -1;    // a failed or empty read; trying again may help
    static constexpr int kTimedOut = -2;  // the read time-out has passed

    virtual ~HttpByteSource() = default;
    // Bytes read (> 0), kClosed, kFailed or kTimedOut.
    virtual int readSome(char* buf, int capacity) = 0;
    // The 100 ms pause of rule 1 after an empty or failed read.
    virtual void pauseAfterEmptyRead() = 0;
};

// Reads a connected socket with one deadline for the whole answer.
class SocketByteSource : public HttpByteSource {
  public:
    SocketByteSource(int sock, int timeoutMs = kHttpReadTimeoutMs);
    int readSome(char* buf, int capacity) override;
    void pauseAfterEmptyRead() override;

  private:
    int sock_;
    std::chrono::steady_clock::time_point deadline_;
};

// Rule 1 ran into this many consecutive empty or failed reads and gave up.
constexpr int kMaxConsecutiveEmptyReads = 20;

// Rule 1, length-bounded (renderer answers). statusCode, when given, receives the status code of
// the first read's status line ("HTTP/1.x NNN"), or 0 when the first read had none; it is known
// even when the text stays empty.
void readLengthBounded(HttpByteSource& source, char* text, int textSize, int* statusCode = nullptr);

// Rule 2, login answer.
void readLoginAnswer(HttpByteSource& source, char* text, int textSize);

// Rule 3, until the last chunk of a chunked body (screen-code lookup).
void readUntilChunkEnd(HttpByteSource& source, char* text, int textSize);
