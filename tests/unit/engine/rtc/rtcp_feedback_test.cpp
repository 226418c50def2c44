// What a viewer tells of its link: REMB read and written, and the compound walk handing transport
// feedback, REMB and report blocks to the visitor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rtc/rtc_bytes.h"
#include "engine/rtc/rtcp_packets.h"
#include "engine/rtc/transport_cc.h"

using namespace rtc;

namespace {

// A REMB as a receiver would send it, byte by byte: sender 0x01020304, media 0, 2 SSRCs,
// exponent 2 and mantissa 0x30FF4 (200,692 << 2 = 802,768 bit/s).
const std::vector<uint8_t> kHandMadeRemb = {
    0x8F, 206,  0x00, 0x06,  // V=2 FMT=15 PT=206, 7 words
    0x01, 0x02, 0x03, 0x04,  // sender
    0x00, 0x00, 0x00, 0x00,  // media source
    'R',  'E',  'M',  'B',   //
    0x02, 0x0B, 0x0F, 0xF4,  // 2 SSRCs, exponent 2, mantissa 0x30FF4
    0x00, 0x00, 0x00, 0x16,  // SSRC 22
    0x00, 0x00, 0x00, 0x0B,  // SSRC 11
};

}  // namespace

// The length field of 6 gives 7 words, which are the 28 bytes of the packet.
TEST(Remb, ParsesAHandMadePacketAndRejectsWhatIsNotOne) {
    Remb r;
    ASSERT_TRUE(parseRemb(kHandMadeRemb.data(), kHandMadeRemb.size(), r));
    EXPECT_EQ(0x01020304u, r.senderSsrc);
    EXPECT_EQ(802768u, r.bitrateBps);
    EXPECT_EQ((std::vector<uint32_t>{22, 11}), r.ssrcs);

    struct Case {
        const char* name;
        size_t at;  // the byte changed
        uint8_t value;
        size_t length;  // of the input, from the start
    } const cases[] = {
        {"version 1", 0, 0x4F, kHandMadeRemb.size()},
        {"format 1 (a PLI)", 0, 0x81, kHandMadeRemb.size()},
        {"generic feedback type", 1, 205, kHandMadeRemb.size()},
        {"another identifier", 15, 'X', kHandMadeRemb.size()},
        {"three SSRCs in a packet with room for two", 16, 3, kHandMadeRemb.size()},
        {"length field beyond the data", 3, 7, kHandMadeRemb.size()},
        {"data cut short of the length field", 0, 0x8F, kHandMadeRemb.size() - 1},
        {"no room for the bit rate", 3, 3, kHandMadeRemb.size()},
        {"bit rate beyond 64 bits", 17, 0xFF, kHandMadeRemb.size()},  // exponent 63, mantissa ≥ 2^16
    };
    // Each case starts from an untouched copy, so only its one change or shorter length is tested;
    // r is reused but only the refusal is checked.
    for (const auto& c : cases) {
        std::vector<uint8_t> p = kHandMadeRemb;
        p[c.at] = c.value;
        EXPECT_FALSE(parseRemb(p.data(), c.length, r)) << c.name;
    }
    // The largest exponent that still fits: mantissa 1 << 46 bits up.
    std::vector<uint8_t> wide = kHandMadeRemb;
    // Byte 17 holds the exponent in its top six bits and the mantissa's top two bits in its low
    // two, so 46 << 2 gives exponent 46; bytes 18 and 19 give mantissa 1, read back as 1 << 46.
    wide[17] = 46 << 2;
    wide[18] = 0;
    wide[19] = 1;
    ASSERT_TRUE(parseRemb(wide.data(), wide.size(), r));
    EXPECT_EQ(uint64_t{1} << 46, r.bitrateBps);
}

