#include "engine/rtc/bandwidth_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/rtc/transport_cc.h"

using namespace rtc;

namespace {

constexpr int64_t kSecond = 1000000;
constexpr int64_t kMs = 1000;

int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// One viewer behind a bottleneck, in scripted time: the station's sender (a paced sender that
// sends the estimator's target, or a fixed media rate plus the probe padding), a drop-tail queue
// in front of the link, the viewer's transport-cc feedback every 100 ms (written and parsed as
// bytes) and a receiver report every second. The viewer's clock runs 12 days ahead, so the
// feedback's 24-bit reference time wraps 10 s in; transport sequence numbers wrap after 536.
struct Link {
    int64_t rateBps = 2000000;
    int64_t delayUs = 20 * kMs;  // each way
    int64_t queueBytes = 60000;  // about a quarter second at 2 Mbit/s
    int64_t freeAtUs = 0;        // when the link has sent what is queued

    // The packet's arrival, or -1 when the queue is full.
    int64_t carry(int64_t nowUs, int64_t bytes) {
        const int64_t queued = std::max<int64_t>(freeAtUs - nowUs, 0) * rateBps / 8 / kSecond;
        if (queued + bytes > queueBytes) return -1;
        freeAtUs = std::max(freeAtUs, nowUs) + bytes * 8 * kSecond / rateBps;
        return freeAtUs + delayUs;
    }
};

enum class FeedbackPath { Normal, Swapped, Doubled };

struct Sim {
    BandwidthEstimator estimator;
    Link link;
    int64_t mediaBps = -1;  // -1: the sender follows the target
    int64_t remoteOffsetUs = (int64_t{1} << 23) * 64000 - 10 * kSecond;
    FeedbackPath path = FeedbackPath::Normal;
    int64_t changeAtUs = -1, changeToBps = 0;  // the link's rate changes then
    int64_t feedbackCutFromUs = -1, feedbackCutToUs = -1;
    int64_t extraLossFromUs = -1, extraLossToUs = -1;
    int extraLossEvery = 5;

    int64_t now = 0;
    int64_t nextSequence = 65000;  // wire sequence is the low 16 bits
    double mediaCredit = 0;
    int64_t paddingBytes = 0;
    int64_t lastPaddingUs = 0;
    std::vector<int64_t> probeStarts;
    double targetIntegral = 0;                         // bits the target allowed so far
    std::deque<std::pair<int64_t, int64_t>> inFlight;  // (arrival, sequence), in arrival order
    std::map<int64_t, int64_t> arrived;                // not yet reported
    int64_t nextReported = -1;
    uint8_t feedbackCount = 0;
    std::vector<std::pair<int64_t, TransportFeedback>> toDeliver;  // (at, feedback)
    bool holdNext = false;
    TransportFeedback held;
    int64_t reportFirst = -1, reportReceived = 0, highestArrived = -1;
    std::vector<std::pair<int64_t, int64_t>> samples;  // (time, target) every 100 ms
    std::vector<std::pair<int64_t, int64_t>> queueMs;  // (time, the link's queue in ms) likewise

    explicit Sim(const BandwidthEstimator::Config& config) : estimator(config) {
        estimator.onRoundTrip(2 * link.delayUs);
    }

    void send(int64_t bytes, bool probe) {
        const int64_t sequence = nextSequence++;
        estimator.onPacketSent(static_cast<uint16_t>(sequence), static_cast<size_t>(bytes), now, probe);
        if (probe) {
            if (probeStarts.empty() || now - lastPaddingUs > 500 * kMs) probeStarts.push_back(now);
            lastPaddingUs = now;
            paddingBytes += bytes;
        }
        const bool extraLoss =
            now >= extraLossFromUs && now < extraLossToUs && sequence % extraLossEvery == 0;
        const int64_t arrival = link.carry(now, bytes);
        if (arrival >= 0 && !extraLoss) inFlight.emplace_back(arrival, sequence);
        if (nextReported < 0) nextReported = sequence;
    }

