#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/rill_media_frame.h"
#include "engine/rtc/media_packager.h"
#include "engine/rtc/rtc_demux.h"
#include "engine/rtc/rtcp_packets.h"
#include "engine/rtc/rtp_packetizer.h"
#include "engine/rtc/rtp_receiver.h"
#include "engine/rtc/rtp_sender.h"
#include "engine/rtc/transport_cc.h"

using namespace rtc;

namespace {

std::vector<uint8_t> nalOf(size_t length, uint8_t header = 0x65) {
    std::vector<uint8_t> n(length);
    for (size_t i = 0; i < length; ++i) n[i] = static_cast<uint8_t>(i * 7 + 3);
    n[0] = header;
    return n;
}

// Collects the plaintext packets a sender writes.
struct CapturingOutput : RtpSender::Output {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int> transportSequences;  // as the sender reported them, one per packet
    int protectAndSend(uint8_t* packet, int length, RtpSender::PacketKind, int transportSequence) override {
        packets.emplace_back(packet, packet + length);
        transportSequences.push_back(transportSequence);
        return 0;
    }
};

}  // namespace

TEST(H264Packetizer, SplitsAtTheFragmentSize) {
    struct Case {
        size_t nal;
        std::vector<size_t> fragments;  // NAL bytes per packet (single NAL: the whole unit)
    } cases[] = {
        {1, {1}},
        {1300, {1300}},
        {1301, {650, 650}},  // one fragment may not carry both start and end bits
        {1302, {1300, 1}},
        {2601, {1300, 1300}},
        {2602, {1300, 1300, 1}},
    };
    std::vector<H264Piece> pieces(kMaxH264Pieces);
    for (const auto& c : cases) {
        auto nal = nalOf(c.nal);
        size_t n = planH264(nal.data(), nal.size(), pieces.data(), pieces.size());
        ASSERT_EQ(c.fragments.size(), n) << c.nal;
        std::vector<uint8_t> rebuilt;
        for (size_t i = 0; i < n; ++i) {
            const H264Piece& p = pieces[i];
            EXPECT_EQ(c.fragments[i], p.length) << c.nal << " piece " << i;
            EXPECT_EQ(i + 1 == n, p.marker);
            if (n == 1) {
                EXPECT_EQ(0u, p.prefixLength);
            } else {
                ASSERT_EQ(2u, p.prefixLength);
                EXPECT_EQ((0x65 & 0xE0) | 28, p.prefix[0]);
                EXPECT_EQ((i == 0 ? 0x80 : 0) | (i + 1 == n ? 0x40 : 0) | 5, p.prefix[1]);
                EXPECT_LE(kRtpHeaderSize + 2 + p.length, kMaxRtpPacket);
            }
            rebuilt.insert(rebuilt.end(), p.data, p.data + p.length);
        }
        if (n > 1) rebuilt.insert(rebuilt.begin(), nal[0]);
        EXPECT_EQ(nal, rebuilt) << c.nal;
    }
    // A 1 MiB frame: 807 packets, within the 1,000-entry cache.
    auto big = nalOf(1048576);
    EXPECT_EQ(807u, planH264(big.data(), big.size(), pieces.data(), pieces.size()));
    EXPECT_EQ(0u, planH264(big.data(), big.size(), pieces.data(), 806));
    EXPECT_EQ(0u, planH264(big.data(), 0, pieces.data(), pieces.size()));
}

TEST(H264Packetizer, StapAFromTheSequenceHeader) {
    const uint8_t sps[] = {0x67, 0x42, 0xE0, 0x1F, 0xAB};
    const uint8_t pps[] = {0x68, 0xCE, 0x3C};
    std::vector<uint8_t> header = {0x17, 0, 0, 0, 0, 1, 0x42, 0xE0, 0x1F, 0xFF, 0xE1, 0, sizeof sps};
    header.insert(header.end(), sps, sps + sizeof sps);
    header.insert(header.end(), {1, 0, sizeof pps});
    header.insert(header.end(), pps, pps + sizeof pps);
    ASSERT_EQ(sizeof sps + sizeof pps + 16, header.size());
    uint8_t out[64];
    size_t n = writeStapAFromSequenceHeader(header.data(), header.size(), out, sizeof out);
    const std::vector<uint8_t> want = {0x78, 0, 5, 0x67, 0x42, 0xE0, 0x1F, 0xAB, 0, 3, 0x68, 0xCE, 0x3C};
    EXPECT_EQ(want, std::vector<uint8_t>(out, out + n));
    // Lengths that point past the record are refused.
    header[12] = 200;
    EXPECT_EQ(0u, writeStapAFromSequenceHeader(header.data(), header.size(), out, sizeof out));
    EXPECT_EQ(0u, writeStapAFromSequenceHeader(header.data(), 10, out, sizeof out));
}