// One SSRC makes the packet 24 bytes: header, sender, media source, identifier, count and rate
// word, then the SSRC.
TEST(Remb, WrittenBitRatesReadBackRoundedDownToEighteenBits) {
    const uint64_t rates[] = {0,       1,        0x3FFFF,           0x40000,   0x40001,
                              1840000, 30000000, uint64_t{1} << 40, UINT64_MAX};
    for (uint64_t rate : rates) {
        uint8_t buf[64];
        const size_t n = writeRemb(buf, sizeof buf, 9, rate, {22});
        ASSERT_EQ(24u, n) << rate;
        Remb r;
        ASSERT_TRUE(parseRemb(buf, n, r)) << rate;
        EXPECT_LE(r.bitrateBps, rate);
        // The mantissa has 18 bits, so any error comes from the low bits shifted out. For 0x40001,
        // exponent 1 and mantissa 0x20000 read back as 0x40000: a loss of 1, within 0x40001 >> 17
        // = 2.
        EXPECT_LE(rate - r.bitrateBps, rate >> 17) << rate;  // within one step of the mantissa
        EXPECT_EQ(std::vector<uint32_t>{22}, r.ssrcs);
    }
    // One byte short of the 24 needed, so nothing is written.
    uint8_t small[23];
    EXPECT_EQ(0u, writeRemb(small, sizeof small, 9, 1000, {22}));
}

namespace {

// Records each callback as a line of text, so a case can compare both what was heard and its
// order.
struct Heard : RtcpVisitor {
    std::vector<std::string> events;
    void onNack(uint32_t ssrc, uint16_t pid, uint16_t) override {
        events.push_back("nack " + std::to_string(ssrc) + " " + std::to_string(pid));
    }
    void onPli(uint32_t ssrc) override { events.push_back("pli " + std::to_string(ssrc)); }
    void onReceptionReport(const ReceptionReport& r) override {
        events.push_back("report " + std::to_string(r.ssrc) + " lost " + std::to_string(r.fractionLost) +
                         "/" + std::to_string(r.cumulativeLost) + " lsr " +
                         std::to_string(r.lastSenderReport));
    }
    void onTransportFeedback(const TransportFeedback& f) override {
        int received = 0;
        for (const auto& p : f.packets) received += p.received;
        events.push_back("feedback " + std::to_string(f.baseSequence) + " " +
                         std::to_string(f.packets.size()) + " received " + std::to_string(received));
    }
    void onRemb(const Remb& r) override { events.push_back("remb " + std::to_string(r.bitrateBps)); }
};

// Marks packet i lost when i % lostEvery is 0, and none when lostEvery is 0. For base 65530, 12
// packets and every 4th lost, i = 0, 4 and 8 are lost, 9 are received, and the sequence numbers
// wrap past 65535 to 0.
std::vector<uint8_t> feedbackPacket(uint16_t base, int count, int lostEvery) {
    TransportFeedback f;
    f.senderSsrc = 1;
    f.mediaSsrc = 22;
    f.baseSequence = base;
    for (int i = 0; i < count; ++i) {
        TransportFeedback::Packet p;
        p.sequence = static_cast<uint16_t>(base + i);
        p.received = lostEvery == 0 || i % lostEvery != 0;
        p.receiveTimeUs = 1000 * i;
        f.packets.push_back(p);
    }
    std::vector<uint8_t> out(1500);
    // Trimmed to what was written; a failed write leaves it empty, which the compound test asserts
    // against.
    out.resize(writeTransportFeedback(out.data(), out.size(), f));
    return out;
}

// claimed, when not negative, goes into the header's block count in place of the real number of
// blocks.
std::vector<uint8_t> receiverReport(std::vector<std::pair<uint32_t, uint8_t>> blocks, int claimed = -1) {
    std::vector<uint8_t> p = {
        static_cast<uint8_t>(0x80 | (claimed < 0 ? blocks.size() : claimed)), 201, 0, 0, 0, 0, 0, 1};
    for (const auto& b : blocks) {
        std::vector<uint8_t> block(24, 0);
        writeU32(block.data(), b.first);
        block[4] = b.second;
        // The three bytes read as a signed 24-bit count, so 0xFFFFFE is -2; the field at offset 16
        // is the last sender report, 305419896 in the expected events.
        block[5] = 0xFF, block[6] = 0xFF, block[7] = 0xFE;  // cumulative -2 (duplicates)
        writeU32(block.data() + 16, 0x12345678);
        p.insert(p.end(), block.begin(), block.end());
    }
    // The length in 32-bit words minus one: two blocks make 8 + 48 = 56 bytes, so 13.
    writeU16(p.data() + 2, static_cast<uint16_t>(p.size() / 4 - 1));
    return p;
}

std::vector<uint8_t> senderReport(uint32_t ssrc, uint32_t blockSsrc, uint8_t fraction) {
    // Length 12 gives 13 words, the 52 bytes of the 28-byte header with sender info plus one
    // 24-byte block.
    std::vector<uint8_t> p = {0x81, 200, 0, 12};
    p.resize(28 + 24, 0);
    writeU32(p.data() + 4, ssrc);
    writeU32(p.data() + 28, blockSsrc);
    p[32] = fraction;
    // The block starts at 28, so its fraction lost is at 32 and its last sender report at 44;
    // 0xABCD is the 43981 expected, and cumulative loss stays 0 from the zero fill.
    writeU32(p.data() + 44, 0x0000ABCD);
    return p;
}

std::vector<uint8_t> pli(uint32_t ssrc) {
    std::vector<uint8_t> p(12);
    writePli(p.data(), p.size(), 1, ssrc);
    return p;
}

std::vector<uint8_t> remb(uint64_t bps) {
    std::vector<uint8_t> p(64);
    p.resize(writeRemb(p.data(), p.size(), 1, bps, {22}));
    return p;
}

}  // namespace

