/*
 * Turns a viewer's bandwidth estimates into rung decisions. rateBps turns the rungs' ceilings and
 * recent rates into what each rung sends; needBps and keepBps scale that by the headroom and the
 * keep share. onEstimate uses them to pick a wanted rung and store it as pending. keyFrameRequest
 * paces the key-frame asks for the pending rung, and onKeyFrame makes it current.
 */
#include "engine/rtc/rung_switcher.h"

#include <algorithm>

namespace rtc {

namespace {

// The ladder stops at the first value not strictly below the one before it, or at kMaxRungs;
// {3000, 2000, 2500} gives {3000, 2000}. Negative values count as 0.
std::vector<int64_t> descendingPrefix(const std::vector<int64_t>& ladder) {
    std::vector<int64_t> rungs;
    for (int64_t bps : ladder) {
        if (rungs.size() == RungSwitcher::kMaxRungs || (!rungs.empty() && bps >= rungs.back())) break;
        rungs.push_back(std::max<int64_t>(bps, 0));
    }
    if (rungs.empty()) rungs.push_back(0);
    return rungs;
}

}  // namespace

// The keep share is clamped to at most the headroom, so keepBps never exceeds needBps. The default
// initialRung of SIZE_MAX becomes the last, lowest rung.
RungSwitcher::RungSwitcher(const Config& config)
    : rungs_(descendingPrefix(config.rungBps)),
      headroom_(std::max(config.headroom, 1.0)),
      keepShare_(std::min(std::max(config.keepShare, 0.0), headroom_)),
      upHoldUs_(std::max<int64_t>(config.upHoldUs, 0)),
      keyFrameRepeatUs_(std::max<int64_t>(config.keyFrameRepeatUs, 1)),
      current_(std::min(config.initialRung, rungs_.size() - 1)),
      fitsSinceUs_(rungs_.size(), INT64_MIN) {}

void RungSwitcher::setRungRate(size_t rung, int64_t bps) {
    // A rung outside the ladder is ignored.
    if (rung < rates_.size()) rates_[rung] = bps;
}

int64_t RungSwitcher::rateBps(size_t rung) const {
    rung = std::min(rung, rungs_.size() - 1);
    int64_t rate = rates_[rung];
    // Never sent: a rung under it that did tells how busy the picture is, in proportion to the
    // ceilings.
    for (size_t lower = rung + 1; rate < 0 && lower < rungs_.size(); ++lower)
        if (rates_[lower] >= 0 && rungs_[lower] > 0)
            rate =
                static_cast<int64_t>(static_cast<double>(rates_[lower]) * static_cast<double>(rungs_[rung]) /
                                     static_cast<double>(rungs_[lower]));
    // Take ceilings {4000k, 2000k, 1000k}, rung 0 with no rate and rung 1 at 500k: rung 0 scales
    // that to 1000k, the floor lifts it to 2000k, and the result is min(4000k, 2000k) = 2000k.
    int64_t bps = rungs_[rung];
    if (rate >= 0) {
        const int64_t floor = rung + 1 < rungs_.size() ? rungs_[rung + 1] : 0;
        bps = std::min(bps, std::max(rate, floor));
    }
    return bps;
}

int64_t RungSwitcher::needBps(size_t rung) const {
    return static_cast<int64_t>(static_cast<double>(rateBps(rung)) * headroom_);
}

int64_t RungSwitcher::keepBps(size_t rung) const {
    return static_cast<int64_t>(static_cast<double>(rateBps(rung)) * keepShare_);
}

size_t RungSwitcher::fittingRung(int64_t estimateBps) const {
    for (size_t r = 0; r < rungs_.size(); ++r)
        if (estimateBps >= needBps(r)) return r;
    return rungs_.size() - 1;
}

bool RungSwitcher::onEstimate(int64_t estimateBps, int64_t nowUs) {
    for (size_t r = 0; r < rungs_.size(); ++r) {
        // Any estimate under the need restarts that rung's hold, so going up needs an unbroken
        // run.
        if (estimateBps < needBps(r))
            fitsSinceUs_[r] = INT64_MIN;
        else if (fitsSinceUs_[r] == INT64_MIN)
            fitsSinceUs_[r] = nowUs;
    }
    size_t wanted = current_;
    if (estimateBps < keepBps(current_)) {
        wanted = fittingRung(estimateBps);  // at once
    } else {
        // The highest rung above the current one that has fitted for the whole hold time.
        for (size_t r = 0; r < current_; ++r) {
            // The scan starts at rung 0, so the best rung that qualifies wins.
            if (fitsSinceUs_[r] != INT64_MIN && nowUs - fitsSinceUs_[r] >= upHoldUs_) {
                wanted = r;
                break;
            }
        }
    }
    // Wanting the current rung again drops any pending switch.
    const size_t pending = wanted == current_ ? kNone : wanted;
    if (pending == pending_) return false;
    pending_ = pending;
    // The next keyFrameRequest then asks at once for the new target.
    lastRequestUs_ = INT64_MIN;
    return true;
}

bool RungSwitcher::onKeyFrame(size_t rung) {
    // A key frame of any other rung leaves the pending switch waiting.
    if (pending_ == kNone || rung != pending_) return false;
    current_ = pending_;
    pending_ = kNone;
    lastRequestUs_ = INT64_MIN;
    return true;
}

size_t RungSwitcher::keyFrameRequest(int64_t nowUs) {
    if (pending_ == kNone) return kNone;
    // With the default repeat of 1 s, a request made at time 0 is repeated no sooner than
    // 1,000,000 µs later.
    if (lastRequestUs_ != INT64_MIN && nowUs - lastRequestUs_ < keyFrameRepeatUs_) return kNone;
    lastRequestUs_ = nowUs;
    return pending_;
}

}  // namespace rtc
