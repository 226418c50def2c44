#include "engine/rtc/bandwidth_estimator.h"

#include <algorithm>
#include <cmath>

namespace rtc {

namespace {

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Slope of the least-squares line through the points.
bool fitSlope(const std::deque<std::pair<double, double>>& points, double& slope) {
    double sumX = 0, sumY = 0;
    for (const auto& p : points) {
        sumX += p.first;
        sumY += p.second;
    }
    const double n = static_cast<double>(points.size());
    const double meanX = sumX / n, meanY = sumY / n;
    double numerator = 0, denominator = 0;
    for (const auto& p : points) {
        numerator += (p.first - meanX) * (p.second - meanY);
        denominator += (p.first - meanX) * (p.first - meanX);
    }
    if (denominator == 0) return false;
    slope = numerator / denominator;
    return true;
}

constexpr int64_t kSecondUs = 1000000;

}  // namespace

// ---- RateWindow

RateWindow::RateWindow(int64_t windowUs) : bucketUs_(std::max<int64_t>(1, windowUs / kBuckets)) {
    reset();
}

void RateWindow::reset() {
    started_ = false;
    firstUs_ = 0;
    index_.fill(INT64_MIN);
    bytes_.fill(0);
}

void RateWindow::add(int64_t timeUs, size_t bytes) {
    const int64_t index = floorDiv(timeUs, bucketUs_);
    const int64_t buckets = static_cast<int64_t>(kBuckets);
    const size_t slot = static_cast<size_t>((index % buckets + buckets) % buckets);
    if (index_[slot] > index) return;  // older than the window that now holds the slot
    if (index_[slot] != index) {
        index_[slot] = index;
        bytes_[slot] = 0;
    }
    bytes_[slot] += static_cast<int64_t>(bytes);
    if (!started_ || timeUs < firstUs_) firstUs_ = timeUs;
    started_ = true;
}

int64_t RateWindow::rateBps(int64_t nowUs) const {
    const int64_t window = bucketUs_ * static_cast<int64_t>(kBuckets);
    if (!started_ || nowUs - firstUs_ < window) return -1;
    const int64_t newest = floorDiv(nowUs, bucketUs_);
    int64_t sum = 0;
    for (size_t i = 0; i < kBuckets; ++i)
        if (index_[i] <= newest && index_[i] > newest - static_cast<int64_t>(kBuckets)) sum += bytes_[i];
    return sum * 8 * kSecondUs / window;
}

// ---- PacketGroups

bool PacketGroups::add(int64_t sendUs, int64_t arrivalUs, Delta& delta) {
    if (!open_.valid) {
        open_ = Group{true, sendUs, sendUs, arrivalUs, arrivalUs};
        return false;
    }
    if (sendUs < open_.firstSendUs) return false;
    bool same = sendUs - open_.firstSendUs <= kBurstUs;
    if (!same) {
        const int64_t arrivalDelta = arrivalUs - open_.lastArrivalUs;
        const int64_t sendDelta = sendUs - open_.lastSendUs;
        constexpr int64_t kMaxBurstLengthUs = 100000;
        same = arrivalDelta < sendDelta && arrivalDelta <= kBurstUs &&
               arrivalUs - open_.firstArrivalUs < kMaxBurstLengthUs;
    }
    if (same) {
        open_.lastSendUs = std::max(open_.lastSendUs, sendUs);
        open_.lastArrivalUs = std::max(open_.lastArrivalUs, arrivalUs);
        return false;
    }
    bool closed = false;
    if (previous_.valid) {
        delta.sendDeltaMs = static_cast<double>(open_.lastSendUs - previous_.lastSendUs) / 1000;
        delta.arrivalDeltaMs = static_cast<double>(open_.lastArrivalUs - previous_.lastArrivalUs) / 1000;
        delta.arrivalUs = open_.lastArrivalUs;
        // A group that arrived before the one sent ahead of it was reordered on the way; a jump of
        // seconds is the viewer's clock, not a queue. Neither is a delay sample.
        constexpr double kMaxJumpMs = 3000;
        closed = delta.arrivalDeltaMs >= 0 && delta.arrivalDeltaMs - delta.sendDeltaMs < kMaxJumpMs;
    }
    previous_ = open_;
    open_ = Group{true, sendUs, sendUs, arrivalUs, arrivalUs};
    return closed;
}

// ---- TrendlineDetector

BandwidthUsage TrendlineDetector::update(const PacketGroups::Delta& delta) {
    const double variation = delta.arrivalDeltaMs - delta.sendDeltaMs;
    deltas_ = std::min(deltas_ + 1, 1000);
    if (!started_) firstArrivalUs_ = delta.arrivalUs;
    started_ = true;
    accumulatedMs_ += variation;
    smoothedMs_ = kSmoothing * smoothedMs_ + (1 - kSmoothing) * accumulatedMs_;
    history_.emplace_back(static_cast<double>(delta.arrivalUs - firstArrivalUs_) / 1000, smoothedMs_);
    if (history_.size() > kWindow) history_.pop_front();
    if (history_.size() == kWindow) fitSlope(history_, trend_);  // keeps the last slope on a degenerate fit

    if (deltas_ < 2) return state_;
    const double modified = std::min(deltas_, kMaxDeltaWeight) * trend_ * kGain;
    if (modified > threshold_) {
        overuseMs_ = overuseMs_ < 0 ? delta.sendDeltaMs / 2 : overuseMs_ + delta.sendDeltaMs;
        ++overuseCount_;
        if (overuseMs_ > kOveruseTimeMs && overuseCount_ > 1 && trend_ >= previousTrend_) {
            overuseMs_ = 0;
            overuseCount_ = 0;
            state_ = BandwidthUsage::Overusing;
        }
    } else {
        overuseMs_ = -1;
        overuseCount_ = 0;
        state_ = modified < -threshold_ ? BandwidthUsage::Underusing : BandwidthUsage::Normal;
    }
    previousTrend_ = trend_;
    updateThreshold(modified, delta.arrivalUs);
    return state_;
}

void TrendlineDetector::updateThreshold(double modifiedTrend, int64_t nowUs) {
    if (lastThresholdUpdateUs_ == INT64_MIN) lastThresholdUpdateUs_ = nowUs;
    const double magnitude = std::fabs(modifiedTrend);
    if (magnitude > threshold_ + kMaxAdaptOffsetMs) {
        lastThresholdUpdateUs_ = nowUs;
        return;
    }
    const double k = magnitude < threshold_ ? kDown : kUp;
    const double elapsedMs =
        std::min<double>(static_cast<double>(nowUs - lastThresholdUpdateUs_) / 1000, 100);
    threshold_ += k * (magnitude - threshold_) * std::max(elapsedMs, 0.0);
    threshold_ = std::min(std::max(threshold_, kMinThresholdMs), kMaxThresholdMs);
    lastThresholdUpdateUs_ = nowUs;
}

// ---- AimdRateControl

AimdRateControl::AimdRateControl(int64_t startBps, int64_t minBps, int64_t maxBps)
    : estimate_(static_cast<double>(startBps)),
      min_(static_cast<double>(minBps)),
      max_(static_cast<double>(maxBps)) {}

void AimdRateControl::setEstimate(int64_t bps) {
    estimate_ = std::min(std::max(static_cast<double>(bps), min_), max_);
    capacityKbps_ = -1;
}

void AimdRateControl::noteCapacity(double ackedKbps) {
    constexpr double kAlpha = 0.05;
    capacityKbps_ = capacityKbps_ < 0 ? ackedKbps : (1 - kAlpha) * capacityKbps_ + kAlpha * ackedKbps;
    const double error = capacityKbps_ - ackedKbps;
    capacityVariance_ =
        (1 - kAlpha) * capacityVariance_ + kAlpha * error * error / std::max(capacityKbps_, 1.0);
    // Bounds on the normalised variance keep the "near capacity" band between about 6 % and 15 %
    // of a 1 Mbit/s link.
    capacityVariance_ = std::min(std::max(capacityVariance_, 0.4), 2.5);
}

void AimdRateControl::update(BandwidthUsage usage, int64_t ackedBps, int64_t nowUs) {
    switch (usage) {
        case BandwidthUsage::Normal:
            if (state_ == State::Hold) state_ = State::Increase;
            break;
        case BandwidthUsage::Overusing:
            state_ = State::Decrease;
            break;
        case BandwidthUsage::Underusing:
            state_ = State::Hold;  // the queue drains: wait until it has
            break;
    }
    const double elapsedS =
        lastUpdateUs_ < 0 ? 0.0 : static_cast<double>(std::min(nowUs - lastUpdateUs_, kSecondUs)) / kSecondUs;
    lastUpdateUs_ = nowUs;
    const double acked = static_cast<double>(ackedBps);
    const double ackedKbps = acked / 1000;
    const double deviationKbps = capacityKbps_ < 0 ? 0 : 3 * std::sqrt(capacityVariance_ * capacityKbps_);

    if (state_ == State::Increase) {
        if (ackedBps >= 0 && capacityKbps_ >= 0 && ackedKbps > capacityKbps_ + deviationKbps)
            capacityKbps_ = -1;  // the link carries more than it did: far from its capacity again
        // Near the capacity only within its deviation: after a decrease the rate climbs back fast
        // and then feels its way up.
        const bool near = ackedBps >= 0 && capacityKbps_ >= 0 && ackedKbps > capacityKbps_ - deviationKbps;
        const double limit = ackedBps >= 0 ? kMaxOverAcked * acked + kMaxOverAckedExtraBps : max_;
        if (estimate_ < limit) {
            double increase;
            if (near) {
                // Near the capacity: about half a packet per response time (a round trip and
                // 100 ms), the packet being the size of a 30 fps frame's packets.
                const double responseS = static_cast<double>(rttUs_ + 100000) / kSecondUs;
                const double bitsPerFrame = estimate_ / 30;
                const double packetsPerFrame = std::ceil(bitsPerFrame / (1200 * 8));
                const double packetBits = bitsPerFrame / std::max(packetsPerFrame, 1.0);
                increase = 0.5 * std::min(elapsedS / responseS, 1.0) * packetBits;
            } else {
                increase = estimate_ * (std::pow(kIncreasePerSecond, elapsedS) - 1);
            }
            if (elapsedS > 0) increase = std::max(increase, 1000.0);
            estimate_ = std::min(estimate_ + increase, limit);
        }
    } else if (state_ == State::Decrease) {
        if (lastDecreaseUs_ < 0 || nowUs - lastDecreaseUs_ >= kDecreaseIntervalUs) {
            double next = kBeta * (ackedBps >= 0 ? acked : estimate_);
            if (next >= estimate_ && capacityKbps_ >= 0) next = kBeta * capacityKbps_ * 1000;
            if (next < estimate_) estimate_ = next;
            if (ackedBps >= 0) {
                if (capacityKbps_ >= 0 && ackedKbps < capacityKbps_ - deviationKbps)
                    capacityKbps_ = -1;  // the link carries less than it did: start over
                noteCapacity(ackedKbps);
            }
            lastDecreaseUs_ = nowUs;
        }
        state_ = State::Hold;
    }
    estimate_ = std::min(std::max(estimate_, min_), max_);
}

// ---- LossBasedControl

LossBasedControl::LossBasedControl(int64_t startBps, int64_t minBps, int64_t maxBps)
    : rate_(static_cast<double>(startBps)),
      min_(static_cast<double>(minBps)),
      max_(static_cast<double>(maxBps)) {}

void LossBasedControl::capAt(int64_t bps) {
    rate_ = std::max(std::min(rate_, static_cast<double>(bps)), min_);
}

void LossBasedControl::raiseTo(int64_t bps) {
    rate_ = std::min(std::max(rate_, static_cast<double>(bps)), max_);
}

bool LossBasedControl::onLoss(uint8_t fraction, int64_t currentBps, int64_t nowUs, int64_t floorBps) {
    const double loss = fraction / 256.0;
    const double elapsedS =
        lastReportUs_ < 0
            ? 0.0
            : static_cast<double>(std::min(std::max<int64_t>(nowUs - lastReportUs_, 0), kSecondUs)) /
                  kSecondUs;
    lastReportUs_ = nowUs;
    if (loss > kHighLoss) {
        if (lastDecreaseUs_ >= 0 && nowUs - lastDecreaseUs_ < kDecreaseIntervalUs) return false;
        const double from = std::min(rate_, static_cast<double>(currentBps));
        rate_ = std::max({from * (1 - 0.5 * loss), std::min(static_cast<double>(floorBps), from), min_});
        lastDecreaseUs_ = nowUs;
        return true;
    }
    if (loss < kLowLoss) rate_ = std::min(rate_ * std::pow(kIncreasePerSecond, elapsedS), max_);
    return false;
}

// ---- BandwidthEstimator

namespace {

BandwidthEstimator::Config sanitized(BandwidthEstimator::Config c) {
    c.minBps = std::max<int64_t>(c.minBps, 1000);
    c.maxBps = std::max(c.maxBps, c.minBps);
    c.startBps = std::min(std::max(c.startBps, c.minBps), c.maxBps);
    c.historySize = std::max<size_t>(c.historySize, 1);
    return c;
}

}  // namespace

BandwidthEstimator::BandwidthEstimator(const Config& config)
    : config_(sanitized(config)),
      history_(config_.historySize),
      aimd_(config_.startBps, config_.minBps, config_.maxBps),
      loss_(config_.transportCc ? config_.maxBps : config_.startBps, config_.minBps, config_.maxBps),
      acked_(kRateWindowUs),
      sentMedia_(kRateWindowUs) {
    lastTarget_ = targetBitrateBps();
}

int64_t BandwidthEstimator::targetBitrateBps() const {
    double target = static_cast<double>(loss_.rateBps());
    if (config_.transportCc) target = std::min(target, static_cast<double>(aimd_.estimateBps()));
    if (rembBps_ >= 0) target = std::min(target, static_cast<double>(rembBps_));
    if (stallCeiling_ >= 0) target = std::min(target, stallCeiling_);
    const int64_t bps = static_cast<int64_t>(target);
    return std::min(std::max(bps, config_.minBps), config_.maxBps);
}

void BandwidthEstimator::noteTarget(int64_t nowUs) {
    const int64_t target = targetBitrateBps();
    if (target < lastTarget_) lastDecreaseUs_ = nowUs;
    lastTarget_ = target;
}

void BandwidthEstimator::onPacketSent(uint16_t transportSequence, size_t bytes, int64_t sendTimeUs,
                                      bool probe) {
    int64_t sequence;
    if (highestSent_ < 0) {
        // Widened numbers start one wrap up, so the feedback's (always at or below the highest
        // sent) never go negative.
        sequence = 0x10000 + transportSequence;
    } else {
        sequence =
            highestSent_ + static_cast<int16_t>(transportSequence - static_cast<uint16_t>(highestSent_));
    }
    const int64_t size = static_cast<int64_t>(history_.size());
    if (highestSent_ >= 0 && sequence <= highestSent_ - size) return;  // its slot holds a newer packet
    highestSent_ = std::max(highestSent_, sequence);

    Sent& s = history_[static_cast<size_t>(sequence % size)];
    s = Sent{};
    s.sequence = sequence;
    s.sendTimeUs = sendTimeUs;
    s.bytes = static_cast<uint32_t>(std::min<size_t>(bytes, UINT32_MAX));
    if (!probe_.evaluated && sendTimeUs >= probe_.startUs && sendTimeUs < probe_.endUs) {
        s.probe = probe_.id;
        probe_.bytesSent += s.bytes;
        ++probe_.packetsSent;
        probe_.lastSequence = std::max(probe_.lastSequence, sequence);
    }
    if (!probe) sentMedia_.add(sendTimeUs, s.bytes);
    if (firstUnansweredUs_ < 0) firstUnansweredUs_ = sendTimeUs;
}

void BandwidthEstimator::onTransportFeedback(const TransportFeedback& feedback, int64_t nowUs) {
    // Any feedback shows the way back works; a stall's ceiling stays as the rates' cap.
    firstUnansweredUs_ = -1;
    if (stallCeiling_ >= 0) {
        const int64_t ceiling = static_cast<int64_t>(stallCeiling_);
        if (aimd_.estimateBps() > ceiling) aimd_.setEstimate(ceiling);
        loss_.capAt(ceiling);
        stallCeiling_ = -1;
        lastStallDecreaseUs_ = -1;
    }
    if (!feedbackSeen_) {
        referenceUnwrapped_ = feedback.referenceTime;
    } else {
        // The step from the last reference time, as a signed 24-bit number.
        const uint32_t step = static_cast<uint32_t>(feedback.referenceTime - lastReference_) & 0xFFFFFF;
        referenceUnwrapped_ += static_cast<int32_t>(step ^ 0x800000) - 0x800000;
    }
    feedbackSeen_ = true;
    lastReference_ = feedback.referenceTime;
    if (highestSent_ < 0) return;
    const int64_t offsetUs = (referenceUnwrapped_ - feedback.referenceTime) * kFeedbackReferenceUnitUs;

    const int64_t size = static_cast<int64_t>(history_.size());
    bool delaySample = false, overuse = false;
    for (const auto& p : feedback.packets) {
        const int64_t sequence =
            highestSent_ - static_cast<uint16_t>(static_cast<uint16_t>(highestSent_) - p.sequence);
        highestReported_ = std::max(highestReported_, sequence);
        if (!p.received) continue;
        Sent& s = history_[static_cast<size_t>(sequence % size)];
        if (s.sequence != sequence || s.acked || nowUs - s.sendTimeUs > config_.historyAgeUs) continue;
        s.acked = true;
        const int64_t arrivalUs = p.receiveTimeUs + offsetUs;
        acked_.add(arrivalUs, s.bytes);
        latestArrivalUs_ = std::max(latestArrivalUs_, arrivalUs);
        if (s.probe != 0 && s.probe == probe_.id) ackProbePacket(s, arrivalUs);
        PacketGroups::Delta delta;
        if (groups_.add(s.sendTimeUs, arrivalUs, delta)) {
            delaySample = true;
            overuse = detector_.update(delta) == BandwidthUsage::Overusing || overuse;
        }
    }
    if (latestArrivalUs_ != INT64_MIN) ackedBps_ = acked_.rateBps(latestArrivalUs_);
    // A feedback packet without a new delay sample (a duplicate, only losses) says nothing new of
    // the queue. While the queue a probe built drains, what the probe got through stands for the
    // acknowledged rate: the media alone would make a decrease far too deep.
    int64_t carried = ackedBps_;
    if (nowUs < probeFloorUntilUs_) carried = std::max(carried, probeFloorBps_);
    if (delaySample) aimd_.update(overuse ? BandwidthUsage::Overusing : detector_.state(), carried, nowUs);
    evaluateProbe(nowUs);
    noteTarget(nowUs);
}

void BandwidthEstimator::onReceiverReportLoss(uint8_t fractionLost, int64_t nowUs) {
    // A report's loss may come from a rate the sender has already left: when the link dropped
    // under a sender that moved down a moment later, most of the packets of that moment are
    // lost while the link still carried its rate. What the viewer acknowledged in the last half
    // second shows that rate; a cut under it (as the delay-based decrease, kBeta of it) would
    // punish the same overshoot twice. Loss that is not from congestion (a lossy radio) lowers
    // the acknowledged rate with it, and the cut applies in full.
    const int64_t floor = config_.transportCc && ackedBps_ > 0
                              ? static_cast<int64_t>(AimdRateControl::kBeta * static_cast<double>(ackedBps_))
                              : 0;
    loss_.onLoss(fractionLost, targetBitrateBps(), nowUs, floor);
    if (stallCeiling_ >= 0) loss_.capAt(static_cast<int64_t>(stallCeiling_));
    noteTarget(nowUs);
}

void BandwidthEstimator::onRemb(int64_t bitrateBps, int64_t nowUs) {
    rembBps_ = std::max<int64_t>(bitrateBps, 0);
    noteTarget(nowUs);
}

void BandwidthEstimator::onRoundTrip(int64_t rttUs) {
    if (rttUs >= 0) aimd_.setRoundTrip(rttUs);
}

bool BandwidthEstimator::stalled(int64_t nowUs) const {
    return config_.transportCc && firstUnansweredUs_ >= 0 && nowUs - firstUnansweredUs_ >= kFeedbackHoldUs;
}

void BandwidthEstimator::onTimeout(int64_t nowUs) {
    if (!stalled(nowUs)) return;
    if (stallCeiling_ < 0) stallCeiling_ = static_cast<double>(targetBitrateBps());
    const int64_t due = lastStallDecreaseUs_ < 0 ? firstUnansweredUs_ + kFeedbackDecreaseUs
                                                 : lastStallDecreaseUs_ + kFeedbackDecreaseIntervalUs;
    if (nowUs >= due) {
        stallCeiling_ =
            std::max(stallCeiling_ * kFeedbackDecreaseFactor, static_cast<double>(config_.minBps));
        lastStallDecreaseUs_ = nowUs;
    }
    noteTarget(nowUs);
}

int64_t BandwidthEstimator::nextDeadlineUs() const {
    if (!config_.transportCc || firstUnansweredUs_ < 0) return INT64_MAX;
    if (stallCeiling_ < 0) return firstUnansweredUs_ + kFeedbackHoldUs;
    if (lastStallDecreaseUs_ < 0) return firstUnansweredUs_ + kFeedbackDecreaseUs;
    return lastStallDecreaseUs_ + kFeedbackDecreaseIntervalUs;
}

bool BandwidthEstimator::canStartProbe(int64_t nowUs) const {
    if (!config_.probing || !config_.transportCc || !feedbackSeen_ || stalled(nowUs)) return false;
    if (!probe_.evaluated || nowUs < nextProbeUs_) return false;
    if (lastDecreaseUs_ >= 0 && nowUs - lastDecreaseUs_ < kProbeQuietUs) return false;
    const int64_t target = targetBitrateBps();
    if (target >= probeCeilingBps()) return false;
    const int64_t media = sentMedia_.rateBps(nowUs);
    return media >= 0 && static_cast<double>(media) < kAppLimitedShare * static_cast<double>(target);
}

int64_t BandwidthEstimator::probeCeilingBps() const {
    return wantedBps_ > 0 ? std::min(wantedBps_, config_.maxBps) : config_.maxBps;
}

bool BandwidthEstimator::probing(int64_t nowUs) const {
    return !probe_.evaluated && nowUs >= probe_.startUs && nowUs < probe_.endUs;
}

int64_t BandwidthEstimator::nextProbeUs(int64_t nowUs) const {
    if (probing(nowUs)) return nowUs;
    if (!config_.probing || !config_.transportCc || targetBitrateBps() >= probeCeilingBps()) return INT64_MAX;
    int64_t due = nextProbeUs_;
    if (lastDecreaseUs_ >= 0) due = std::max(due, lastDecreaseUs_ + kProbeQuietUs);
    return std::max(due, nowUs);
}

size_t BandwidthEstimator::probeBudgetBytes(int64_t nowUs) {
    if (!probing(nowUs)) {
        if (!canStartProbe(nowUs)) return 0;
        probe_ = Probe{};
        probe_.id = ++probeCount_;
        probe_.startUs = nowUs;
        probe_.endUs = nowUs + kProbeDurationUs;
        probe_.rateBps =
            std::min((topFound_ ? kProbeTopFactor : kProbeFactor) * static_cast<double>(targetBitrateBps()),
                     static_cast<double>(config_.maxBps));
        probe_.evaluated = false;
    }
    // What the probe rate allows up to now, with a head start of one 5 ms send tick.
    constexpr int64_t kTickUs = 5000;
    const double allowed =
        probe_.rateBps * static_cast<double>(nowUs - probe_.startUs + kTickUs) / 8 / kSecondUs -
        static_cast<double>(probe_.bytesSent);
    return allowed > 0 ? static_cast<size_t>(allowed) : 0;
}

void BandwidthEstimator::ackProbePacket(const Sent& s, int64_t arrivalUs) {
    Probe& p = probe_;
    if (p.packetsAcked == 0) {
        p.firstSendUs = p.lastSendUs = s.sendTimeUs;
        p.lastSendBytes = s.bytes;
        p.firstArrivalUs = p.lastArrivalUs = arrivalUs;
        p.firstArrivalBytes = s.bytes;
    } else {
        p.firstSendUs = std::min(p.firstSendUs, s.sendTimeUs);
        if (s.sendTimeUs >= p.lastSendUs) {
            p.lastSendUs = s.sendTimeUs;
            p.lastSendBytes = s.bytes;
        }
        if (arrivalUs < p.firstArrivalUs) {
            p.firstArrivalUs = arrivalUs;
            p.firstArrivalBytes = s.bytes;
        }
        p.lastArrivalUs = std::max(p.lastArrivalUs, arrivalUs);
    }
    ++p.packetsAcked;
    p.bytesAcked += s.bytes;
}

void BandwidthEstimator::evaluateProbe(int64_t nowUs) {
    Probe& p = probe_;
    if (p.evaluated || nowUs < p.endUs) return;
    // All its packets reported, or a second gone by for the feedback on them.
    if (highestReported_ < p.lastSequence && nowUs - p.endUs < kSecondUs) return;
    p.evaluated = true;
    bool raised = false;
    const int64_t sendSpan = p.lastSendUs - p.firstSendUs, arrivalSpan = p.lastArrivalUs - p.firstArrivalUs;
    if (p.packetsAcked >= kMinProbePackets &&
        static_cast<double>(p.packetsAcked) >= kMinProbeAckedShare * static_cast<double>(p.packetsSent) &&
        sendSpan > 0 && arrivalSpan > 0) {
        // The last packet sent does not count toward the sending time, nor the first to arrive toward the
        // arrival time.
        const double sentBps = static_cast<double>(p.bytesAcked - p.lastSendBytes) * 8 * kSecondUs /
                               static_cast<double>(sendSpan);
        const double receivedBps = static_cast<double>(p.bytesAcked - p.firstArrivalBytes) * 8 * kSecondUs /
                                   static_cast<double>(arrivalSpan);
        const int64_t result = static_cast<int64_t>(std::min({sentBps, receivedBps, p.rateBps}));
        const int64_t before = targetBitrateBps();
        if (result > aimd_.estimateBps()) aimd_.setEstimate(result);
        // A probe that lost nothing shows the link carries its rate: the loss-based rate, which
        // after a loss burst would otherwise creep back at 8 % a second and hold the target down
        // whatever the probes find, rises to it too.
        if (p.packetsAcked == p.packetsSent) loss_.raiseTo(result);
        probeFloorBps_ = result;
        probeFloorUntilUs_ = nowUs + kProbeDrainUs;
        // A probe that arrived slower than it was sent found the link's top: no use probing soon.
        const bool top = receivedBps < kProbeTopShare * sentBps;
        raised = !top && static_cast<double>(targetBitrateBps()) > 1.1 * static_cast<double>(before);
        topFound_ = top;
    }
    nextProbeUs_ = p.endUs + (raised ? kProbeAgainUs : kProbeIntervalUs);
}

}  // namespace rtc
