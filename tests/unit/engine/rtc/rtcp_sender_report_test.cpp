// What a plain RTP sender says to a media server and hears back: its sender report, read back by
// the compound walk, and the key-frame requests (PLI, FIR) found in what the server sends.
#include <gtest/gtest.h>

#include <vector>

#include "engine/rtc/rtcp_packets.h"

using namespace rtc;

namespace {

struct SenderReportSeen : RtcpVisitor {
    void onSenderReport(uint32_t s, uint32_t middle) override {
        ssrc = s;
        ntpMiddle = middle;
        ++reports;
    }
    void onNack(uint32_t, uint16_t, uint16_t) override {}
    void onPli(uint32_t) override {}
    uint32_t ssrc = 0, ntpMiddle = 0;
    int reports = 0;
};

std::vector<uint8_t> psfb(uint8_t fmt) {
    // V=2, FMT, PT=206, 2 words after the header: sender and media SSRC.
    return {static_cast<uint8_t>(0x80 | fmt), 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
}

std::vector<uint8_t> receiverReportWithoutBlocks() {
    return {0x80, 201, 0, 1, 0, 0, 0, 9};
}

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(SenderReport, IsWrittenWholeAndReadBackByTheWalk) {
    uint8_t out[40];
    ASSERT_EQ(0u, writeSenderReport(out, 27, 1, 0, 0, 0, 0)) << "a buffer too small is refused";
    const uint64_t ntp = 0x1122334455667788ULL;
    ASSERT_EQ(28u, writeSenderReport(out, sizeof out, 0xCAFEBABE, ntp, 90000, 7, 7000));
    SenderReportSeen seen;
    EXPECT_EQ(0, walkRtcpCompound(out, 28, seen));
    EXPECT_EQ(1, seen.reports);
    EXPECT_EQ(0xCAFEBABEu, seen.ssrc);
    EXPECT_EQ(0x33445566u, seen.ntpMiddle);
    EXPECT_EQ(90000u, static_cast<uint32_t>(out[16] << 24 | out[17] << 16 | out[18] << 8 | out[19]));
    EXPECT_EQ(7u, out[23]);
}

TEST(KeyFrameRequest, IsFoundInCompoundsAndNotInOtherFeedback) {
    const std::vector<uint8_t> pli = psfb(1), fir = psfb(4), rpsi = psfb(3);
    const std::vector<uint8_t> truncated(pli.begin(), pli.end() - 1);
    std::vector<uint8_t> notVersion2 = pli;
    notVersion2[0] = 0x41;
    std::vector<uint8_t> nack = pli;
    nack[1] = 205;  // RTPFB with FMT 1 is a generic NACK
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool asks;
    } cases[] = {
        {"PLI", pli, true},
        {"FIR", fir, true},
        {"receiver report, then PLI", joined(receiverReportWithoutBlocks(), pli), true},
        {"receiver report alone", receiverReportWithoutBlocks(), false},
        {"RPSI", rpsi, false},
        {"generic NACK", nack, false},
        {"PLI cut short", truncated, false},
        {"not RTP version 2", notVersion2, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.asks, rtcpAsksKeyFrame(c.bytes.data(), c.bytes.size())) << c.name;
}