    void sendTick() {  // every 5 ms
        const int64_t rate = mediaBps >= 0 ? mediaBps : estimator.targetBitrateBps();
        mediaCredit += static_cast<double>(rate) * 0.005 / 8;
        while (mediaCredit >= 1200) {
            send(1200, false);
            mediaCredit -= 1200;
        }
        for (size_t budget = estimator.probeBudgetBytes(now); budget >= 200;) {
            const size_t bytes = std::min<size_t>(budget, 270);
            send(static_cast<int64_t>(bytes), true);
            budget = bytes == budget ? 0 : budget - bytes;
        }
    }

    void receive() {
        while (!inFlight.empty() && inFlight.front().first <= now) {
            arrived[inFlight.front().second] = inFlight.front().first;
            highestArrived = std::max(highestArrived, inFlight.front().second);
            ++reportReceived;
            if (reportFirst < 0) reportFirst = inFlight.front().second;
            inFlight.pop_front();
        }
    }

    void feedbackTick() {  // the viewer, every 100 ms
        if (arrived.empty()) return;
        const int64_t last = arrived.rbegin()->first;
        const int64_t remoteFirst = arrived.begin()->second + remoteOffsetUs;
        const int64_t reference = floorDiv(remoteFirst, 64000);
        const int32_t wire =
            static_cast<int32_t>(((reference + (1 << 23)) % (1 << 24) + (1 << 24)) % (1 << 24)) - (1 << 23);
        TransportFeedback fb;
        fb.baseSequence = static_cast<uint16_t>(nextReported);
        fb.referenceTime = wire;
        fb.feedbackCount = feedbackCount++;
        for (int64_t s = nextReported; s <= last; ++s) {
            TransportFeedback::Packet p;
            p.sequence = static_cast<uint16_t>(s);
            auto it = arrived.find(s);
            if (it != arrived.end()) {
                p.received = true;
                p.receiveTimeUs = it->second + remoteOffsetUs - reference * 64000 + int64_t{wire} * 64000;
            }
            fb.packets.push_back(p);
        }
        arrived.clear();
        nextReported = last + 1;
        uint8_t bytes[4096];
        const size_t n = writeTransportFeedback(bytes, sizeof bytes, fb);
        ASSERT_GT(n, 0u);
        TransportFeedback parsed;
        ASSERT_TRUE(parseTransportFeedback(bytes, n, parsed));
        if (now >= feedbackCutFromUs && now < feedbackCutToUs) return;
        const int64_t at = now + link.delayUs;
        switch (path) {
            case FeedbackPath::Normal:
                toDeliver.emplace_back(at, parsed);
                break;
            case FeedbackPath::Doubled:
                toDeliver.emplace_back(at, parsed);
                toDeliver.emplace_back(at + 30 * kMs, parsed);
                break;
            case FeedbackPath::Swapped:  // every second packet overtakes the one before
                if (!holdNext) {
                    held = parsed;
                } else {
                    toDeliver.emplace_back(at, parsed);
                    toDeliver.emplace_back(at + 1, held);
                }
                holdNext = !holdNext;
                break;
        }
    }

    void reportTick() {  // a receiver report every second
        if (reportFirst < 0 || highestArrived < reportFirst) return;
        const int64_t expected = highestArrived - reportFirst + 1;
        const int64_t lostCount = std::max<int64_t>(expected - reportReceived, 0);
        estimator.onReceiverReportLoss(
            static_cast<uint8_t>(std::min<int64_t>(lostCount * 256 / expected, 255)), now + link.delayUs);
        reportFirst = highestArrived + 1;
        reportReceived = 0;
    }

