/*
 * Keeps one pending flag and the time of the last forced key frame, all behind one mutex. request
 * sets the flag. take clears it and records the time, but only once the interval has passed.
 * onKeyFrame clears it without recording a time, so it does not move the next forced frame later.
 */
#include "engine/media/rill_key_frame_throttle.h"

bool RillKeyFrameThrottle::request() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_) return false;
    pending_ = true;
    return true;
}

bool RillKeyFrameThrottle::dueLocked(int64_t nowUs) const {
    return pending_ && (!forcedBefore_ || nowUs - lastForcedUs_ >= intervalUs_);
}

bool RillKeyFrameThrottle::due(int64_t nowUs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dueLocked(nowUs);
}

bool RillKeyFrameThrottle::take(int64_t nowUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!dueLocked(nowUs)) return false;
    pending_ = false;
    forcedBefore_ = true;
    lastForcedUs_ = nowUs;
    return true;
}

void RillKeyFrameThrottle::onKeyFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = false;
}

bool RillKeyFrameThrottle::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

int64_t RillKeyFrameThrottle::dueUs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_) return INT64_MAX;
    // INT64_MIN means due at once: before any forced key frame the interval does not hold back a
    // request.
    return forcedBefore_ ? lastForcedUs_ + intervalUs_ : INT64_MIN;
}
