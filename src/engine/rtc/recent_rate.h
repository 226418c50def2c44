// The bitrate a stream has actually used lately: bytes counted in quarter-second buckets over the
// last four seconds, read as the highest rate over any one second of that span. The highest and
// not the average, so that a viewer is only put on a stream whose busy moments (a key frame, a
// scrolling page) its link also carries. Time is passed in, in microseconds.
#pragma once

#include <array>
#include <cstdint>

namespace rtc {

class RecentRate {
  public:
    static constexpr int64_t kBucketUs = 250000;
    static constexpr int kBucketsPerWindow = 4;  // one second
    static constexpr int kBuckets = 16;          // four seconds

    void add(int64_t bytes, int64_t nowUs);
    // The highest one-second rate in bit/s within the last four seconds; -1 when nothing was
    // counted in that span (a stream that is not sent tells nothing of its rate).
    int64_t peakBps(int64_t nowUs) const;

  private:
    struct Bucket {
        int64_t id = INT64_MIN;  // nowUs / kBucketUs of the quarter second it counts
        int64_t bytes = 0;
    };
    int64_t bytesOf(int64_t id) const;
    std::array<Bucket, kBuckets> buckets_{};
};

}  // namespace rtc
