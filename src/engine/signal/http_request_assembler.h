// Collects the bytes of one signalling request and decides when it is complete. No sockets:
// the connection thread feeds what it received and reads the verdict.
#pragma once

#include <cstddef>
#include <string>

namespace rill {

class HttpRequestAssembler {
  public:
    static constexpr size_t kChunkSize = 12288;    // one receive
    static constexpr size_t kRequestSize = 16384;  // the whole request must fit, terminator included

    enum class State {
        NeedMore,  // keep receiving
        Complete,  // body() holds the normalised offer
        Refused,   // close without a reply (no "HTTP" in the first chunk, or the request is too big)
    };

    // Appends one received chunk (at most kChunkSize bytes are expected per call).
    State feed(const char* data, size_t len);
    State state() const { return state_; }

    // The body with every CR LF turned into LF and every "}" removed; valid once Complete.
    const std::string& body() const { return body_; }
    // Whether the request carried an Origin header, and its value; valid once Complete.
    bool hasOrigin() const { return hasOrigin_; }
    const std::string& origin() const { return origin_; }
    // The same for the Host header.
    bool hasHost() const { return hasHost_; }
    const std::string& host() const { return host_; }
    // The User-Agent header's value ("" without one); valid once Complete.
    const std::string& userAgent() const { return userAgent_; }

  private:
    void finish(size_t bodyStart, size_t bodyLen);
    size_t contentLength(size_t headerEnd, bool* found) const;
    void readHeaders(size_t headerEnd);

    char request_[kRequestSize] = {};
    size_t total_ = 0;
    bool firstChunk_ = true;
    State state_ = State::NeedMore;
    std::string body_;
    bool hasOrigin_ = false;
    std::string origin_;
    bool hasHost_ = false;
    std::string host_;
    bool hasUserAgent_ = false;
    std::string userAgent_;
};

// CR LF → LF, then every "}" deleted.
std::string normaliseOfferBody(const char* data, size_t len);

}  // namespace rill
