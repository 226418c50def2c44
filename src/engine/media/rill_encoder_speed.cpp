#include "engine/media/rill_encoder_speed.h"

#include <algorithm>

namespace {

// Too slow: a picture takes most of the interval, so the next one already waits. Room to
// spare: a step to the next slower preset costs about 1.7 times as much, and must still fit.
constexpr int kTooSlowPercent = 85;
constexpr int kRoomPercent = 45;

}  // namespace

RillEncoderSpeed::RillEncoderSpeed(int configured, int fastest, int64_t intervalUs)
    : configured_(configured),
      fastest_(std::min(fastest, configured)),
      intervalUs_(intervalUs),
      preset_(configured) {}

int RillEncoderSpeed::add(int64_t costUs, int64_t nowUs) {
    if (roomSinceUs_ < 0) roomSinceUs_ = nowUs;
    ++pictures_;
    costSumUs_ += costUs;
    if (pictures_ < kPicturesToJudge) return preset_;
    const int64_t averageUs = costSumUs_ / pictures_;
    pictures_ = 0;
    costSumUs_ = 0;

    if (averageUs * 100 > intervalUs_ * kTooSlowPercent) {
        // A step back that ran out of time at once makes the next one wait twice as long.
        if (steppedBackAtUs_ >= 0) holdUs_ = std::min(holdUs_ * 2, kLongestHoldUs);
        steppedBackAtUs_ = -1;
        preset_ = std::max(preset_ - 1, fastest_);
        roomSinceUs_ = nowUs;
        return preset_;
    }
    if (steppedBackAtUs_ >= 0 && nowUs - steppedBackAtUs_ >= holdUs_) {
        // The step back held as long as it was waited for: the next may come after the first hold.
        steppedBackAtUs_ = -1;
        holdUs_ = kFirstHoldUs;
    }
    if (averageUs * 100 >= intervalUs_ * kRoomPercent) {
        roomSinceUs_ = nowUs;  // no room in this block: the hold starts again
    } else if (preset_ < configured_ && nowUs - roomSinceUs_ >= holdUs_) {
        ++preset_;
        steppedBackAtUs_ = nowUs;
        roomSinceUs_ = nowUs;
    }
    return preset_;
}