TEST(Rtcp, CompoundWalkHandsOnFeedbackRembAndReportBlocks) {
    const std::vector<uint8_t> broken = [] {
        auto f = feedbackPacket(100, 20, 0);
        // Twenty bytes hold only the fixed fields up to the reference time; length 4 makes the
        // header agree with that size, so only the missing chunk is wrong.
        f.resize(20);  // 20 statuses, and no room left for a status chunk
        f[3] = 4;
        return f;
    }();
    const std::vector<uint8_t> notRemb = [] {
        auto r = remb(1000000);
        // Byte 12 is the first letter of the identifier.
        r[12] = 'X';
        return r;
    }();
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> packets;
        std::vector<std::string> heard;
    } const cases[] = {
        {"Chromium's feedback between a report and a PLI",
         {receiverReport({{11, 0}, {22, 64}}), feedbackPacket(65530, 12, 4), pli(22)},
         {"report 11 lost 0/-2 lsr 305419896", "report 22 lost 64/-2 lsr 305419896",
          "feedback 65530 12 received 9", "pli 22"}},
        {"a REMB and a NACK",
         {remb(1840000), {0x81, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 22, 0, 7, 0, 0}},
         {"remb 1840000", "nack 22 7"}},
        {"a sender report's block", {senderReport(5, 22, 26)}, {"report 22 lost 26/0 lsr 43981"}},
        {"a broken feedback is skipped, the walk goes on", {broken, pli(22)}, {"pli 22"}},
        {"an application feedback other than REMB is skipped", {notRemb, pli(22)}, {"pli 22"}},
        {"a block count beyond the packet reads the blocks that are there",
         {receiverReport({{22, 5}}, 3), pli(22)},
         {"report 22 lost 5/-2 lsr 305419896", "pli 22"}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> compound;
        for (const auto& p : c.packets) {
            ASSERT_FALSE(p.empty()) << c.name;
            compound.insert(compound.end(), p.begin(), p.end());
        }
        Heard h;
        // Broken or unknown packets still give 0; the events show that the walk went on past them.
        EXPECT_EQ(0, walkRtcpCompound(compound.data(), compound.size(), h)) << c.name;
        EXPECT_EQ(c.heard, h.events) << c.name;
    }
}
