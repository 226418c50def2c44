// Forced key frames of one encoding, whichever viewer asks: at most one per interval. A viewer
// that lost a packet asks for a key frame (PLI) and asks again until one comes; with many
// viewers, or one that floods requests, every picture would otherwise be a key frame, each many
// times the size of an ordinary one, and the stream would choke on itself.
//
// A request inside the interval is remembered and served when the interval ends, so no viewer
// that asked is left without one; any number of requests meanwhile are served by that one key
// frame. A key frame the encoder makes by itself (the periodic one) serves what is pending too.
// No clock: times are passed in (microseconds of a monotonic clock). Thread-safe: requests come
// from the network threads, the encoder thread takes them.
#pragma once

#include <cstdint>
#include <mutex>

class RillKeyFrameThrottle {
  public:
    static constexpr int64_t kDefaultIntervalUs = 1000000;

    explicit RillKeyFrameThrottle(int64_t intervalUs = kDefaultIntervalUs) : intervalUs_(intervalUs) {}

    // A key frame is asked for. True when none was pending yet (the encoder should be woken);
    // false when the request joins one that waits.
    bool request();
    // Whether a key frame is to be forced now: one is pending and the interval since the last
    // forced one has passed. Does not take it.
    bool due(int64_t nowUs) const;
    // As due, and when true the request is taken: the caller forces the key frame now.
    bool take(int64_t nowUs);
    // A key frame came out that nobody forced: it serves the pending request.
    void onKeyFrame();
    bool pending() const;
    // When a pending request may be served; INT64_MAX when nothing waits.
    int64_t dueUs() const;

  private:
    bool dueLocked(int64_t nowUs) const;

    const int64_t intervalUs_;
    mutable std::mutex mutex_;
    bool pending_ = false;
    bool forcedBefore_ = false;
    int64_t lastForcedUs_ = 0;
};
