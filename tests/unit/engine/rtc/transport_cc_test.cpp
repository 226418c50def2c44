#include "engine/rtc/transport_cc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/rtc/rtc_bytes.h"

using namespace rtc;

namespace {

using Packet = TransportFeedback::Packet;

Packet received(uint16_t sequence, int64_t timeUs) {
    Packet p;
    p.sequence = sequence;
    p.received = true;
    p.receiveTimeUs = timeUs;
    return p;
}

Packet lost(uint16_t sequence) {
    Packet p;
    p.sequence = sequence;
    return p;
}

void expectSamePackets(const std::vector<Packet>& want, const std::vector<Packet>& got,
                       const std::string& what) {
    ASSERT_EQ(want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].sequence, got[i].sequence) << what << " #" << i;
        EXPECT_EQ(want[i].received, got[i].received) << what << " #" << i;
        if (want[i].received) {
            EXPECT_EQ(want[i].receiveTimeUs, got[i].receiveTimeUs) << what << " #" << i;
        }
    }
}

// Feedback assembled byte by byte: base 65534 (the sequence numbers wrap), 20 statuses in a
// two-bit vector, a run of 6 losses and a one-bit vector of which 7 symbols count; reference time
// -2 (-128 ms); deltas 1 ms, -2 ms (two bytes), 63.75 ms, 0, 10 ms, 0.25, 0.5, 0.75 ms.
const std::vector<uint8_t> kHandMade = {
    0x8F, 205,  0x00, 0x08,                                // V=2 FMT=15 PT=205, 9 words
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,        // sender and media SSRC
    0xFF, 0xFE, 0x00, 0x14,                                // base 65534, 20 statuses
    0xFF, 0xFF, 0xFE, 0x07,                                // reference -2, feedback count 7
    0xD8, 0x41,                                            // 2-bit: small large - small - - small
    0x00, 0x06,                                            // run of 6 not received
    0xB4, 0x80,                                            // 1-bit: 1101001 (then unused zeros)
    0x04, 0xFF, 0xF8, 0xFF, 0x00, 0x28, 0x01, 0x02, 0x03,  // deltas
    0x00,                                                  // zero padding to the word
};

std::vector<Packet> handMadePackets() {
    std::vector<Packet> p;
    int64_t t = -128000;
    const std::pair<int, int64_t> arrivals[] = {{0, 1000},   {1, -2000}, {3, 63750}, {6, 0},
                                                {13, 10000}, {14, 250},  {16, 500},  {19, 750}};
    size_t next = 0;
    for (int i = 0; i < 20; ++i) {
        const uint16_t sequence = static_cast<uint16_t>(65534 + i);
        if (next < 8 && arrivals[next].first == i) {
            t += arrivals[next++].second;
            p.push_back(received(sequence, t));
        } else {
            p.push_back(lost(sequence));
        }
    }
    return p;
}

}  // namespace

TEST(TransportFeedback, ParsesAHandMadePacketAndWritesOneThatReadsTheSame) {
    TransportFeedback fb;
    ASSERT_TRUE(parseTransportFeedback(kHandMade.data(), kHandMade.size(), fb));
    EXPECT_EQ(0x01020304u, fb.senderSsrc);
    EXPECT_EQ(0x05060708u, fb.mediaSsrc);
    EXPECT_EQ(65534, fb.baseSequence);
    EXPECT_EQ(-2, fb.referenceTime);
    EXPECT_EQ(7, fb.feedbackCount);
    const auto want = handMadePackets();
    expectSamePackets(want, fb.packets, "hand made");

    // The writer picks its own chunks (a one-bit vector where the hand used a run); what it
    // writes reads back the same.
    uint8_t out[64];
    const size_t n = writeTransportFeedback(out, sizeof out, fb);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(0u, n % 4);
    EXPECT_EQ(n / 4 - 1, readU16(out + 2));
    TransportFeedback again;
    ASSERT_TRUE(parseTransportFeedback(out, n, again));
    EXPECT_EQ(fb.referenceTime, again.referenceTime);
    EXPECT_EQ(fb.feedbackCount, again.feedbackCount);
    expectSamePackets(want, again.packets, "rewritten");

    // A packet followed by more of a compound packet ends where its length says.
    std::vector<uint8_t> compound = kHandMade;
    compound.insert(compound.end(), {0x81, 201, 0x00, 0x01, 1, 2, 3, 4});
    ASSERT_TRUE(parseTransportFeedback(compound.data(), compound.size(), again));
    expectSamePackets(want, again.packets, "in a compound packet");
}

