// Which rung of the encoder ladder one viewer gets, from its bandwidth estimate over time. A rung
// fits when its bitrate × the headroom is within the estimate (the headroom leaves room for
// audio, resends and a frame bigger than the average). A viewer keeps its rung while the estimate
// stays at or above the keep share of the rung's bitrate: one overuse backs an estimate off to
// 85 % of what arrived, which is no more than what the rung sends, so with the headroom as the
// bar for staying a single burst that the link absorbed (a key frame, a scroll) would move the
// viewer down and back up again and again. A link that really carries less than the rung shows in
// loss and further back-offs, and takes the estimate under the keep share. Down is at once: as
// soon as the estimate is under that, the switcher asks for the highest rung that fits. Up waits
// until the estimate has stayed at or above the higher rung's need for the hold time, so a short
// rise (a probe, a quiet moment on the link) does not cost two key frames. Nothing fitting means
// the lowest rung: a viewer always has a picture.
//
// A rung's bitrate is what it has actually sent lately, where that is known: a still or quiet
// screen makes far less than the ceiling, and a viewer whose link carries what the rung really
// sends keeps the best picture. A rung with no rate of its own is taken to be as busy as the
// nearest rung under it that has one (its rate in proportion to the ceilings), and with none
// at all it needs its ceiling. A rung is never taken to need less than the ceiling of the
// rung under it, so that a screen that turns busy does not overrun a weak link the quiet picture
// fitted.
//
// A decoder can only change streams at a key frame, so a decision is a pending switch: the caller
// asks the target rung's encoder for a key frame (keyFrameRequest), and the switch takes effect
// when that key frame goes out (onKeyFrame). If the estimate comes back before it does, the
// pending switch is dropped. Time is passed in, in microseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtc {

class RungSwitcher {
  public:
    struct Config {
        std::vector<int64_t> rungBps;  // descending: rung 0 is the best picture
        double headroom = 1.25;
        double keepShare = 0.75;
        // Short, since the keep share stops a viewer who went up on a brief rise from bouncing
        // straight back down: only a link that cannot carry the rung takes it down again.
        int64_t upHoldUs = 2000000;
        // A key frame request is repeated after this while the switch is still pending (the
        // encoder may have been busy with another viewer's request, or a request got lost).
        int64_t keyFrameRepeatUs = 1000000;
        size_t initialRung = SIZE_MAX;  // SIZE_MAX: the lowest rung
    };
    static constexpr size_t kNone = SIZE_MAX;
    static constexpr size_t kMaxRungs = 16;

    // A ladder that is empty, longer than kMaxRungs or not descending is cut to its descending
    // prefix (an empty one to one rung of 0 bit/s).
    explicit RungSwitcher(const Config& config);

    // What the rung has sent lately in bit/s; negative: not known (its ceiling counts).
    void setRungRate(size_t rung, int64_t bps);
    // A new estimate. Returns true when the pending switch changed (set, retargeted or dropped).
    bool onEstimate(int64_t estimateBps, int64_t nowUs);
    // A key frame of rung went out; true when it completes the pending switch, which then is the
    // current rung.
    bool onKeyFrame(size_t rung);
    // The rung whose encoder should be asked for a key frame now, or kNone. Once per pending switch
    // and again every keyFrameRepeatUs while it waits.
    size_t keyFrameRequest(int64_t nowUs);

    size_t currentRung() const { return current_; }
    size_t pendingRung() const { return pending_; }
    // The highest rung that fits the estimate, the lowest when none does.
    size_t fittingRung(int64_t estimateBps) const;
    // What the rung is taken to send: its recent rate within the bounds above (no headroom).
    int64_t rateBps(size_t rung) const;
    // rateBps × the headroom: what the estimate must reach to move onto the rung.
    int64_t needBps(size_t rung) const;
    // rateBps × the keep share: what the estimate must stay at to keep a viewer on the rung.
    int64_t keepBps(size_t rung) const;
    size_t rungCount() const { return rungs_.size(); }

  private:
    std::vector<int64_t> rungs_;  // the ceilings
    double headroom_, keepShare_;
    int64_t upHoldUs_, keyFrameRepeatUs_;
    size_t current_;
    size_t pending_ = kNone;
    int64_t lastRequestUs_ = INT64_MIN;  // INT64_MIN: not asked for the pending rung yet
    // Per rung: since when the estimate has stayed at or above its need; INT64_MIN when it is not.
    std::vector<int64_t> fitsSinceUs_;
    std::vector<int64_t> rates_ =
        std::vector<int64_t>(rungs_.size(), -1);  // what each rung sent lately; negative: not known
};

}  // namespace rtc
