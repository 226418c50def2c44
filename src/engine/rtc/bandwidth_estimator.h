// Send-side bandwidth estimation for one viewer: how many bits per second its link carries, from
// the transport-cc feedback on what the station sent, the loss in its receiver reports and, for a
// viewer without transport-cc, its REMB. The rules are those of Google congestion control
// (draft-ietf-rmcat-gcc-02), with the trendline filter in place of the Kalman filter:
//
//   packets sent within 5 ms form a group; the growth of the one-way delay from group to group is
//   smoothed and fitted with a line over the last 20 groups; a slope above an adaptive threshold
//   means the link queues (overuse), below its negative the queue drains (underuse);
//   an AIMD controller turns that into a rate: on overuse 0.85 × the rate the viewer acknowledged,
//   otherwise up by 8 %/s, or by about a packet per round trip once near the rate where it last
//   had to come down;
//   a loss-based controller cuts the rate on more than 10 % loss and lets it rise on less than 2 %;
//   the target is the lower of the two, under the REMB when there is one.
//
// No clock and no sockets: every call passes the time in microseconds of the station's clock;
// receive times in feedback are on the viewer's clock and only their differences count. All
// stores are bounded: the sent-packet history is a ring of Config::historySize slots whose
// entries count for Config::historyAgeUs, rates use fixed buckets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "engine/rtc/transport_cc.h"

namespace rtc {

enum class BandwidthUsage { Normal, Underusing, Overusing };

// Bytes over a sliding window of 50 buckets, as bits per second. Times only move forward in the
// windows that matter; a time far behind the newest is dropped.
class RateWindow {
  public:
    explicit RateWindow(int64_t windowUs);
    void add(int64_t timeUs, size_t bytes);
    // Over the window ending at nowUs; -1 until a whole window has passed since the first add.
    int64_t rateBps(int64_t nowUs) const;
    void reset();

  private:
    static constexpr size_t kBuckets = 50;
    int64_t bucketUs_;
    bool started_ = false;  // times may be negative (the viewer's clock)
    int64_t firstUs_ = 0;
    std::array<int64_t, kBuckets> index_;
    std::array<int64_t, kBuckets> bytes_;
};

// Packet groups and the delay variation between them. A packet belongs to the open group when it
// was sent within 5 ms of the group's first, or when it arrived within 5 ms of the group's last
// and sooner after it than it was sent (a burst the network let through together). Packets sent
// before the open group began (late feedback) are ignored.
class PacketGroups {
  public:
    struct Delta {
        double sendDeltaMs = 0;     // between the last packets of two consecutive groups
        double arrivalDeltaMs = 0;  // likewise on the viewer's clock
        int64_t arrivalUs = 0;      // arrival of the closed group's last packet
    };
    static constexpr int64_t kBurstUs = 5000;
    // True (and delta filled) when this packet closed a group that followed another.
    bool add(int64_t sendUs, int64_t arrivalUs, Delta& delta);

  private:
    struct Group {
        bool valid = false;
        int64_t firstSendUs = 0, lastSendUs = 0, firstArrivalUs = 0, lastArrivalUs = 0;
    };
    Group open_, previous_;
};

// The trendline filter and the overuse detector with its adaptive threshold.
class TrendlineDetector {
  public:
    static constexpr size_t kWindow = 20;
    static constexpr double kSmoothing = 0.9;
    static constexpr double kGain = 4.0;
    // The slope is multiplied by the count of deltas seen, up to this, so the first estimates of
    // a fresh filter weigh less.
    static constexpr int kMaxDeltaWeight = 60;
    static constexpr double kInitialThresholdMs = 12.5;
    static constexpr double kMinThresholdMs = 6, kMaxThresholdMs = 600;
    static constexpr double kUp = 0.0087, kDown = 0.039;
    // A slope this far beyond the threshold is a spike and does not move it.
    static constexpr double kMaxAdaptOffsetMs = 15;
    // Overuse must last this long (and two deltas) before it is signalled.
    static constexpr double kOveruseTimeMs = 10;

    BandwidthUsage update(const PacketGroups::Delta& delta);
    BandwidthUsage state() const { return state_; }