TEST(TransportFeedback, RoundTripsEveryChunkKind) {
    // A status pattern: 'r' received 1 ms after the one before, 'L' 70 ms after (two bytes), 'N'
    // 3 ms before (two bytes, negative), '.' lost.
    struct Case {
        const char* name;
        uint16_t base;
        int32_t reference;
        std::string pattern;
        uint16_t firstChunkKind;  // top two bits: 0x0000 run, 0x8000 one-bit, 0xC000 two-bit
    } cases[] = {
        {"one packet", 7, 0, "r", 0x0000},
        {"run of losses", 65500, 100, std::string(100, '.') + "rr", 0x0000},
        {"runs longer than a chunk holds", 0, -5, std::string(9000, 'r'), 0x0000},
        {"mixed small deltas", 65530, 3, "rr.r..rrr.r.rr.rr", 0x8000},
        {"large and negative deltas", 1, 0x7FFFFF, "rL.Nrr.rL", 0xC000},
        {"lowest reference time", 300, -0x800000, "r.Lrrrr.rrrrrrrrrrrr", 0xC000},
    };
    std::vector<uint8_t> out(20000);
    for (const auto& c : cases) {
        TransportFeedback fb;
        fb.senderSsrc = 11;
        fb.mediaSsrc = 22;
        fb.baseSequence = c.base;
        fb.referenceTime = c.reference;
        fb.feedbackCount = 200;
        int64_t t = static_cast<int64_t>(c.reference) * 64000 + 5000;
        for (size_t i = 0; i < c.pattern.size(); ++i) {
            const uint16_t sequence = static_cast<uint16_t>(c.base + i);
            const char s = c.pattern[i];
            if (s == '.') {
                fb.packets.push_back(lost(sequence));
                continue;
            }
            t += s == 'L' ? 70000 : s == 'N' ? -3000 : 1000;
            fb.packets.push_back(received(sequence, t));
        }
        const size_t n = writeTransportFeedback(out.data(), out.size(), fb);
        ASSERT_GT(n, 0u) << c.name;
        EXPECT_EQ(c.firstChunkKind, readU16(out.data() + 20) & 0xC000) << c.name;
        TransportFeedback got;
        ASSERT_TRUE(parseTransportFeedback(out.data(), n, got)) << c.name;
        EXPECT_EQ(c.base, got.baseSequence) << c.name;
        EXPECT_EQ(c.reference, got.referenceTime) << c.name;
        EXPECT_EQ(11u, got.senderSsrc);
        EXPECT_EQ(22u, got.mediaSsrc);
        EXPECT_EQ(200, got.feedbackCount);
        expectSamePackets(fb.packets, got.packets, c.name);
        // Too small a buffer writes nothing.
        EXPECT_EQ(0u, writeTransportFeedback(out.data(), n - 1, fb)) << c.name;
    }
}

TEST(TransportFeedback, WriterRefusesWhatTheFormatCannotCarry) {
    TransportFeedback fb;
    fb.baseSequence = 10;
    uint8_t out[256];
    EXPECT_EQ(0u, writeTransportFeedback(out, sizeof out, fb));  // no packets
    fb.packets = {received(10, 1000), received(12, 2000)};       // not consecutive
    EXPECT_EQ(0u, writeTransportFeedback(out, sizeof out, fb));
    fb.packets = {received(10, 1000), received(11, 1000 + 8200000)};  // delta beyond ±8.19 s
    EXPECT_EQ(0u, writeTransportFeedback(out, sizeof out, fb));
    fb.packets = {received(10, 1000)};
    fb.referenceTime = 0x800000;  // beyond 24 bits signed
    EXPECT_EQ(0u, writeTransportFeedback(out, sizeof out, fb));
    // Receive times between the 250 µs steps round to the nearest without drifting.
    fb.referenceTime = 0;
    fb.packets.clear();
    for (int i = 0; i < 40; ++i)
        fb.packets.push_back(received(static_cast<uint16_t>(10 + i), 1130 * (i + 1)));
    const size_t n = writeTransportFeedback(out, sizeof out, fb);
    ASSERT_GT(n, 0u);
    TransportFeedback got;
    ASSERT_TRUE(parseTransportFeedback(out, n, got));
    for (int i = 0; i < 40; ++i) EXPECT_NEAR(1130 * (i + 1), got.packets[i].receiveTimeUs, 125) << i;
}

