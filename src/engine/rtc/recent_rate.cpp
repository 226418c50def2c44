/*
 * Counts bytes in a ring of kBuckets slots, each tagged with the quarter-second id it holds; add
 * writes to the slot of now's id, and peakBps slides a one-second sum across the span that ends at
 * now.
 */
#include "engine/rtc/recent_rate.h"

#include <algorithm>

namespace rtc {

namespace {

int64_t bucketId(int64_t nowUs) {
    return nowUs / RecentRate::kBucketUs;
}

size_t slotOf(int64_t id) {
    const int64_t n = RecentRate::kBuckets;
    // The double modulo keeps negative ids in range: id -1 gives ((-1 % 16) + 16) % 16 = 15.
    return static_cast<size_t>(((id % n) + n) % n);
}

}  // namespace

void RecentRate::add(int64_t bytes, int64_t nowUs) {
    if (bytes <= 0) return;
    const int64_t id = bucketId(nowUs);
    Bucket& b = buckets_[slotOf(id)];
    // A slot still tagged with an id kBuckets quarters older starts over from zero.
    if (b.id != id) b = Bucket{id, 0};
    b.bytes += bytes;
}

int64_t RecentRate::bytesOf(int64_t id) const {
    const Bucket& b = buckets_[slotOf(id)];
    return b.id == id ? b.bytes : 0;
}

int64_t RecentRate::peakBps(int64_t nowUs) const {
    const int64_t newest = bucketId(nowUs);
    const int64_t oldest = newest - kBuckets + 1;
    bool counted = false;
    int64_t peak = 0, window = 0;
    for (int64_t id = oldest - kBucketsPerWindow + 1; id <= newest; ++id) {
        // Buckets before the span count as empty: their slots hold newer quarter seconds.
        const int64_t bytes = id >= oldest ? bytesOf(id) : 0;
        counted = counted || bytes > 0;
        window += bytes;
        const int64_t leaving = id - kBucketsPerWindow;
        if (leaving >= oldest) window -= bytesOf(leaving);
        peak = std::max(peak, window);
    }
    // A window spans exactly one second, so peak bytes times 8 is bit/s.
    return counted ? peak * 8 : -1;
}

}  // namespace rtc