  private:
    void updateThreshold(double modifiedTrend, int64_t nowUs);

    std::deque<std::pair<double, double>> history_;  // (arrival ms since the first, smoothed delay ms)
    bool started_ = false;
    int64_t firstArrivalUs_ = 0;
    int deltas_ = 0;
    double accumulatedMs_ = 0, smoothedMs_ = 0;
    double trend_ = 0, previousTrend_ = 0;
    double threshold_ = kInitialThresholdMs;
    int64_t lastThresholdUpdateUs_ = INT64_MIN;  // times may be negative (the viewer's clock)
    double overuseMs_ = -1;
    int overuseCount_ = 0;
    BandwidthUsage state_ = BandwidthUsage::Normal;
};

// The delay-based rate: additive increase, multiplicative decrease.
class AimdRateControl {
  public:
    static constexpr double kBeta = 0.85;
    static constexpr double kIncreasePerSecond = 1.08;
    // An increase stops while the estimate is above this multiple of the acknowledged rate (plus
    // 10 kbit/s): the viewer has not shown that its link carries more.
    static constexpr double kMaxOverAcked = 1.5;
    static constexpr int64_t kMaxOverAckedExtraBps = 10000;
    // The queue a decrease has to drain shows as overuse for a while yet; one decrease per
    // interval.
    static constexpr int64_t kDecreaseIntervalUs = 200000;

    AimdRateControl(int64_t startBps, int64_t minBps, int64_t maxBps);
    // One step per feedback packet. ackedBps < 0: not measured yet.
    void update(BandwidthUsage usage, int64_t ackedBps, int64_t nowUs);
    // Sets the rate (a probe's result, a limit from outside); the link's capacity is unknown again.
    void setEstimate(int64_t bps);
    void setRoundTrip(int64_t rttUs) { rttUs_ = rttUs; }
    int64_t estimateBps() const { return static_cast<int64_t>(estimate_); }

  private:
    enum class State { Hold, Increase, Decrease };
    void noteCapacity(double ackedKbps);

    double estimate_;
    double min_, max_;
    State state_ = State::Hold;
    int64_t lastUpdateUs_ = -1;
    int64_t lastDecreaseUs_ = -1;
    int64_t rttUs_ = 100000;
    // The acknowledged rate at decreases, averaged: where the link's capacity seems to be.
    double capacityKbps_ = -1, capacityVariance_ = 0.4;
};

// The loss-based rate: cuts on heavy loss, recovers on light loss, holds in between.
class LossBasedControl {
  public:
    static constexpr double kHighLoss = 0.10, kLowLoss = 0.02;
    static constexpr double kIncreasePerSecond = 1.08;
    // Audio and video report blocks of one compound packet tell of the same loss: one cut per
    // interval.
    static constexpr int64_t kDecreaseIntervalUs = 300000;

    LossBasedControl(int64_t startBps, int64_t minBps, int64_t maxBps);
    // fraction is the report's fraction lost (0..255 of 256); currentBps is the target now, where a
    // cut starts from when the loss-based rate has risen above it. A cut goes no lower than
    // floorBps (what the link still carries; 0 when not known). Returns true on a cut.
    bool onLoss(uint8_t fraction, int64_t currentBps, int64_t nowUs, int64_t floorBps = 0);
    void capAt(int64_t bps);
    // A rate the link was seen to carry without loss (a probe): the rate rises to it at once
    // instead of by kIncreasePerSecond.
    void raiseTo(int64_t bps);
    int64_t rateBps() const { return static_cast<int64_t>(rate_); }

  private:
    double rate_;
    double min_, max_;
    int64_t lastReportUs_ = -1;
    int64_t lastDecreaseUs_ = -1;
};

class BandwidthEstimator {
  public:
    struct Config {
        int64_t startBps = 1000000;
        int64_t minBps = 100000;
        int64_t maxBps = 10000000;
        // false for a viewer that did not negotiate transport-cc: no delay-based rate and no
        // feedback timeout; the loss-based rate starts at startBps and the REMB caps it.
        bool transportCc = true;
        size_t historySize = 1000;
        int64_t historyAgeUs = 2000000;
        // Probing: see probeBudgetBytes. false: never.
        bool probing = true;
    };