TEST(TransportFeedback, MalformedPacketsAreRefused) {
    TransportFeedback fb;
    // Cut anywhere: the length field then points past the data.
    for (size_t n = 0; n < kHandMade.size(); ++n)
        EXPECT_FALSE(parseTransportFeedback(kHandMade.data(), n, fb)) << "cut at " << n;

    struct Change {
        const char* what;
        size_t offset;
        uint8_t value;
    } changes[] = {
        {"version 1", 0, 0x4F},
        {"another format", 0, 0x81},
        {"another type", 1, 206},
        {"shorter than its header", 3, 0x03},
        {"deltas cut short by the length", 3, 0x07},
        {"no statuses", 15, 0x00},
        {"a run of zero", 23, 0x00},
        {"the reserved two-bit symbol", 20, 0xF8},
        {"more statuses than chunks and deltas hold", 15, 0x40},
        {"padding flag with a zero count", 0, 0xAF},
    };
    for (const auto& c : changes) {
        auto bytes = kHandMade;
        bytes[c.offset] = c.value;
        EXPECT_FALSE(parseTransportFeedback(bytes.data(), bytes.size(), fb)) << c.what;
    }
    // Bytes after the deltas beyond the padding to a word.
    auto longer = kHandMade;
    longer.insert(longer.end(), 4, 0);
    longer[3] = 0x09;
    EXPECT_FALSE(parseTransportFeedback(longer.data(), longer.size(), fb));
    // ...unless RTCP padding accounts for them.
    longer[0] |= 0x20;
    longer.back() = 4;
    ASSERT_TRUE(parseTransportFeedback(longer.data(), longer.size(), fb));
    expectSamePackets(handMadePackets(), fb.packets, "padded");
}

TEST(TransportFeedback, CorruptedBytesNeverYieldAnInconsistentResult) {
    // Whatever a damaged packet parses to, its statuses are the status count's consecutive numbers.
    std::mt19937 random(7);
    TransportFeedback fb;
    for (int round = 0; round < 20000; ++round) {
        auto bytes = kHandMade;
        const int flips = 1 + round % 4;
        for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        const size_t length = random() % 8 == 0 ? random() % (bytes.size() + 1) : bytes.size();
        if (!parseTransportFeedback(bytes.data(), length, fb)) continue;
        ASSERT_EQ(readU16(bytes.data() + 14), fb.packets.size());
        for (size_t i = 0; i < fb.packets.size(); ++i)
            ASSERT_EQ(static_cast<uint16_t>(readU16(bytes.data() + 12) + i), fb.packets[i].sequence);
    }
}

namespace {

// The elements of a one-byte header extension block, read here independently of the code under
// test: (id, data) in order.
std::vector<std::pair<int, std::vector<uint8_t>>> elementsOf(const std::vector<uint8_t>& packet) {
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
    const size_t start = 12 + 4 * static_cast<size_t>(packet[0] & 0x0F);
    if (!(packet[0] & 0x10) || readU16(packet.data() + start) != 0xBEDE) return out;
    const size_t end =
        std::min(packet.size(), start + 4 + 4 * static_cast<size_t>(readU16(packet.data() + start + 2)));
    for (size_t pos = start + 4; pos < end;) {
        if (packet[pos] == 0) {
            ++pos;
            continue;
        }
        const size_t length = (packet[pos] & 0x0F) + 1u;
        if (pos + 1 + length > end) break;
        out.emplace_back(packet[pos] >> 4,
                         std::vector<uint8_t>(packet.begin() + pos + 1, packet.begin() + pos + 1 + length));
        pos += 1 + length;
    }
    return out;
}

}  // namespace

