/*
 * Reads an HTTP answer from a byte source into a caller's fixed text buffer under one of three
 * stopping rules. Each rule pulls reads through HttpByteSource::readSome into a zero-filled
 * receive buffer sized by receiveSize, and passes text on through TextSink, which truncates and
 * keeps it terminated. SocketByteSource takes bytes from a socket with a single deadline fixed at
 * construction, so all reads of one answer share one time-out. readLengthBounded stops after
 * header plus Content-Length bytes, readLoginAnswer keeps the last read with a status line and
 * appends later reads, and readUntilChunkEnd stops at the terminating chunk.
 */
#include "net/http_reading.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "net/field_extract.h"

namespace {

// A text buffer that keeps at most size - 1 characters and stays terminated.
class TextSink {
  public:
    TextSink(char* text, int size) : text_(text), size_(size) { clear(); }
    void clear() {
        len_ = 0;
        if (size_ > 0) text_[0] = '\0';
    }
    void append(const char* s, size_t n) {
        if (size_ <= 0) return;
        // room cannot underflow: len_ only grows here and is capped at size_ - 1; for example,
        // size 10 and len 7 leave room for 2.
        size_t room = static_cast<size_t>(size_ - 1) - len_;
        n = std::min(n, room);
        std::memcpy(text_ + len_, s, n);
        len_ += n;
        text_[len_] = '\0';
    }
    void assign(const char* s, size_t n) {
        clear();
        append(s, n);
    }

  private:
    char* text_;
    int size_;
    size_t len_ = 0;
};

int receiveSize(int textSize) {
    // Example: textSize 10000 gives 4096 and textSize 0 gives 1; callers read one byte less, so
    // the zeroed buffer stays terminated.
    return std::clamp(textSize, 1, kMaxHttpBufferSize);
}

bool endsWith(const char* s, size_t len, const char* suffix) {
    size_t n = std::strlen(suffix);
    return len >= n && std::memcmp(s + len - n, suffix, n) == 0;
}

int statusCodeOf(const char* firstRead) {
    // Example: "HTTP/1.1 200 OK" passes the prefix and the space at index 8, and the digits at 9
    // to 11 give 200; "HTTP/2 200" gives 0.
    if (std::strncmp(firstRead, "HTTP/1.", 7) != 0 || !firstRead[7] || firstRead[8] != ' ') return 0;
    int code = 0;
    for (int i = 9; i < 12; ++i) {
        if (firstRead[i] < '0' || firstRead[i] > '9') return 0;
        code = code * 10 + (firstRead[i] - '0');
    }
    return code;
}

}  // namespace

SocketByteSource::SocketByteSource(int sock, int timeoutMs)
    : sock_(sock), deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}

int SocketByteSource::readSome(char* buf, int capacity) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    // The deadline covers all reads, so a peer that sends a few bytes at a time still stops at the
    // time-out set at construction.
    if (left.count() <= 0) return kTimedOut;
    pollfd pfd{sock_, POLLIN, 0};
    int rc = poll(&pfd, 1, static_cast<int>(left.count()));
    if (rc == 0) return kTimedOut;
    if (rc < 0) return kFailed;
    ssize_t n = recv(sock_, buf, static_cast<size_t>(capacity), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return kClosed;
    return kFailed;
}