TEST(RtpSender, PacketsCarryTheConnectionsPayloadTypeAndCacheForNack) {
    CapturingOutput out;
    RtpSender::Config c;
    c.audioSsrc = 11;
    c.videoSsrc = 22;
    c.videoPayloadType = 106;
    c.audioPayloadType = 96;
    RtpSender s(c, &out);
    auto nal = nalOf(2602);
    ASSERT_EQ(0, s.sendH264(nal.data(), nal.size(), 9000));
    ASSERT_EQ(3u, out.packets.size());
    RtpHeader h;
    size_t hl = 0;
    ASSERT_TRUE(readRtpHeader(out.packets[2].data(), out.packets[2].size(), h, &hl));
    EXPECT_EQ(106, h.payloadType);
    EXPECT_EQ(2, h.sequence);
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(9000u, h.timestamp);
    EXPECT_EQ(22u, h.ssrc);
    const uint8_t opus[] = {0xFC, 1, 2};
    ASSERT_EQ(0, s.sendOpus(opus, sizeof opus, 960));
    ASSERT_TRUE(readRtpHeader(out.packets[3].data(), out.packets[3].size(), h, &hl));
    EXPECT_EQ(96, h.payloadType);
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(0, memcmp(out.packets[3].data() + 12, opus, sizeof opus));

    // A NACK resends the cached copy byte for byte.
    EXPECT_EQ(RtpSender::Resend::Sent, s.resend(22, 1, 0));
    EXPECT_EQ(out.packets[1], out.packets.back());
    EXPECT_EQ(RtpSender::Resend::NotCached, s.resend(33, 1, 0));  // neither track's SSRC
    // 1,000 packets later the slot of sequence 1 holds sequence 1001: nothing is resent.
    auto small = nalOf(100);
    for (int i = 0; i < 1000; ++i) s.sendH264(small.data(), small.size(), 0);
    const size_t before = out.packets.size();
    EXPECT_EQ(RtpSender::Resend::NotCached, s.resend(22, 1, 0));
    EXPECT_EQ(before, out.packets.size());
    EXPECT_EQ(RtpSender::Resend::Sent, s.resend(22, 1001, 0));
}

TEST(RtpSender, VideoFromBeforeANewStreamsKeyFrameIsNotResent) {
    CapturingOutput out;
    RtpSender::Config c;
    c.audioSsrc = 11;
    c.videoSsrc = 22;
    RtpSender s(c, &out);
    auto nal = nalOf(2602);                 // three packets a frame
    s.sendH264(nal.data(), nal.size(), 0);  // 0..2: the old rung
    const uint8_t opus[] = {0xFC, 1, 2};
    s.sendOpus(opus, sizeof opus, 960);
    s.forgetVideoBefore(s.nextVideoSequence());
    s.sendH264(nal.data(), nal.size(), 3000);  // 3..5: the new rung's key frame
    const size_t sent = out.packets.size();
    EXPECT_EQ(RtpSender::Resend::Superseded, s.resend(22, 2, 0));
    EXPECT_EQ(RtpSender::Resend::Superseded, s.resend(22, 0, 0));
    EXPECT_EQ(sent, out.packets.size());
    EXPECT_EQ(RtpSender::Resend::Sent, s.resend(22, 3, 0));
    EXPECT_EQ(RtpSender::Resend::Sent, s.resend(11, 0, 0));  // the sound is its own stream

    // Long after, the sequence numbers have wrapped past the old floor: recent packets are resent.
    auto small = nalOf(100);
    for (int i = 0; i < 40000; ++i) s.sendH264(small.data(), small.size(), 0);
    const uint16_t recent = static_cast<uint16_t>(s.nextVideoSequence() - 1);
    EXPECT_EQ(RtpSender::Resend::Sent, s.resend(22, recent, 0));
}

TEST(RtpSender, AFrameOfSeveralUnitsSendsEachWithTheMarkerOnTheLast) {
    // A hardware encoder's key frame less its first start code: SPS, PPS (3-byte start code) and
    // an IDR slice that needs three FU-A fragments.
    const std::vector<uint8_t> sps = {0x67, 0x42, 0xC0, 0x1F}, pps = {0x68, 0xCE, 0x3C, 0x80};
    const std::vector<uint8_t> idr = nalOf(2602);
    std::vector<uint8_t> frame = sps;
    frame.insert(frame.end(), {0, 0, 0, 1});
    frame.insert(frame.end(), pps.begin(), pps.end());
    frame.insert(frame.end(), {0, 0, 1});
    frame.insert(frame.end(), idr.begin(), idr.end());
    CapturingOutput out;
    RtpSender::Config c;
    c.videoSsrc = 22;
    c.videoPayloadType = 96;
    RtpSender s(c, &out);
    ASSERT_EQ(0, s.sendH264(frame.data(), frame.size(), 9000));
    ASSERT_EQ(5u, out.packets.size());
    std::vector<bool> markers;
    for (const auto& p : out.packets) markers.push_back((p[1] & 0x80) != 0);
    EXPECT_EQ((std::vector<bool>{false, false, false, false, true}), markers);
    EXPECT_EQ(sps, std::vector<uint8_t>(out.packets[0].begin() + 12, out.packets[0].end()));
    EXPECT_EQ(pps, std::vector<uint8_t>(out.packets[1].begin() + 12, out.packets[1].end()));
    EXPECT_EQ(0x7C, out.packets[2][12]);      // FU-A indicator of the IDR slice
    EXPECT_EQ(0x80 | 5, out.packets[2][13]);  // start bit, type 5
    EXPECT_EQ(0x40 | 5, out.packets[4][13]);  // end bit
}

