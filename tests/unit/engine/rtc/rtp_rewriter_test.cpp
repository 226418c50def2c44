#include "engine/rtc/rtp_rewriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/rtc/rtc_bytes.h"

using namespace rtc;

namespace {

constexpr int64_t kMs = 1000;

// One rung's stream: its own SSRC, sequence numbers and timestamps.
struct Rung {
    uint32_t ssrc;
    uint16_t sequence;
    uint32_t timestamp;

    // A packet whose payload names the rung and its source sequence number.
    std::vector<uint8_t> packet(size_t rung, bool marker) const {
        std::vector<uint8_t> p(16);
        p[0] = 0x80;
        p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | 96);
        writeU16(&p[2], sequence);
        writeU32(&p[4], timestamp);
        writeU32(&p[8], ssrc);
        p[12] = static_cast<uint8_t>(rung);
        writeU16(&p[13], sequence);
        p[15] = 0x5A;
        return p;
    }
};

struct Sent {
    RtpRewriter::Result result;
    size_t rung;
    uint16_t sourceSequence;
    uint32_t sourceTimestamp;
    int64_t atUs;
    std::vector<uint8_t> bytes;
};

}  // namespace

TEST(RtpRewriter, OneContinuousStreamAcrossSwitchesAndWraps) {
    RtpRewriter::Config config;
    config.ssrc = 0xABCD0001;
    config.firstSequence = 65000;        // the output wraps too
    config.firstTimestamp = 0xFFFF0000;  // and so does its timestamp
    config.payloadType = 102;
    RtpRewriter rw(config);
    // Rung 0 wraps its sequence numbers at once, rung 1 its timestamps.
    std::vector<Rung> rungs = {{100, 65530, 1000}, {101, 100, 4294960000u}, {102, 30000, 0}};
    // 30 frames a second, 3 packets each; rung r has a key frame when frame % 10 == 3 r.
    // Targets: rung 0 from the start, rung 2 at frame 8 (its key frame comes at 16), rung 1 at
    // frame 25 (key frame at 33).
    std::vector<Sent> forwarded;
    for (int frame = 0; frame < 60; ++frame) {
        const int64_t frameUs = frame * 33333;
        if (frame == 0) rw.setTarget(0);
        if (frame == 8) rw.setTarget(2);
        if (frame == 25) rw.setTarget(1);
        // Each rung's encoder finishes its frame 5 ms after the one above it.
        for (size_t r = 0; r < rungs.size(); ++r) {
            for (int i = 0; i < 3; ++i) {
                auto p = rungs[r].packet(r, i == 2);
                const bool keyStart = i == 0 && frame % 10 == static_cast<int>(3 * r);
                const int64_t now = frameUs + static_cast<int64_t>(r) * 5 * kMs + i * kMs;
                const auto result = rw.rewrite(r, p.data(), p.size(), keyStart, now);
                if (result != RtpRewriter::Result::Drop)
                    forwarded.push_back({result, r, rungs[r].sequence, rungs[r].timestamp, now, p});
                ++rungs[r].sequence;
            }
        }
        for (auto& r : rungs) r.timestamp += 3000;
    }

    // Rung 0 until rung 2's key frame (frame 16 of rung 0 went out just before it), rung 2 until
    // rung 1's key frame, then rung 1.
    size_t perRung[3] = {0, 0, 0};
    int switches = 0;
    for (const auto& s : forwarded) {
        ++perRung[s.rung];
        if (s.result == RtpRewriter::Result::Switched) ++switches;
    }
    EXPECT_EQ(3, switches);
    EXPECT_EQ(17u * 3, perRung[0]);
    EXPECT_EQ(17u * 3, perRung[2]);
    EXPECT_EQ(27u * 3, perRung[1]);

    ASSERT_FALSE(forwarded.empty());
    EXPECT_EQ(65000, readU16(&forwarded[0].bytes[2]));
    EXPECT_EQ(0xFFFF0000u, readU32(&forwarded[0].bytes[4]));
    uint32_t newestTimestamp = 0;
    int64_t newestAtUs = 0;
    for (size_t i = 0; i < forwarded.size(); ++i) {
        const auto& s = forwarded[i];
        const uint16_t sequence = readU16(&s.bytes[2]);
        const uint32_t timestamp = readU32(&s.bytes[4]);
        EXPECT_EQ(config.ssrc, readU32(&s.bytes[8])) << i;
        EXPECT_EQ(102, s.bytes[1] & 0x7F) << i;
        EXPECT_EQ(s.rung, s.bytes[12]) << i;  // the payload is left alone
        EXPECT_EQ(s.sourceSequence, readU16(&s.bytes[13])) << i;
        if (i > 0) {
            const auto& previous = forwarded[i - 1];
            EXPECT_EQ(static_cast<uint16_t>(readU16(&previous.bytes[2]) + 1), sequence) << i;
            const int32_t step = static_cast<int32_t>(timestamp - readU32(&previous.bytes[4]));
            if (s.result == RtpRewriter::Result::Switched) {
                // The new rung's first picture follows the newest one by the time since it went
                // out, in 90 kHz.
                EXPECT_EQ((s.atUs - newestAtUs) * 90 / 1000,
                          static_cast<int32_t>(timestamp - newestTimestamp))
                    << i;
                EXPECT_GT(s.atUs - newestAtUs, 0) << i;
                EXPECT_GT(step, 0) << i;
            } else {
                // Within a rung the offset stays: the output moves as the source does.
                ASSERT_EQ(s.rung, previous.rung) << i;
                EXPECT_EQ(static_cast<int32_t>(s.sourceTimestamp - previous.sourceTimestamp), step) << i;
                EXPECT_GE(step, 0) << i;
            }
        }
        if (i == 0 || static_cast<int32_t>(timestamp - newestTimestamp) > 0) {
            newestTimestamp = timestamp;
            newestAtUs = s.atUs;
        }
    }
}

