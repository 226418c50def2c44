/*
 * Collects one signalling request in a fixed buffer. feed() refuses a first chunk that lacks
 * "HTTP", and any data that would overflow the buffer, then waits for the blank line that ends the
 * headers. The request completes when a Content-Length body has fully arrived or, with no length,
 * when a chunk contains "}". finish() then stores the normalised body and readHeaders() pulls out
 * Origin, Host and User-Agent. Once the state leaves NeedMore, every later feed() returns it
 * unchanged.
 */
#include "engine/signal/http_request_assembler.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace rill {

namespace {

// memmem over a byte range that may hold zero bytes.
const char* findBytes(const char* hay, size_t hayLen, const char* needle) {
    // An empty needle finds nothing rather than matching at the start.
    size_t n = std::strlen(needle);
    if (n == 0 || hayLen < n) return nullptr;
    const char* end = hay + hayLen - n;
    for (const char* p = hay; p <= end; ++p)
        if (std::memcmp(p, needle, n) == 0) return p;
    return nullptr;
}

}  // namespace

std::string normaliseOfferBody(const char* data, size_t len) {
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        // Only a CR directly followed by LF is dropped, so a lone CR, or one at the very end, is
        // kept.
        if (data[i] == '\r' && i + 1 < len && data[i + 1] == '\n') continue;  // the LF follows
        if (data[i] == '}') continue;
        out.push_back(data[i]);
    }
    return out;
}

size_t HttpRequestAssembler::contentLength(size_t headerEnd, bool* found) const {
    *found = false;
    // Only the header bytes are searched, so a "Content-Length:" inside the body is not seen. The
    // match is case-sensitive.
    const char* key = findBytes(request_, headerEnd, "Content-Length:");
    if (key == nullptr) return 0;
    // The first run of digits within the 20 characters after "Content-", on that line.
    const char* from = key + std::strlen("Content-");
    const char* limit = std::min(from + 20, request_ + total_);
    const char* p = from;
    while (p < limit && *p != '\n' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    // If no digit appears before the line's end or the limit, the request counts as having no
    // Content-Length, and completion falls back to the "}" rule.
    if (p >= limit || *p == '\n') return 0;
    size_t value = 0;
    while (p < limit && std::isdigit(static_cast<unsigned char>(*p))) {
        value = value * 10 + static_cast<size_t>(*p - '0');
        // Stopping just past kRequestSize still returns a value large enough for feed() to refuse
        // the request.
        if (value > kRequestSize) break;  // already too big to fit; no overflow
        ++p;
    }
    *found = true;
    return value;
}

HttpRequestAssembler::State HttpRequestAssembler::feed(const char* data, size_t len) {
    // Complete and Refused are final states.
    if (state_ != State::NeedMore) return state_;
    if (firstChunk_) {
        firstChunk_ = false;
        // Only the first chunk is checked, and "HTTP" may appear anywhere in it.
        if (findBytes(data, len, "HTTP") == nullptr) return state_ = State::Refused;
    }
    // One byte of the buffer always stays free. For example, with 16000 bytes held, a 384-byte
    // chunk is refused because 16384 exceeds 16383.
    if (total_ + len > kRequestSize - 1) return state_ = State::Refused;  // never write past the buffer
    std::memcpy(request_ + total_, data, len);
    total_ += len;

    // The whole buffer is searched again on each chunk, so a separator split across two chunks is
    // still found.
    const char* sep = findBytes(request_, total_, "\r\n\r\n");
    if (sep == nullptr) return state_;
    size_t headerEnd = static_cast<size_t>(sep - request_);
    size_t bodyStart = headerEnd + 4;
    bool hasLength = false;
    size_t bodyLen = contentLength(headerEnd, &hasLength);
    if (hasLength) {
        if (bodyStart + bodyLen > kRequestSize - 1) return state_ = State::Refused;
        // Bytes beyond the declared length are ignored.
        if (total_ >= bodyStart + bodyLen) finish(bodyStart, bodyLen);
    } else if (std::memchr(data, '}', len) != nullptr) {
        finish(bodyStart, total_ - bodyStart);
    }
    // Headers are read only once, when the request turns Complete.
    if (state_ == State::Complete) readHeaders(headerEnd);
    return state_;
}

void HttpRequestAssembler::readHeaders(size_t headerEnd) {
    // Header lines "Origin:", "Host:" and "User-Agent:" (any case) after the request line; the
    // first of each, its value up to the line's end.
    struct Wanted {
        const char* name;
        size_t length;
        bool* found;
        std::string* value;
    } wanted[] = {{"origin:", 7, &hasOrigin_, &origin_},
                  {"host:", 5, &hasHost_, &host_},
                  {"user-agent:", 11, &hasUserAgent_, &userAgent_}};
    size_t line = 0;
    while (line < headerEnd) {
        const char* eol = static_cast<const char*>(std::memchr(request_ + line, '\n', headerEnd - line));
        const size_t end = eol != nullptr ? static_cast<size_t>(eol - request_) : headerEnd;
        for (const Wanted& w : wanted) {
            if (line == 0 || *w.found || end - line < w.length ||
                strncasecmp(request_ + line, w.name, w.length) != 0)
                continue;
            size_t from = line + w.length, to = end;
            while (from < to && (request_[from] == ' ' || request_[from] == '\t')) ++from;
            while (to > from && (request_[to - 1] == '\r' || request_[to - 1] == ' ')) --to;
            *w.found = true;
            w.value->assign(request_ + from, to - from);
        }
        // For the last header line, end equals headerEnd, which ends the loop.
        line = end + 1;
    }
}

void HttpRequestAssembler::finish(size_t bodyStart, size_t bodyLen) {
    body_ = normaliseOfferBody(request_ + bodyStart, bodyLen);
    state_ = State::Complete;
}

}  // namespace rill