    // Feedback lost: past kFeedbackHoldUs without feedback for a packet sent, nothing rises and
    // nothing probes; past kFeedbackDecreaseUs the target drops by kFeedbackDecreaseFactor, again
    // every kFeedbackDecreaseIntervalUs, until feedback returns.
    static constexpr int64_t kFeedbackHoldUs = 1000000;
    static constexpr int64_t kFeedbackDecreaseUs = 2000000;
    static constexpr int64_t kFeedbackDecreaseIntervalUs = 1000000;
    static constexpr double kFeedbackDecreaseFactor = 0.8;

    // Probing. A viewer on a low rung sends far less than its link may carry, and its estimate
    // rises no further than half again above what it acknowledges; padding shows what more the
    // link carries. When the media sent is under kAppLimitedShare of the target, no decrease for
    // kProbeQuietUs and no probe for the probe interval, a probe opens: for kProbeDurationUs the
    // sender may pad so that everything it sends comes to kProbeFactor × the target. When the
    // feedback on the probe's packets is in, the rate they arrived at (the lower of the sent and
    // received rates) raises the estimate if it is higher, and the loss-based rate too when none
    // of its packets was lost. After a probe that raised nothing the next comes kProbeIntervalUs
    // later: a link that was weak for a while (a phone far from the access point) is found strong
    // again within that once it is, and nothing else tells. Once a probe has found the link's
    // top, the next ones probe at kProbeTopFactor only, until one finds more room: on a link at
    // its top a probe's excess waits in the link's queue, and half the excess is half the wait
    // (0.1 s of the target instead of 0.2 s), which the viewer's picture feels as delay or, on a
    // short queue, as loss. Padding thus averages at most 1 × 0.2 s per 5 s, 4 % of the target,
    // and 2 % once the probes have found the link's top.
    static constexpr double kAppLimitedShare = 0.7;
    static constexpr int64_t kProbeQuietUs = 3000000;
    static constexpr int64_t kProbeDurationUs = 200000;
    static constexpr double kProbeFactor = 2.0;
    static constexpr double kProbeTopFactor = 1.5;
    static constexpr int64_t kProbeIntervalUs = 5000000;
    // A probe that raised the estimate without finding the link's top is followed by the next one
    // this soon: a viewer back on a good link climbs from a low rung to the top in a few doublings.
    static constexpr int64_t kProbeAgainUs = 1000000;
    static constexpr size_t kMinProbePackets = 5;
    // A probe counts when the feedback acknowledged this share of its packets.
    static constexpr double kMinProbeAckedShare = 0.8;
    // A probe received at under this share of the rate it was sent at hit the link's top; it
    // raises nothing for the probe interval.
    static constexpr double kProbeTopShare = 0.9;
    // A probe that hit the top leaves a queue, and the delay shows overuse until it drains; a
    // decrease meanwhile starts from what the probe got through, not from the media alone.
    static constexpr int64_t kProbeDrainUs = 1000000;
    // The acknowledged and sent rates: over this window.
    static constexpr int64_t kRateWindowUs = 500000;

    explicit BandwidthEstimator(const Config& config);

    // Every packet sent with a transport-wide sequence number, media and padding alike, in the
    // order sent. probe: padding sent on the probe budget (it does not count as media).
    void onPacketSent(uint16_t transportSequence, size_t bytes, int64_t sendTimeUs, bool probe = false);
    // A parsed feedback packet; reordered, duplicated and stale feedback is fine (a packet counts
    // once, the first time it is reported received, while still in the history).
    void onTransportFeedback(const TransportFeedback& feedback, int64_t nowUs);
    void onReceiverReportLoss(uint8_t fractionLost, int64_t nowUs);
    void onRemb(int64_t bitrateBps, int64_t nowUs);
    // The round trip from the receiver reports (100 ms until told): the additive increase adds
    // about a packet per round trip.
    void onRoundTrip(int64_t rttUs);
    void onTimeout(int64_t nowUs);
    // When onTimeout is next due; INT64_MAX when nothing waits.
    int64_t nextDeadlineUs() const;