    // Runs in steps of a millisecond to untilUs.
    void run(int64_t untilUs) {
        for (; now < untilUs; now += kMs) {
            if (now == changeAtUs) link.rateBps = changeToBps;
            std::stable_sort(toDeliver.begin(), toDeliver.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            while (!toDeliver.empty() && toDeliver.front().first <= now) {
                estimator.onTransportFeedback(toDeliver.front().second, now);
                toDeliver.erase(toDeliver.begin());
            }
            if (estimator.nextDeadlineUs() <= now) estimator.onTimeout(now);
            if (now % (5 * kMs) == 0) sendTick();
            receive();
            if (now % (100 * kMs) == 0) {
                feedbackTick();
                samples.emplace_back(now, estimator.targetBitrateBps());
                queueMs.emplace_back(now, std::max<int64_t>(link.freeAtUs - now, 0) / kMs);
            }
            if (now % kSecond == 0) reportTick();
            targetIntegral += static_cast<double>(estimator.targetBitrateBps()) / 1000;
        }
    }
    double meanQueueMs(double fromS, double toS) const {
        double sum = 0;
        int n = 0;
        for (const auto& q : queueMs) {
            if (q.first < fromS * kSecond || q.first >= toS * kSecond) continue;
            sum += static_cast<double>(q.second);
            ++n;
        }
        return n ? sum / n : 0;
    }

    // Over the samples in [from, to): the mean, lowest or highest target, or the last one.
    enum class Stat { Mean, Min, Max, Last };
    double stat(Stat s, double fromS, double toS) const {
        double sum = 0, low = 1e18, high = 0, last = 0;
        int n = 0;
        for (const auto& x : samples) {
            if (x.first < fromS * kSecond || x.first >= toS * kSecond) continue;
            const double v = static_cast<double>(x.second);
            sum += v;
            low = std::min(low, v);
            high = std::max(high, v);
            last = v;
            ++n;
        }
        EXPECT_GT(n, 0) << "no samples in " << fromS << " .. " << toS;
        switch (s) {
            case Stat::Mean:
                return n ? sum / n : 0;
            case Stat::Min:
                return low;
            case Stat::Max:
                return high;
            case Stat::Last:
                return last;
        }
        return 0;
    }
};

BandwidthEstimator::Config defaultConfig() {
    BandwidthEstimator::Config c;
    c.startBps = 1000000;
    c.minBps = 100000;
    c.maxBps = 10000000;
    return c;
}

using Stat = Sim::Stat;

}  // namespace

TEST(BandwidthEstimator, FollowsAScriptedLink) {
    // Each expectation bounds a statistic of the target over [from, to) s, in bit/s, or with
    // baseS set, as a share of the target sampled at baseS.
    struct Expect {
        Stat stat;
        double fromS, toS;
        double low, high;
        double baseS = -1;
    };
    struct Case {
        const char* name;
        void (*script)(Sim&);  // the link (2 Mbit/s unless set) and what happens on it
        double durationS;
        double settledS;  // from when the queue must be short
        std::vector<Expect> expects;
    } cases[] = {
        {"steady 2 Mbit/s: converges near the link rate",
         [](Sim&) {},
         60,
         20,
         {{Stat::Mean, 20, 60, 1500000, 2100000},
          {Stat::Min, 20, 60, 1200000, 2100000},
          {Stat::Max, 20, 60, 1600000, 2600000}}},
        {"step down: falls within 2 s",
         [](Sim& s) {
             s.changeAtUs = 30 * kSecond;
             s.changeToBps = 1000000;
         },
         50,
         32,
         {{Stat::Max, 32, 50, 0, 1150000}, {Stat::Mean, 35, 50, 700000, 1100000}}},
        {"step up: rises again within 10 s",
         [](Sim& s) {
             s.link.rateBps = 1000000;
             s.changeAtUs = 30 * kSecond;
             s.changeToBps = 2000000;
         },
         60,
         20,
         {{Stat::Mean, 20, 30, 750000, 1100000},
          {Stat::Last, 40, 40.1, 1400000, 2600000},
          {Stat::Min, 45, 60, 1500000, 2600000}}},
        {"loss burst: cut while it lasts, back after",
         [](Sim& s) {
             s.extraLossFromUs = 30 * kSecond;  // every 5th packet
             s.extraLossToUs = 35 * kSecond;
         },
         60,
         20,
         {{Stat::Last, 35, 35.2, 0, 0.7, 30}, {Stat::Mean, 45, 60, 1500000, 2100000}}},
        {"reordered feedback",
         [](Sim& s) { s.path = FeedbackPath::Swapped; },
         60,
         20,
         {{Stat::Mean, 20, 60, 1500000, 2100000}, {Stat::Max, 20, 60, 1600000, 2600000}}},
        {"duplicated feedback",
         [](Sim& s) { s.path = FeedbackPath::Doubled; },
         60,
         20,
         {{Stat::Mean, 20, 60, 1500000, 2100000}, {Stat::Max, 20, 60, 1600000, 2600000}}},
        {"feedback lost: holds, then comes down, then recovers",
         [](Sim& s) {
             s.feedbackCutFromUs = 30 * kSecond;
             s.feedbackCutToUs = 34 * kSecond;
         },
         60,
         20,
         {{Stat::Max, 30, 31, 0, 1.0, 30},
          {Stat::Last, 34, 34.1, 0, 0.7, 30},
          {Stat::Mean, 45, 60, 1500000, 2100000}}},
    };
    for (const auto& c : cases) {
        Sim sim(defaultConfig());
        c.script(sim);
        const int64_t topBps = std::max(sim.link.rateBps, sim.changeToBps);
        sim.run(static_cast<int64_t>(c.durationS * kSecond));
        for (const auto& e : c.expects) {
            const double value = sim.stat(e.stat, e.fromS, e.toS);
            const double base = e.baseS >= 0 ? sim.stat(Stat::Last, e.baseS, e.baseS + 0.1) : 1.0;
            EXPECT_GE(value, e.low * base) << c.name << " [" << e.fromS << ", " << e.toS << ")";
            EXPECT_LE(value, e.high * base) << c.name << " [" << e.fromS << ", " << e.toS << ")";
        }
        // Delay-based control keeps the bottleneck's queue short (its buffer holds about 240 ms).
        EXPECT_LE(sim.meanQueueMs(c.settledS, c.durationS), 30) << c.name;
        // The acknowledged rate is what the viewer got, never more than the link carried.
        EXPECT_LE(sim.estimator.ackedBitrateBps(), topBps * 21 / 20) << c.name;
    }
}

TEST(BandwidthEstimator, ProbesUpWhileTheMediaLeavesTheLinkIdle) {
    // 300 kbit/s of media on a fast link: padding lifts the estimate far beyond 1.5 × what is sent,
    // at a small cost, and stops at the maximum. On a link that carries 1.5 Mbit/s the probes find
    // its top without staying over it, and then come no more often than every 5 s, at only 1.5 ×
    // the target, so that the queue each leaves stays short.
    struct Case {
        int64_t linkBps;
        double meanLow, maxHigh;  // bounds on the target from 30 s on
        size_t lateProbes;        // at most this many probes from 20 s on
        int64_t longestQueueMs;   // the longest the link's queue grows from 30 s on
    } cases[] = {
        {50000000, 4000000, 10000000, 0, 10},
        // Probes at 2 x the target would leave up to 130 ms.
        {1500000, 1000000, 1600000, 8, 90},
    };
    for (const auto& c : cases) {
        Sim sim(defaultConfig());
        sim.link.rateBps = c.linkBps;
        sim.link.queueBytes = c.linkBps / 8 / 4;
        sim.mediaBps = 300000;
        sim.run(60 * kSecond);
        EXPECT_GE(sim.stat(Stat::Mean, 30, 60), c.meanLow) << c.linkBps;
        EXPECT_LE(sim.stat(Stat::Max, 30, 60), c.maxHigh) << c.linkBps;
        EXPECT_LE(std::count_if(sim.probeStarts.begin(), sim.probeStarts.end(),
                                [](int64_t t) { return t >= 20 * kSecond; }),
                  static_cast<long>(c.lateProbes))
            << c.linkBps;
        int64_t longestQueueMs = 0;
        for (const auto& q : sim.queueMs)
            if (q.first >= 30 * kSecond) longestQueueMs = std::max(longestQueueMs, q.second);
        EXPECT_LE(longestQueueMs, c.longestQueueMs) << c.linkBps;
        // Padding stays under 15 % of what the target would have allowed.
        EXPECT_GT(sim.paddingBytes, 0) << c.linkBps;
        EXPECT_LE(static_cast<double>(sim.paddingBytes) * 8, 0.15 * sim.targetIntegral) << c.linkBps;
    }
}

TEST(BandwidthEstimator, AWeakLinkThatTurnsStrongIsFoundWithinSeconds) {
    // A minute on a link of 1.5 Mbit/s, whose top the probes keep finding, then the link is fast:
    // the next probe finds that within six seconds (the probes come every 5 s whatever they found).
    Sim sim(defaultConfig());
    sim.link.rateBps = 1500000;
    sim.link.queueBytes = sim.link.rateBps / 8 / 4;
    sim.mediaBps = 300000;
    sim.changeAtUs = 60 * kSecond;
    sim.changeToBps = 50000000;
    sim.run(67 * kSecond);
    EXPECT_LE(sim.stat(Stat::Max, 40, 60), 1600000);
    EXPECT_GE(sim.stat(Stat::Last, 66, 66.1), 3000000);
}

TEST(BandwidthEstimator, ProbesLiftTheTargetAgainAfterALossBurst) {
    // Ten seconds of heavy loss on a fast link cut the loss-based rate far down; once the loss
    // is gone, probes that lose nothing lift the target back within seconds, instead of the
    // loss-based rate creeping up at 8 % a second and holding the target down.
    Sim sim(defaultConfig());
    sim.link.rateBps = 50000000;
    sim.link.queueBytes = sim.link.rateBps / 8 / 4;
    sim.mediaBps = 300000;
    sim.extraLossFromUs = 20 * kSecond;
    sim.extraLossToUs = 30 * kSecond;
    sim.extraLossEvery = 2;
    sim.run(42 * kSecond);
    EXPECT_LE(sim.stat(Stat::Min, 28, 31), 1500000);  // the burst cut it
    EXPECT_GE(sim.stat(Stat::Last, 41.9, 42), 4000000);
}

TEST(BandwidthEstimator, TheLossOfAStepDownCutsNoDeeperThanWhatTheLinkStillCarries) {
    // The sender runs at 8 Mbit/s when the link drops to 2 Mbit/s, and moves down to 1.3 Mbit/s
    // 400 ms later (a viewer's move to a lower encoding waits for its key frame). The next
    // receiver report tells of most of the second's packets lost, all of them sent at the old
    // rate, while the link carried its 2 Mbit/s throughout: the loss must not cut the target far
    // under that, or the viewer drops to the lowest encoding for seconds.
    Sim sim(defaultConfig());
    sim.link.rateBps = 100000000;
    sim.link.queueBytes = 50000;  // 200 ms at 2 Mbit/s
    sim.mediaBps = 8000000;
    sim.changeAtUs = 15 * kSecond;
    sim.changeToBps = 2000000;
    sim.run(15400 * kMs);
    sim.mediaBps = 1300000;
    sim.run(19 * kSecond);  // the first probe after the step comes later
    EXPECT_GE(sim.stat(Stat::Min, 15.5, 19), 1400000);
}

TEST(BandwidthEstimator, NoProbingWhileTheMediaFillsTheTarget) {
    Sim sim(defaultConfig());
    sim.link.rateBps = 20000000;
    sim.run(20 * kSecond);  // the sender follows the target, always near it
    EXPECT_EQ(0, sim.paddingBytes);
}

TEST(BandwidthEstimator, NoProbingAboveWhatIsWanted) {
    // The same idle link and small media as above, but the best picture needs only 2 Mbit/s: the
    // probes lift the estimate to that and stop; with the estimate already there, none starts.
    Sim sim(defaultConfig());
    sim.link.rateBps = 50000000;
    sim.link.queueBytes = sim.link.rateBps / 8 / 4;
    sim.mediaBps = 300000;
    sim.estimator.setWantedBps(2000000);
    sim.run(60 * kSecond);
    EXPECT_GE(sim.stat(Stat::Last, 59, 60), 2000000);
    // Without the limit the probes would go on to the maximum of 10 Mbit/s.
    EXPECT_LE(sim.stat(Stat::Max, 0, 60), 4000000);
    EXPECT_EQ(0, std::count_if(sim.probeStarts.begin(), sim.probeStarts.end(),
                               [](int64_t t) { return t >= 30 * kSecond; }));
    EXPECT_EQ(INT64_MAX, sim.estimator.nextProbeUs(60 * kSecond));
    sim.estimator.setWantedBps(0);  // no limit again: a probe is due
    EXPECT_NE(INT64_MAX, sim.estimator.nextProbeUs(60 * kSecond));
}

TEST(BandwidthEstimator, WithoutTransportCcTheLossRateRisesUnderTheRemb) {
    BandwidthEstimator::Config c = defaultConfig();
    c.transportCc = false;
    BandwidthEstimator e(c);
    for (int i = 0; i < 200; ++i) e.onPacketSent(static_cast<uint16_t>(i), 1200, i * 10 * kMs);
    EXPECT_EQ(INT64_MAX, e.nextDeadlineUs());  // no feedback to wait for
    EXPECT_EQ(1000000, e.targetBitrateBps());
    for (int s = 0; s <= 5; ++s) e.onReceiverReportLoss(0, s * kSecond);
    EXPECT_NEAR(1000000 * 1.4693, e.targetBitrateBps(), 2000);  // 1.08^5
    e.onReceiverReportLoss(12, 6 * kSecond);                    // 4.7 %: holds
    EXPECT_NEAR(1000000 * 1.4693, e.targetBitrateBps(), 2000);
    e.onRemb(1200000, 6 * kSecond);
    EXPECT_EQ(1200000, e.targetBitrateBps());
    e.onReceiverReportLoss(128, 7 * kSecond);  // 50 %: a quarter off what is sent now
    EXPECT_EQ(900000, e.targetBitrateBps());
    e.onReceiverReportLoss(128, 7 * kSecond + 100 * kMs);  // the same loss in the audio block
    EXPECT_EQ(900000, e.targetBitrateBps());
    e.onRemb(10, 8 * kSecond);
    EXPECT_EQ(c.minBps, e.targetBitrateBps());
}

TEST(BandwidthEstimator, StartIsHeldWithinTheLimits) {
    struct Case {
        int64_t start, min, max, want;
    } cases[] = {{5000000, 100000, 2000000, 2000000}, {50000, 100000, 2000000, 100000}, {1, 1, 1, 1000}};
    for (const auto& c : cases) {
        BandwidthEstimator::Config config;
        config.startBps = c.start;
        config.minBps = c.min;
        config.maxBps = c.max;
        EXPECT_EQ(c.want, BandwidthEstimator(config).targetBitrateBps()) << c.start;
    }
}

TEST(BandwidthEstimator, FeedbackOnPacketsItNeverSentOrForgotChangesNothing) {
    BandwidthEstimator e(defaultConfig());
    // Feedback before anything was sent, then on sequence numbers far from what was sent, then on
    // packets older than the history keeps: nothing moves.
    TransportFeedback fb;
    fb.baseSequence = 40000;
    for (int i = 0; i < 300; ++i) {
        TransportFeedback::Packet p;
        p.sequence = static_cast<uint16_t>(40000 + i);
        p.received = true;
        p.receiveTimeUs = i * 100 * kMs;  // a growing delay that would read as overuse
        fb.packets.push_back(p);
    }
    e.onTransportFeedback(fb, 0);
    for (int i = 0; i < 300; ++i) e.onPacketSent(static_cast<uint16_t>(100 + i), 1200, i * kMs);
    e.onTransportFeedback(fb, 400 * kMs);
    for (auto& p : fb.packets) p.sequence = static_cast<uint16_t>(p.sequence - 40000 + 100);
    e.onTransportFeedback(fb, 10 * kSecond);
    EXPECT_EQ(1000000, e.targetBitrateBps());
    EXPECT_EQ(0, e.ackedBitrateBps());
}