TEST(RtpRewriter, OnlyTheActiveRungPassesAndStragglersAreDropped) {
    RtpRewriter::Config config;
    config.ssrc = 7;
    config.firstSequence = 1000;
    RtpRewriter rw(config);
    Rung a{1, 500, 90000}, b{2, 800, 5000};
    auto send = [&](size_t rung, Rung& r, bool key, int64_t now) {
        auto p = r.packet(rung, false);
        const auto result = rw.rewrite(rung, p.data(), p.size(), key, now);
        return std::make_pair(result, readU16(&p[2]));
    };
    using R = RtpRewriter::Result;
    EXPECT_EQ(R::Drop, send(0, a, true, 0).first);  // no target yet: nothing passes
    rw.setTarget(0);
    EXPECT_EQ(R::Drop, send(0, a, false, 0).first);  // not the start of a key frame
    EXPECT_EQ(R::Drop, send(1, b, true, 0).first);   // not the target
    auto first = send(0, a, true, 0);
    EXPECT_EQ(R::Switched, first.first);
    EXPECT_EQ(1000, first.second);
    EXPECT_EQ(0u, rw.activeRung());
    EXPECT_EQ(RtpRewriter::kNone, rw.targetRung());
    --a.sequence;  // a packet of the key frame's rung sent before it arrives late
    EXPECT_EQ(R::Drop, send(0, a, false, 1 * kMs).first);
    a.sequence = 501;
    EXPECT_EQ(std::make_pair(R::Forward, uint16_t{1001}), send(0, a, false, 2 * kMs));
    // A key frame of the active rung is just a packet; a target that is the active rung is none.
    ++a.sequence;
    EXPECT_EQ(std::make_pair(R::Forward, uint16_t{1002}), send(0, a, true, 3 * kMs));
    rw.setTarget(1);
    rw.setTarget(0);
    EXPECT_EQ(RtpRewriter::kNone, rw.targetRung());
    EXPECT_EQ(R::Drop, send(1, b, true, 4 * kMs).first);

    // Malformed packets are dropped and change nothing.
    uint8_t bad[16] = {0x80, 96};
    EXPECT_EQ(R::Drop, rw.rewrite(0, bad, 11, false, 0));
    bad[0] = 0x40;
    EXPECT_EQ(R::Drop, rw.rewrite(0, bad, 16, false, 0));
    bad[0] = 0x82;  // two CSRCs do not fit in 16 bytes
    EXPECT_EQ(R::Drop, rw.rewrite(0, bad, 16, false, 0));
    ++a.sequence;
    EXPECT_EQ(std::make_pair(R::Forward, uint16_t{1003}), send(0, a, false, 5 * kMs));
}

TEST(RtpRewriter, NacksMapBackToTheRungAndItsSequenceNumber) {
    RtpRewriter::Config config;
    config.firstSequence = 65500;
    RtpRewriter rw(config);
    Rung a{1, 64000, 0}, b{2, 10, 0};
    struct Out {
        uint16_t output;
        size_t rung;
        uint16_t source;
    };
    std::vector<Out> outs;
    rw.setTarget(0);
    for (int i = 0; i < 3000; ++i) {
        if (i == 2000) rw.setTarget(1);
        for (size_t r = 0; r < 2; ++r) {
            Rung& rung = r == 0 ? a : b;
            auto p = rung.packet(r, false);
            const bool key = i % 100 == 0;
            if (rw.rewrite(r, p.data(), p.size(), key, i * kMs) != RtpRewriter::Result::Drop)
                outs.push_back({readU16(&p[2]), r, rung.sequence});
            ++rung.sequence;
        }
    }
    ASSERT_EQ(3001u, outs.size());  // rung 0's packet of step 2000 goes out before rung 1's key frame
    RtpRewriter::Source source;
    for (size_t i = 0; i < outs.size(); ++i) {
        const bool kept = i + 1024 >= outs.size();
        ASSERT_EQ(kept, rw.lookup(outs[i].output, source)) << i;
        if (!kept) continue;
        EXPECT_EQ(outs[i].rung, source.rung) << i;
        EXPECT_EQ(outs[i].source, source.sequence) << i;
    }
    // The last 1,024 span the switch: both rungs are in there.
    EXPECT_EQ(0u, outs[outs.size() - 1024].rung);
    EXPECT_EQ(1u, outs.back().rung);
    // A number not sent yet is not found.
    EXPECT_FALSE(rw.lookup(static_cast<uint16_t>(outs.back().output + 1), source));
}