TEST(RtpSender, NackOfASharedFrameResendsItsBytesAfterTheCallerLetGo) {
    // Two connections cut the same shared frame; their caches refer to it rather than copy it,
    // and it lives on in them after the send loop has moved on.
    CapturingOutput outA, outB;
    RtpSender::Config c;
    c.videoSsrc = 22;
    c.resendSharePercent = 100;  // the budget is not what this is about
    RtpSender a(c, &outA);
    c.videoSsrc = 23;
    RtpSender b(c, &outB);
    auto bytes = std::make_shared<std::vector<uint8_t>>(nalOf(2602));
    std::shared_ptr<const uint8_t> frame(bytes, bytes->data());
    ASSERT_EQ(0, a.sendH264(frame.get(), bytes->size(), 9000, frame));
    ASSERT_EQ(0, b.sendH264(frame.get(), bytes->size(), 9000, frame));
    const auto sentA = outA.packets, sentB = outB.packets;
    ASSERT_EQ(3u, sentA.size());
    frame.reset();  // the send loop moves on (under ASan a freed frame would be caught here)
    bytes.reset();
    auto small = nalOf(100);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(0, a.sendH264(small.data(), small.size(), 0));
    ASSERT_EQ(RtpSender::Resend::Sent, a.resend(22, 0, 0));
    ASSERT_EQ(RtpSender::Resend::Sent, b.resend(23, 2, 0));
    ASSERT_EQ(RtpSender::Resend::Sent, a.resend(22, 1, 0));
    EXPECT_NE(sentA[0], sentA[1]);
    EXPECT_EQ(sentA[0], outA.packets[outA.packets.size() - 2]);
    EXPECT_EQ(sentA[1], outA.packets.back());
    EXPECT_EQ(sentB[2], outB.packets.back());
}

TEST(RtpSender, OversizedPacketsFailWithBufferTooSmall) {
    CapturingOutput out;
    RtpSender::Config c;
    c.audioSsrc = 1;
    c.videoSsrc = 2;
    RtpSender s(c, &out);
    std::vector<uint8_t> opus(1489, 1);
    EXPECT_EQ(5011, s.sendOpus(opus.data(), opus.size(), 0));  // 12 + 1489 > 1500
    opus.resize(1488);
    EXPECT_EQ(0, s.sendOpus(opus.data(), opus.size(), 0));
}