    int64_t targetBitrateBps() const;
    // What the viewer acknowledged receiving over the last half second of its clock; 0 until known.
    int64_t ackedBitrateBps() const { return ackedBps_ < 0 ? 0 : ackedBps_; }
    int64_t delayBasedBps() const { return aimd_.estimateBps(); }
    int64_t lossBasedBps() const { return loss_.rateBps(); }
    // The most the sender could use now (what its best picture needs); once the target reaches it
    // nothing probes, since a higher estimate would change nothing and the padding only loads
    // the link. 0 or less: the maximum.
    void setWantedBps(int64_t bps) { wantedBps_ = bps; }
    // Padding bytes the sender may send now (flagged probe in onPacketSent); 0 outside a probe.
    // Opens a probe when one is due.
    size_t probeBudgetBytes(int64_t nowUs);
    // Whether a probe runs at nowUs (probeBudgetBytes keeps giving while it does).
    bool probing(int64_t nowUs) const;
    // When probeBudgetBytes may next give something: nowUs while a probe runs, else the earliest
    // time one may open as far as the probe interval and the quiet time after a decrease tell
    // (it opens then only with feedback and the media under the share of the target); INT64_MAX
    // when none can (probing off, no transport-cc, at the maximum or at what is wanted). Calls in
    // between are harmless.
    int64_t nextProbeUs(int64_t nowUs) const;

  private:
    // The rate above which a probe is of no use: the maximum, or less when less is wanted.
    int64_t probeCeilingBps() const;
    struct Sent {
        int64_t sequence = -1;  // widened
        int64_t sendTimeUs = 0;
        uint32_t bytes = 0;
        bool acked = false;
        int probe = 0;  // the probe it was sent in, 0 for none
    };
    struct Probe {
        int id = 0;
        int64_t startUs = 0, endUs = 0;
        double rateBps = 0;
        int64_t bytesSent = 0;
        size_t packetsSent = 0;
        int64_t lastSequence = -1;
        bool evaluated = true;
        // Acknowledged packets of the probe.
        size_t packetsAcked = 0;
        int64_t bytesAcked = 0;
        int64_t firstSendUs = 0, lastSendUs = 0, lastSendBytes = 0;
        int64_t firstArrivalUs = 0, lastArrivalUs = 0, firstArrivalBytes = 0;
    };

    // Remembers when the target last went down (probing waits after a decrease).
    void noteTarget(int64_t nowUs);
    bool canStartProbe(int64_t nowUs) const;
    void ackProbePacket(const Sent& s, int64_t arrivalUs);
    void evaluateProbe(int64_t nowUs);
    bool stalled(int64_t nowUs) const;

    Config config_;
    std::vector<Sent> history_;
    int64_t highestSent_ = -1;  // widened transport sequence
    int64_t highestReported_ = -1;
    int64_t firstUnansweredUs_ = -1;  // first packet sent since the last feedback
    bool feedbackSeen_ = false;
    // The viewer's 24-bit reference time, unwrapped.
    int64_t referenceUnwrapped_ = 0;
    int32_t lastReference_ = 0;

    PacketGroups groups_;
    TrendlineDetector detector_;
    AimdRateControl aimd_;
    LossBasedControl loss_;
    RateWindow acked_;
    RateWindow sentMedia_;
    int64_t latestArrivalUs_ = INT64_MIN;
    int64_t ackedBps_ = -1;
    int64_t rembBps_ = -1;

    // Feedback stall: the target is held under this while feedback is missing.
    double stallCeiling_ = -1;
    int64_t lastStallDecreaseUs_ = -1;

    int64_t lastDecreaseUs_ = -1;
    int64_t lastTarget_ = 0;
    Probe probe_;
    int probeCount_ = 0;
    int64_t probeFloorBps_ = -1;
    int64_t probeFloorUntilUs_ = INT64_MIN;
    int64_t nextProbeUs_ = INT64_MIN;
    bool topFound_ = false;  // the last probe that counted found the link's top
    int64_t wantedBps_ = 0;
};

}  // namespace rtc