TEST(TransportSequenceExtension, AddsOrFillsTheElementAndKeepsTheRestOfThePacket) {
    const std::vector<uint8_t> payload = {0x65, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char* name;
        int csrcs;
        std::vector<uint8_t> extension;  // the block with its profile and length words; empty: none
        uint8_t padding;                 // RTP padding bytes at the end
        size_t spare;                    // buffer bytes beyond the packet
        size_t growth;                   // what the packet grows by; SIZE_MAX: refused
    } cases[] = {
        {"no extension", 0, {}, 0, 8, 8},
        {"no extension, CSRCs and padding", 2, {}, 4, 8, 8},
        {"no room to add the block", 0, {}, 0, 7, SIZE_MAX},
        {"element fits in the block's padding", 1, {0xBE, 0xDE, 0, 2, 0x30, 0xAA, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
        {"element fills the block's padding exactly",
         0,
         {0xBE, 0xDE, 0, 2, 0x33, 1, 2, 3, 4, 0, 0, 0},
         0,
         0,
         0},
        {"block grows by a word", 0, {0xBE, 0xDE, 0, 1, 0x30, 0xAA, 0, 0}, 0, 4, 4},
        {"block grows, padding after the payload", 0, {0xBE, 0xDE, 0, 1, 0x30, 0xAA, 0, 0}, 3, 4, 4},
        {"no room to grow", 0, {0xBE, 0xDE, 0, 1, 0x30, 0xAA, 0, 0}, 0, 3, SIZE_MAX},
        {"the id is there: filled in place", 0, {0xBE, 0xDE, 0, 2, 0x10, 0xAA, 0x51, 0, 0, 0, 0, 0}, 0, 0, 0},
        {"the id is there with another length", 0, {0xBE, 0xDE, 0, 1, 0x52, 0, 0, 0}, 0, 8, SIZE_MAX},
        {"two-byte elements", 0, {0x10, 0x00, 0, 1, 5, 2, 0, 0}, 0, 8, SIZE_MAX},
        {"block past the packet", 0, {0xBE, 0xDE, 0, 9, 0x30, 0xAA, 0, 0}, 0, 64, SIZE_MAX},
        {"element past the block", 0, {0xBE, 0xDE, 0, 1, 0x3F, 0xAA, 0, 0}, 0, 64, SIZE_MAX},
    };
    constexpr uint8_t kId = 5;
    for (const auto& c : cases) {
        std::vector<uint8_t> packet = {
            static_cast<uint8_t>(0x80 | c.csrcs), 96, 0x12, 0x34, 0, 0, 0x0B, 0xB8, 0xCA, 0xFE, 0xBA, 0xBE};
        for (int i = 0; i < 4 * c.csrcs; ++i) packet.push_back(static_cast<uint8_t>(0xC0 + i));
        if (!c.extension.empty()) packet[0] |= 0x10;
        packet.insert(packet.end(), c.extension.begin(), c.extension.end());
        packet.insert(packet.end(), payload.begin(), payload.end());
        if (c.padding) {
            packet[0] |= 0x20;
            packet.insert(packet.end(), c.padding - 1, 0);
            packet.push_back(c.padding);
        }
        const size_t length = packet.size();
        const auto before = elementsOf(packet);
        const std::vector<uint8_t> tail(packet.end() - static_cast<long>(payload.size() + c.padding),
                                        packet.end());
        packet.resize(length + c.spare, 0xEE);

        const size_t n = writeTransportSequence(packet.data(), length, packet.size(), kId, 0xA1B2);
        if (c.growth == SIZE_MAX) {
            EXPECT_EQ(0u, n) << c.name;
            continue;
        }
        ASSERT_EQ(length + c.growth, n) << c.name;
        packet.resize(n);
        uint16_t sequence = 0;
        ASSERT_TRUE(readTransportSequence(packet.data(), n, kId, sequence)) << c.name;
        EXPECT_EQ(0xA1B2, sequence) << c.name;
        // The other elements stay, ours is added once; CSRCs, payload and padding are unchanged.
        auto want = before;
        bool filled = false;
        for (auto& e : want)
            if (e.first == kId) {
                e.second = {0xA1, 0xB2};
                filled = true;
            }
        if (!filled) want.push_back({kId, {0xA1, 0xB2}});
        EXPECT_EQ(want, elementsOf(packet)) << c.name;
        for (int i = 0; i < 4 * c.csrcs; ++i) EXPECT_EQ(0xC0 + i, packet[12 + i]) << c.name;
        EXPECT_EQ(tail, std::vector<uint8_t>(packet.end() - static_cast<long>(tail.size()), packet.end()))
            << c.name;
        // Stamping a resend again fills the same element.
        EXPECT_EQ(n, writeTransportSequence(packet.data(), n, n, kId, 7)) << c.name;
        ASSERT_TRUE(readTransportSequence(packet.data(), n, kId, sequence));
        EXPECT_EQ(7, sequence) << c.name;
    }
}

TEST(TransportSequenceExtension, RefusesBadIdsAndPackets) {
    uint8_t packet[64] = {0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x65};
    EXPECT_EQ(0u, writeTransportSequence(packet, 13, sizeof packet, 0, 1));
    EXPECT_EQ(0u, writeTransportSequence(packet, 13, sizeof packet, 15, 1));
    EXPECT_EQ(0u, writeTransportSequence(packet, 11, sizeof packet, 3, 1));  // shorter than a header
    EXPECT_EQ(0u, writeTransportSequence(packet, 13, 12, 3, 1));             // length beyond the buffer
    packet[0] = 0x83;                                                        // 3 CSRCs in 13 bytes
    EXPECT_EQ(0u, writeTransportSequence(packet, 13, sizeof packet, 3, 1));
    packet[0] = 0x40;  // version 1
    EXPECT_EQ(0u, writeTransportSequence(packet, 13, sizeof packet, 3, 1));
    uint16_t sequence = 0;
    packet[0] = 0x80;
    EXPECT_FALSE(readTransportSequence(packet, 13, 3, sequence));  // no extension at all
}