TEST(MediaPackager, TimestampsAndItems) {
    RillMediaPackager p;
    p.initPackager(2, 48000, 2, 3);
    p.setVideoMode(2);
    EXPECT_EQ(960, p.samplesPerFrame());
    const uint8_t a[] = {1, 2, 3};
    p.packAudio(a, 3, 0);
    EXPECT_EQ(960u, p.audioRtpTimestamp());
    p.packAudio(a, 3, 0);
    EXPECT_EQ(1920u, p.audioRtpTimestamp());

    const uint8_t header[] = {0x17, 0};
    p.packVideoHeaders(header, sizeof header);
    p.setItemKind(9);
    p.setHeaderTime(5000000);
    EXPECT_EQ(9, p.videoKind());
    EXPECT_EQ(0u, p.videoRtpTimestamp());
    const uint8_t frame[] = {0x65, 1};
    p.packVideo(frame, 2, 5000000, 1, 0);
    EXPECT_EQ(1, p.videoKind());
    // The item is the frame unchanged, in storage that outlives the caller's buffer.
    ASSERT_EQ(2, p.videoLength());
    EXPECT_EQ(0, memcmp(frame, p.videoBytes(), 2));
    EXPECT_EQ(p.videoShared().get(), p.videoBytes());
    EXPECT_EQ(0u, p.videoRtpTimestamp());
    p.packVideo(frame, 2, 5100000, 0, 0);
    EXPECT_EQ(9000u, p.videoRtpTimestamp());  // 100 ms at 90 kHz
    p.packVideo(frame, 2, 5050000, 0, 0);     // not later: keeps the time
    EXPECT_EQ(9000u, p.videoRtpTimestamp());
    // The engine's frame record goes in as it comes out of the rings.
    uint8_t payload[] = {0x41, 7};
    RillMediaFrame record;
    record.payload = payload;
    record.length = 2;
    record.pts = 5200000;
    p.packVideo(record, 0);
    EXPECT_EQ(18000u, p.videoRtpTimestamp());
    // A held item keeps its bytes after the caller's buffer changes and the next frame comes.
    std::shared_ptr<const uint8_t> kept = p.videoShared();
    payload[1] = 8;
    p.packVideo(frame, 2, 5300000, 0, 0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(0x41, kept.get()[0]);
    EXPECT_EQ(7, kept.get()[1]);

    RillMediaPackager mono;
    mono.initPackager(2, 48000, 1, 3);
    EXPECT_EQ(320, mono.samplesPerFrame());
    // FLV-style tags in the other modes.
    RillMediaPackager flv;
    flv.initPackager(1, 48000, 2, 3);
    flv.packVideo(frame, 2, 0, 1, 0);
    const std::vector<uint8_t> want = {0x17, 1, 0, 0, 0, 0, 0, 0, 2, 0x65, 1};
    EXPECT_EQ(want, std::vector<uint8_t>(flv.videoBytes(), flv.videoBytes() + flv.videoLength()));
}

namespace {
struct RecordingVisitor : RtcpVisitor {
    std::vector<uint16_t> nacked;
    std::vector<uint32_t> nackSsrc, pli, rr;
    void onNack(uint32_t ssrc, uint16_t pid, uint16_t blp) override {
        nackSsrc.push_back(ssrc);
        expandNack(pid, blp, nacked);
    }
    void onPli(uint32_t ssrc) override { pli.push_back(ssrc); }
    void onReceiverReport(uint32_t ssrc) override { rr.push_back(ssrc); }
};
}  // namespace

TEST(Rtcp, CompoundPacketsAreWalkedPacketByPacket) {
    uint8_t buf[256];
    ReceptionReport report;
    report.ssrc = 7;
    size_t n = writeReceiverReport(buf, sizeof buf, 1, report);
    const std::vector<uint16_t> lost = {65534, 65535, 0, 5, 40};
    n += writeNack(buf + n, sizeof buf - n, 1, 22, lost);
    n += writePli(buf + n, sizeof buf - n, 1, 22);
    n += writeXrReceiverReferenceTime(buf + n, sizeof buf - n, 1, ntpFromUnixMicros(0));
    RecordingVisitor v;
    EXPECT_EQ(0, walkRtcpCompound(buf, n, v));
    EXPECT_EQ(std::vector<uint32_t>{1}, v.rr);
    EXPECT_EQ(lost, v.nacked);
    EXPECT_EQ(std::vector<uint32_t>{22}, v.pli);
    EXPECT_EQ(DatagramKind::Rtcp, classifyDatagram(buf, n));

    // A truncated last packet stops the walk after the good ones.
    RecordingVisitor t;
    walkRtcpCompound(buf, n - 3, t);
    EXPECT_EQ(1u, t.pli.size());
    // Unknown payload-specific feedback is error 5007; FMT 15 (REMB) is ignored.
    uint8_t psfb[12] = {0x84, 206, 0, 2};
    RecordingVisitor u;
    EXPECT_EQ(5007, walkRtcpCompound(psfb, sizeof psfb, u));
    psfb[0] = 0x8F;
    EXPECT_EQ(0, walkRtcpCompound(psfb, sizeof psfb, u));
    // Transport-wide feedback (RTPFB FMT 15) is not taken for a NACK.
    uint8_t twcc[16] = {0x8F, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 22, 0, 1, 0, 0};
    walkRtcpCompound(twcc, sizeof twcc, u);
    EXPECT_TRUE(u.nacked.empty());
}

namespace {

// The receive side's listener: frames are ignored, RTCP is kept.
struct ReportSink : RtpReceiver::Listener {
    std::vector<std::vector<uint8_t>> rtcp;
    void onReceivedFrame(const RtcReceivedFrame&) override {}
    void sendRtcp(uint8_t* packet, size_t length) override { rtcp.emplace_back(packet, packet + length); }
};

std::vector<uint8_t> rtpPacket(uint8_t payloadType, uint16_t sequence, uint32_t ssrc, uint8_t firstByte) {
    std::vector<uint8_t> p(kRtpHeaderSize + 4, 0);
    RtpHeader h;
    h.marker = true;
    h.payloadType = payloadType;
    h.sequence = sequence;
    h.ssrc = ssrc;
    writeRtpHeader(p.data(), h);
    p[kRtpHeaderSize] = firstByte;
    return p;
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

// Every second each stream the connection receives, audio included, gets a receiver report (one
// block: its SSRC, extended highest sequence number, LSR) followed by an XR.
TEST(RtpReceiver, ReportsEverySecondForEachReceivedStream) {
    struct Case {
        const char* name;
        bool video, audio;
        std::vector<uint32_t> reported;  // report block SSRCs, in order
    } cases[] = {
        {"nothing received", false, false, {}},
        {"audio only", false, true, {0xA0}},
        {"video and audio", true, true, {0xB0, 0xA0}},
    };
    for (const Case& c : cases) {
        RtpReceiver::Config config;
        config.localSsrc = 1;
        config.videoPayloadType = 96;
        config.audioPayloadType = 111;
        ReportSink sink;
        RtpReceiver receiver(config, &sink);
        const int64_t t0 = 5000000;
        if (c.video) receiver.onRtp(rtpPacket(96, 10, 0xB0, 0x65).data(), kRtpHeaderSize + 4, t0);
        if (c.audio)
            for (uint16_t seq : {65534, 0, 65535})  // wraps, with one packet reordered
                receiver.onRtp(rtpPacket(111, seq, 0xA0, 0xFC).data(), kRtpHeaderSize + 4, t0);
        receiver.onSenderReport(0xA0, 0x12345678, t0);
        sink.rtcp.clear();  // PLIs of the video stream

        receiver.onTimer(t0 + 1000000, 1700000000000000);
        ASSERT_EQ(c.reported.size(), sink.rtcp.size()) << c.name;
        for (size_t i = 0; i < c.reported.size(); ++i) {
            const std::vector<uint8_t>& p = sink.rtcp[i];
            ASSERT_EQ(32u + 20u, p.size()) << c.name;
            EXPECT_EQ(0x81, p[0]) << c.name;
            EXPECT_EQ(kRtcpRr, p[1]) << c.name;
            EXPECT_EQ(c.reported[i], be32(p, 8)) << c.name;
            EXPECT_EQ(0x80, p[32]) << c.name;
            EXPECT_EQ(kRtcpXr, p[33]) << c.name;
            if (c.reported[i] == 0xA0) {
                EXPECT_EQ(0x10000u, be32(p, 16)) << c.name << ": extended highest sequence after the wrap";
                EXPECT_EQ(0u, be32(p, 12) & 0xFFFFFF) << c.name << ": nothing lost";
                EXPECT_EQ(0x12345678u, be32(p, 24)) << c.name << ": LSR of the audio stream";
            } else {
                EXPECT_EQ(10u, be32(p, 16)) << c.name;
                EXPECT_EQ(0u, be32(p, 24)) << c.name << ": no sender report for video";
            }
        }
        // Half a second later nothing more; a second later the same streams again.
        sink.rtcp.clear();
        receiver.onTimer(t0 + 1500000, 1700000000500000);
        EXPECT_TRUE(sink.rtcp.empty()) << c.name;
        receiver.onTimer(t0 + 2000000, 1700000001000000);
        EXPECT_EQ(c.reported.size(), sink.rtcp.size()) << c.name;
    }
}

// Packets lost in a gap are asked for again by NACK while resends can mend them; a loss larger
// than that, or a jump beyond the cache, asks for a key frame at once, drops the pictures that
// depend on the lost ones, and keeps asking until the key frame comes.
TEST(RtpReceiver, ALossTooLargeForResendsAsksForAKeyFrameInsteadOfNacks) {
    struct Case {
        const char* name;
        uint16_t lost;
        bool nacked;
    } cases[] = {
        {"a few packets", 10, true},
        {"as many as can be awaited", RtpReceiver::kMaxAwaited, true},
        {"more than can be awaited", RtpReceiver::kMaxAwaited + 1, false},
        {"a jump beyond the cache", 3000, false},
    };
    struct FrameSink : ReportSink {
        std::vector<int> frames;  // frame types
        void onReceivedFrame(const RtcReceivedFrame& f) override { frames.push_back(f.frameType); }
    };
    for (const Case& c : cases) {
        RtpReceiver::Config config;
        config.localSsrc = 1;
        config.videoPayloadType = 96;
        FrameSink sink;
        RtpReceiver receiver(config, &sink);
        int64_t now = 5000000;
        const size_t length = kRtpHeaderSize + 4;
        receiver.onRtp(rtpPacket(96, 100, 0xB0, 0x65).data(), length, now);  // a key frame
        ASSERT_EQ(std::vector<int>{1}, sink.frames) << c.name;
        sink.rtcp.clear();
        sink.frames.clear();

        const uint16_t after = static_cast<uint16_t>(101 + c.lost);
        now += 200000;
        receiver.onRtp(rtpPacket(96, after, 0xB0, 0x41).data(), length, now);
        ASSERT_EQ(1u, sink.rtcp.size()) << c.name;
        RecordingVisitor v;
        walkRtcpCompound(sink.rtcp[0].data(), sink.rtcp[0].size(), v);
        if (c.nacked) {
            EXPECT_EQ(c.lost, v.nacked.size()) << c.name;
            EXPECT_TRUE(v.pli.empty()) << c.name;
            for (uint16_t seq = 101; seq != after; ++seq)
                receiver.onRtp(rtpPacket(96, seq, 0xB0, 0x41).data(), length, now);
            EXPECT_EQ(c.lost + 1u, sink.frames.size()) << c.name << ": every resent picture is delivered";
            continue;
        }
        EXPECT_TRUE(v.nacked.empty()) << c.name;
        EXPECT_EQ(std::vector<uint32_t>{0xB0}, v.pli) << c.name;
        // Pictures before the key frame are not delivered; the PLI is repeated while they come.
        sink.rtcp.clear();
        now += RtpReceiver::kPliInterval;
        receiver.onRtp(rtpPacket(96, static_cast<uint16_t>(after + 1), 0xB0, 0x41).data(), length, now);
        EXPECT_TRUE(sink.frames.empty()) << c.name;
        EXPECT_EQ(1u, sink.rtcp.size()) << c.name << ": the PLI again";
        receiver.onRtp(rtpPacket(96, static_cast<uint16_t>(after + 2), 0xB0, 0x65).data(), length, now);
        receiver.onRtp(rtpPacket(96, static_cast<uint16_t>(after + 3), 0xB0, 0x41).data(), length,
                       now + RtpReceiver::kPliInterval);
        EXPECT_EQ((std::vector<int>{1, 0}), sink.frames) << c.name;
        EXPECT_EQ(1u, sink.rtcp.size()) << c.name << ": no PLI once the key frame came";
    }
}

TEST(Demux, FirstByteTable) {
    struct Case {
        std::vector<uint8_t> bytes;
        DatagramKind kind;
    } cases[] = {
        {{0, 1, 0, 0}, DatagramKind::Stun},
        {{1, 1}, DatagramKind::Stun},
        {{2, 1}, DatagramKind::Other},
        {{20, 0}, DatagramKind::Dtls},
        {{63, 0}, DatagramKind::Dtls},
        {{64, 0}, DatagramKind::Other},
        {std::vector<uint8_t>(13, 0x80), DatagramKind::Rtp},
        {{0x80, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DatagramKind::Rtcp},
        {{0x80, 224, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DatagramKind::Rtp},
        {std::vector<uint8_t>(12, 0x80), DatagramKind::Other},  // too short for RTP
        {{192}, DatagramKind::Other},
        {{}, DatagramKind::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(c.kind, classifyDatagram(c.bytes.data(), c.bytes.size()));
}

TEST(RtpSender, VideoPacketsCarryNoMinimumPlayoutDelayWhenNegotiated) {
    CapturingOutput out;
    RtpSender::Config c;
    c.audioSsrc = 11;
    c.videoSsrc = 22;
    c.videoPlayoutDelayId = 5;
    RtpSender s(c, &out);
    auto nal = nalOf(2602);
    ASSERT_EQ(0, s.sendH264(nal.data(), nal.size(), 9000));
    const uint8_t opus[] = {0xFC, 1, 2};
    ASSERT_EQ(0, s.sendOpus(opus, sizeof opus, 960));
    ASSERT_EQ(4u, out.packets.size());
    // Minimum 0, maximum 10 (100 ms).
    const uint8_t extension[] = {0xBE, 0xDE, 0x00, 0x01, 0x52, 0x00, 0x00, 0x0A};
    std::vector<uint8_t> rebuilt;
    for (size_t i = 0; i < 3; ++i) {
        const auto& p = out.packets[i];
        RtpHeader h;
        size_t hl = 0;
        ASSERT_TRUE(readRtpHeader(p.data(), p.size(), h, &hl));
        EXPECT_EQ(20u, hl);
        EXPECT_EQ(0x10, p[0] & 0x10);
        EXPECT_EQ(0, memcmp(p.data() + 12, extension, sizeof extension));
        EXPECT_LE(p.size(), kMaxRtpPacket);
        // FU-A fragments: indicator and header, then the unit's bytes.
        rebuilt.insert(rebuilt.end(), p.begin() + 22, p.end());
    }
    rebuilt.insert(rebuilt.begin(), nal[0]);
    EXPECT_EQ(nal, rebuilt);
    EXPECT_EQ(0, out.packets[3][0] & 0x10) << "audio goes without";
    // A resend is the cached packet byte for byte, extension included.
    EXPECT_EQ(RtpSender::Resend::Sent, s.resend(22, 1, 0));
    EXPECT_EQ(out.packets[1], out.packets.back());
}

TEST(RtpSender, EveryPacketCarriesTheNextTransportWideSequenceNumberWhenNegotiated) {
    struct Case {
        const char* name;
        uint8_t playoutId, transportId;
        size_t videoHeader, audioHeader;  // RTP header with its extension block
    } const cases[] = {
        {"transport-cc only", 0, 3, 20, 20},
        {"with the playout delay", 5, 3, 24, 20},
        {"neither", 0, 0, 12, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingOutput out;
        RtpSender::Config config;
        config.audioSsrc = 11;
        config.videoSsrc = 22;
        config.videoPlayoutDelayId = c.playoutId;
        config.transportSequenceId = c.transportId;
        config.resendSharePercent = 100;
        RtpSender s(config, &out);
        // Video (three fragments), audio, video again, then two resends of one video packet.
        auto nal = nalOf(2602);
        ASSERT_EQ(0, s.sendH264(nal.data(), nal.size(), 9000));
        const uint8_t opus[] = {0xFC, 1, 2};
        ASSERT_EQ(0, s.sendOpus(opus, sizeof opus, 960));
        auto small = nalOf(200, 0x41);
        ASSERT_EQ(0, s.sendH264(small.data(), small.size(), 12000));
        ASSERT_EQ(RtpSender::Resend::Sent, s.resend(22, 1, 0));
        ASSERT_EQ(6u, out.packets.size()) << "one copy of the resend";
        ASSERT_EQ(RtpSender::Resend::Sent, s.resend(22, 1, 100000));
        ASSERT_EQ(out.packets.size(), out.transportSequences.size());

        std::vector<uint8_t> rebuilt;
        for (size_t i = 0; i < out.packets.size(); ++i) {
            const auto& p = out.packets[i];
            RtpHeader h;
            size_t headerLength = 0;
            ASSERT_TRUE(readRtpHeader(p.data(), p.size(), h, &headerLength)) << i;
            EXPECT_EQ(h.ssrc == 22 ? c.videoHeader : c.audioHeader, headerLength) << i;
            EXPECT_LE(p.size(), kMaxRtpPacket);
            uint16_t sequence = 0;
            if (c.transportId == 0) {
                EXPECT_FALSE(readTransportSequence(p.data(), p.size(), 3, sequence)) << i;
                EXPECT_EQ(-1, out.transportSequences[i]);
                continue;
            }
            ASSERT_TRUE(readTransportSequence(p.data(), p.size(), c.transportId, sequence)) << i;
            EXPECT_EQ(i, sequence) << "one counter for audio, video and resends";
            EXPECT_EQ(static_cast<int>(sequence), out.transportSequences[i]) << i;
            if (i < 3) rebuilt.insert(rebuilt.end(), p.begin() + headerLength + 2, p.end());
        }
        if (c.transportId != 0) {
            rebuilt.insert(rebuilt.begin(), nal[0]);
            EXPECT_EQ(nal, rebuilt) << "the payload follows the longer header intact";
        }
        // A resend is the cached packet but for its transport-wide number.
        for (size_t resent : {out.packets.size() - 2, out.packets.size() - 1}) {
            std::vector<uint8_t> original = out.packets[1], copy = out.packets[resent];
            if (c.transportId != 0) {
                writeTransportSequence(original.data(), original.size(), original.size(), c.transportId, 0);
                writeTransportSequence(copy.data(), copy.size(), copy.size(), c.transportId, 0);
            }
            EXPECT_EQ(original, copy) << resent;
        }
    }
}

TEST(RtpSender, AResendGoesOutTwiceWhileTheBudgetKeepsAReserveThenOnceThenNotAtAll) {
    CapturingOutput out;
    RtpSender::Config c;
    c.videoSsrc = 22;
    c.resendSharePercent = 100;  // twelve equal packets sent: a budget of twelve resent ones
    RtpSender s(c, &out);
    auto nal = nalOf(100);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(0, s.sendH264(nal.data(), nal.size(), 0));
    static_assert(RtpSender::kResendReserve == 8, "the cases count on a reserve of 8 packets");
    struct Case {
        uint16_t sequence;
        RtpSender::Resend result;
        size_t copies;
    } const cases[] = {{0, RtpSender::Resend::Sent, 2},   // 12 in the budget: 2 + 8 fit
                       {1, RtpSender::Resend::Sent, 2},   // 10: 2 + 8 fit
                       {2, RtpSender::Resend::Sent, 1},   // 8: one copy
                       {9, RtpSender::Resend::Sent, 1},   // 7
                       {10, RtpSender::Resend::Sent, 1},  // 6 ...
                       {3, RtpSender::Resend::Sent, 1},      {4, RtpSender::Resend::Sent, 1},
                       {5, RtpSender::Resend::Sent, 1},      {6, RtpSender::Resend::Sent, 1},
                       {7, RtpSender::Resend::Sent, 1},  // the last one the budget holds
                       {8, RtpSender::Resend::OverBudget, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sequence);
        const size_t before = out.packets.size();
        EXPECT_EQ(k.result, s.resend(22, k.sequence, 0));
        ASSERT_EQ(before + k.copies, out.packets.size());
        for (size_t i = before; i < out.packets.size(); ++i)
            EXPECT_EQ(out.packets[k.sequence], out.packets[i]);
    }
}

namespace {

// Collects the plaintext packets with the kind the sender gave each.
struct KindCapturingOutput : CapturingOutput {
    std::vector<RtpSender::PacketKind> kinds;
    int protectAndSend(uint8_t* packet, int length, RtpSender::PacketKind kind,
                       int transportSequence) override {
        kinds.push_back(kind);
        return CapturingOutput::protectAndSend(packet, length, kind, transportSequence);
    }
};

}  // namespace

// Padding for the bandwidth probes: whole padding-only packets on the video stream, between
// frames only, numbered in line with the media around them and carrying the same extensions. A
// NACK for one resends padding (once), never media.
TEST(RtpSender, PaddingGoesBetweenFramesInLineWithTheMediaAndIsResentAsPadding) {
    KindCapturingOutput out;
    RtpSender::Config c;
    c.audioSsrc = 11;
    c.videoSsrc = 22;
    c.videoPayloadType = 106;
    c.videoPlayoutDelayId = 5;
    c.transportSequenceId = 3;
    c.resendSharePercent = 100;
    RtpSender s(c, &out);
    const size_t packet = s.paddingPacketSize();
    ASSERT_EQ(12u + 12u + RtpSender::kPaddingSize, packet);  // header, both extensions, padding

    EXPECT_EQ(0u, s.sendPadding(10 * packet, 10)) << "no frame yet: the viewer knows no stream";
    const uint8_t header[] = {0x17, 0,    0,    0,    0,    1, 0x42, 0xE0, 0x1F, 0xFF, 0xE1, 0,
                              4,    0x67, 0x42, 0xE0, 0x1F, 1, 0,    3,    0x68, 0xCE, 0x3C};
    ASSERT_EQ(0, s.sendParameterSets(header, sizeof header, 9000));
    EXPECT_EQ(0u, s.sendPadding(10 * packet, 10)) << "between the parameter sets and their key frame";
    auto key = nalOf(2602);
    ASSERT_EQ(0, s.sendH264(key.data(), key.size(), 9000));  // sequence 1..3, marker on 3
    const uint8_t opus[] = {0xFC, 1};
    ASSERT_EQ(0, s.sendOpus(opus, sizeof opus, 960));  // audio in between changes nothing
    EXPECT_EQ(2 * packet, s.sendPadding(3 * packet - 1, 10)) << "whole packets within the budget";
    EXPECT_EQ(3 * packet, s.sendPadding(10 * packet, 3)) << "no more packets than allowed";
    auto delta = nalOf(300, 0x41);
    ASSERT_EQ(0, s.sendH264(delta.data(), delta.size(), 12000));

    ASSERT_EQ(11u, out.packets.size());
    const size_t paddingAt[] = {5, 6, 7, 8, 9};
    for (size_t i = 0; i < out.packets.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& p = out.packets[i];
        RtpHeader h;
        size_t headerLength = 0;
        ASSERT_TRUE(readRtpHeader(p.data(), p.size(), h, &headerLength));
        uint16_t transport = 0;
        ASSERT_TRUE(readTransportSequence(p.data(), p.size(), 3, transport));
        EXPECT_EQ(i, transport) << "one counter for media and padding";
        const bool padding = std::find(std::begin(paddingAt), std::end(paddingAt), i) != std::end(paddingAt);
        EXPECT_EQ(padding, out.kinds[i] == RtpSender::PacketKind::Padding);
        EXPECT_EQ(padding ? 0x20 : 0, p[0] & 0x20) << "the padding bit";
        if (h.ssrc == 11) continue;
        // The video stream's numbers run on without a gap through the padding.
        EXPECT_EQ(i < 4 ? i : i - 1, h.sequence);
        if (!padding) continue;
        EXPECT_EQ(packet, p.size());
        EXPECT_EQ(24u, headerLength) << "the media's extensions";
        EXPECT_EQ(RtpSender::kPaddingSize, p.back()) << "all but the header is padding";
        EXPECT_TRUE(std::all_of(p.begin() + 24, p.end() - 1, [](uint8_t b) { return b == 0; }));
        EXPECT_FALSE(h.marker);
        EXPECT_EQ(106, h.payloadType);
        EXPECT_EQ(9000u, h.timestamp) << "the frame before it";
    }

    // A NACK for padding resends padding of its sequence number with a new transport-wide number:
    // its header as it was, one byte of padding, one copy even with the budget for two.
    const size_t before = out.packets.size();
    EXPECT_EQ(RtpSender::Resend::Sent, s.resend(22, 6, 0));  // the third padding packet
    ASSERT_EQ(before + 1, out.packets.size());
    EXPECT_EQ(RtpSender::PacketKind::Resend, out.kinds.back());
    std::vector<uint8_t> original = out.packets[7], resent = out.packets.back();
    uint16_t transport = 0;
    ASSERT_TRUE(readTransportSequence(resent.data(), resent.size(), 3, transport));
    EXPECT_EQ(before, transport);
    writeTransportSequence(original.data(), original.size(), original.size(), 3, 0);
    writeTransportSequence(resent.data(), resent.size(), resent.size(), 3, 0);
    ASSERT_EQ(25u, resent.size());
    EXPECT_EQ(1, resent.back());
    EXPECT_TRUE(std::equal(resent.begin(), resent.end() - 1, original.begin()));
    EXPECT_EQ(RtpSender::Resend::TooSoon, s.resend(22, 6, 1000));
    // The media after it is still resent as media.
    EXPECT_EQ(RtpSender::Resend::Sent, s.resend(22, 9, 0));
    ASSERT_GT(out.packets.size(), before + 1);
    original = out.packets[10];
    resent = out.packets.back();
    writeTransportSequence(original.data(), original.size(), original.size(), 3, 0);
    writeTransportSequence(resent.data(), resent.size(), resent.size(), 3, 0);
    EXPECT_EQ(original, resent);
}

// The receiving side takes padding-only packets as packets of no frame: they leave no gap to ask
// for, frames around them come out whole, and a lost one is asked for and closes the gap when it
// comes again. A padding count past the packet's end drops the packet.
TEST(RtpReceiver, PaddingBetweenFramesLeavesNoGap) {
    struct FrameSink : ReportSink {
        std::vector<std::vector<uint8_t>> frames;
        void onReceivedFrame(const RtcReceivedFrame& f) override {
            frames.emplace_back(f.payload, f.payload + f.length);
        }
    };
    CapturingOutput out;
    RtpSender::Config c;
    c.videoSsrc = 22;
    c.videoPayloadType = 96;
    c.transportSequenceId = 3;
    RtpSender s(c, &out);
    auto key = nalOf(2000);
    auto delta = nalOf(500, 0x41);
    ASSERT_EQ(0, s.sendH264(key.data(), key.size(), 0));         // 0, 1
    ASSERT_GT(s.sendPadding(3 * s.paddingPacketSize(), 3), 0u);  // 2, 3, 4
    ASSERT_EQ(0, s.sendH264(delta.data(), delta.size(), 3000));  // 5
    ASSERT_EQ(6u, out.packets.size());

    RtpReceiver::Config config;
    config.localSsrc = 1;
    config.videoPayloadType = 96;
    FrameSink sink;
    RtpReceiver receiver(config, &sink);
    const int64_t now = 5000000;
    for (size_t i = 0; i < out.packets.size(); ++i) {
        if (i == 3) continue;  // lost on the way
        receiver.onRtp(out.packets[i].data(), out.packets[i].size(), now);
    }
    auto annexB = [](const std::vector<uint8_t>& nal) {
        std::vector<uint8_t> f = {0, 0, 0, 1};
        f.insert(f.end(), nal.begin(), nal.end());
        return f;
    };
    ASSERT_EQ(1u, sink.frames.size()) << "the delta frame waits for the lost packet";
    EXPECT_EQ(annexB(key), sink.frames[0]);
    std::vector<uint16_t> nacked;
    for (const auto& rtcp : sink.rtcp) {
        RecordingVisitor v;
        walkRtcpCompound(rtcp.data(), rtcp.size(), v);
        nacked.insert(nacked.end(), v.nacked.begin(), v.nacked.end());
    }
    EXPECT_EQ(std::vector<uint16_t>{3}, nacked) << "only the lost one is asked for";

    // A damaged padding count is dropped without effect; the resend closes the gap.
    std::vector<uint8_t> bad = out.packets[3];
    bad.back() = 255;
    receiver.onRtp(bad.data(), bad.size(), now);
    EXPECT_EQ(1u, sink.frames.size());
    ASSERT_EQ(RtpSender::Resend::Sent, s.resend(22, 3, now));
    receiver.onRtp(out.packets.back().data(), out.packets.back().size(), now);
    ASSERT_EQ(2u, sink.frames.size());
    EXPECT_EQ(annexB(delta), sink.frames[1]);
}