void SocketByteSource::pauseAfterEmptyRead() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void readLengthBounded(HttpByteSource& source, char* text, int textSize, int* statusCode) {
    TextSink sink(text, textSize);
    if (statusCode) *statusCode = 0;
    char recvBuf[kMaxHttpBufferSize] = {};
    const int recvSize = receiveSize(textSize);

    int n = source.readSome(recvBuf, recvSize - 1);
    if (n <= 0) return;
    if (statusCode) *statusCode = statusCodeOf(recvBuf);

    const char* field = std::strstr(recvBuf, "CONTENT-LENGTH: ") ? "CONTENT-LENGTH: " : "Content-Length: ";
    char lengthText[16] = {};
    getXmlValue(recvBuf, field, "\r\n", lengthText, sizeof(lengthText));
    const long contentLength = std::atol(lengthText);
    // A missing header or one that is not a number also gives 0 from atol.
    if (contentLength == 0) return;  // nothing of the first read is kept

    const char* blank = std::strstr(recvBuf, "\r\n\r\n");
    // Example: a 120-byte header ending in a blank line with Content-Length 500 needs 620 bytes in
    // all; with no blank line in the first read, the whole read counts as header.
    const long headerLength = blank ? (blank - recvBuf) + 4 : n;
    sink.append(recvBuf, std::strlen(recvBuf));

    long total = n;
    int emptyReads = 0;
    // total counts bytes received, including any the sink dropped for lack of room, so a small
    // text buffer does not lengthen the loop.
    while (total < headerLength + contentLength) {
        std::memset(recvBuf, 0, sizeof(recvBuf));
        n = source.readSome(recvBuf, recvSize - 1);
        if (n > 0) {
            sink.append(recvBuf, std::strlen(recvBuf));
            total += n;
            emptyReads = 0;
            continue;
        }
        if (n == HttpByteSource::kClosed || n == HttpByteSource::kTimedOut) break;
        // Only kFailed reaches this point; after 20 failed reads in a row, with a 100 ms pause
        // after each, the reading gives up.
        if (++emptyReads >= kMaxConsecutiveEmptyReads) break;
        source.pauseAfterEmptyRead();
    }
}

void readLoginAnswer(HttpByteSource& source, char* text, int textSize) {
    TextSink sink(text, textSize);
    char recvBuf[kMaxHttpBufferSize];
    const int recvSize = receiveSize(textSize);
    long headerLength = 0, contentLength = 0, total = 0;

    for (;;) {
        std::memset(recvBuf, 0, sizeof(recvBuf));
        int n = source.readSome(recvBuf, recvSize - 1);
        if (n <= 0) break;

        char lengthText[16] = {};
        int head = getHeadValue(recvBuf, "Content-Length: ", lengthText, sizeof(lengthText));
        // A non-negative result is taken as this read's header length; reads without the header
        // keep the earlier values.
        if (head >= 0) {
            headerLength = head;
            contentLength = std::atol(lengthText);
        }
        total += n;

        size_t len = std::strlen(recvBuf);
        // A read with a status line replaces the text: a trailing terminal chunk loses its last
        // five characters, and otherwise a trailing blank line or line end is trimmed.
        if (std::strstr(recvBuf, "HTTP/1.1")) {
            if (std::strstr(recvBuf, "0\r\n\r\n")) {
                len -= std::min<size_t>(len, 5);
            } else if (endsWith(recvBuf, len, "\r\n\r\n")) {
                len -= 4;
            } else if (endsWith(recvBuf, len, "\r\n")) {
                len -= 2;
            }
            sink.assign(recvBuf, len);
        } else {
            // Other reads are appended after dropping one leading blank line or line end.
            const char* rest = recvBuf;
            if (std::strncmp(rest, "\r\n\r\n", 4) == 0) {
                rest += 4;
            } else if (std::strncmp(rest, "\r\n", 2) == 0) {
                rest += 2;
            }
            sink.append(rest, std::strlen(rest));
        }
        // If Content-Length is never seen, both lengths stay 0 and the loop ends after the first
        // read.
        if (total >= headerLength + contentLength) break;
    }
}

void readUntilChunkEnd(HttpByteSource& source, char* text, int textSize) {
    TextSink sink(text, textSize);
    char recvBuf[kMaxHttpBufferSize];
    const int recvSize = receiveSize(textSize);

    for (;;) {
        std::memset(recvBuf, 0, sizeof(recvBuf));
        int n = source.readSome(recvBuf, recvSize - 1);
        if (n <= 0) break;
        const bool last =
            std::strstr(recvBuf, "0\r\n\r\n") || std::strstr(recvBuf, "HTTP/1.1 400 Bad Request");
        size_t len = std::strlen(recvBuf);
        if (std::strstr(recvBuf, "HTTP/1.1")) {
            // A read with a status line replaces the text, minus its last two characters.
            sink.assign(recvBuf, len - std::min<size_t>(len, 2));
        } else if (const char* lineEnd = std::strstr(recvBuf, "\r\n")) {
            sink.append(lineEnd + 2, std::strlen(lineEnd + 2));
        }
        if (last) break;
    }
}
