// Two peer connections in one process: the offering side of this transport against its
// answering side, datagrams passed in memory under a simulated clock, with a seeded drop handler.
#include "engine/rtc/peer_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "engine/rtc/rtc_bytes.h"
#include "engine/rtc/rtc_demux.h"
#include "engine/rtc/stun_message.h"
#include "engine/rtc/transport_cc.h"
#include "engine/rtc/udp_batch.h"
#include "engine/rtc/udp_session.h"

using namespace rtc;

namespace {

sockaddr_in addressOf(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

struct Endpoint : PeerTransport::Listener {
    std::deque<std::vector<uint8_t>>* outbox = nullptr;
    int keyFrameRequests = 0, connectedEvents = 0;
    std::vector<std::string> alerts;
    std::vector<std::pair<int, std::vector<uint8_t>>> videoFrames;  // frame type, bytes
    int audioFrames = 0;
    uint64_t sentBytes = 0;
    // When set, a datagram reaches the other side only when this says its address is the other
    // side's; the rest go to other hosts and are counted.
    std::function<bool(const sockaddr_in&)> reaches;
    int sentElsewhere = 0;
    void sendDatagram(const uint8_t* d, size_t n, const sockaddr_in& to) override {
        if (reaches && !reaches(to)) {
            ++sentElsewhere;
            return;
        }
        outbox->emplace_back(d, d + n);
        sentBytes += n;
    }
    void onKeyFrameRequest() override { ++keyFrameRequests; }
    void onCloseAlert(const char* type, const char* desc) override {
        alerts.push_back(std::string(type) + "/" + desc);
    }
    void onReceivedFrame(const RtcReceivedFrame& f) override {
        if (f.video)
            videoFrames.emplace_back(f.frameType, std::vector<uint8_t>(f.payload, f.payload + f.length));
        else
            ++audioFrames;
    }
    void onConnected() override { ++connectedEvents; }
};

// The answering "station" and the offering "viewer", as the session layer would drive them.
class TwoPeers {
  public:
    explicit TwoPeers(unsigned seed, int dropPercent = 0, bool dropHandshake = false,
                      int64_t estimateStartBps = 1000000, bool dataChannel = true)
        : rng_(seed), dropPercent_(dropPercent), dropHandshake_(dropHandshake) {
        station.outbox = &toViewer_;
        viewer.outbox = &toStation_;
        PeerTransportConfig sc;
        sc.addresses = {"10.213.0.1"};
        sc.localPort = 16000;
        sc.clock = [this] { return now; };
        sc.estimateStartBps = estimateStartBps;
        stationTransport = std::make_unique<PeerTransport>(sc, &station);
        PeerTransportConfig vc;
        vc.answerer = false;
        vc.addresses = {"10.213.0.2"};
        vc.localPort = 16001;
        vc.usingDatachannel = dataChannel;
        viewerTransport = std::make_unique<PeerTransport>(vc, &viewer);
    }

    // The station's datagrams reach the viewer only when sent to the viewer's present address.
    void routeByAddress() {
        station.reaches = [this](const sockaddr_in& to) {
            return to.sin_addr.s_addr == viewerAddress.sin_addr.s_addr &&
                   to.sin_port == viewerAddress.sin_port;
        };
    }

    // Offer (recvonly) → answer (sendonly) → binding request. Returns the answer's error code.
    int negotiate(const std::function<void(std::string&)>& editAnswer = nullptr,
                  const std::function<void(std::string&)>& editOffer = nullptr) {
        EXPECT_EQ(0, stationTransport->init());
        EXPECT_EQ(0, viewerTransport->init());
        std::string offer, answer;
        EXPECT_EQ(0, viewerTransport->buildLocalSdp(0, offer));
        if (editOffer) editOffer(offer);
        int r = stationTransport->applyRemoteSdp(offer.data(), offer.size());
        if (r != 0) return r;
        EXPECT_EQ(1, stationTransport->offerDirection());
        r = stationTransport->buildLocalSdp(1, answer);
        if (r != 0) return r;
        answer = unescapeSdp(answer);
        if (editAnswer) editAnswer(answer);
        r = viewerTransport->applyRemoteSdp(answer.data(), answer.size());
        if (r != 0) return r;
        viewerTransport->startOfferer(addressOf("10.213.0.1", 16000), now);
        return 0;
    }

    // Delivers queued datagrams and runs timers for the given simulated time.
    void run(int64_t micros) {
        const int64_t end = now + micros;
        while (now < end) {
            pump();
            if (!stationTimerAtDeadlines || now >= stationDeadline_)
                stationDeadline_ = stationTransport->onTimeout(now);
            viewerTransport->onTimeout(now);
            pump();
            now += 10000;
        }
    }

    void pump() {
        for (int round = 0; round < 64 && (!toStation_.empty() || !toViewer_.empty()); ++round) {
            deliver(toStation_, *stationTransport, viewerAddress);
            deliver(toViewer_, *viewerTransport, addressOf("10.213.0.1", 16000));
        }
    }

    Endpoint station, viewer;
    std::unique_ptr<PeerTransport> stationTransport, viewerTransport;
    int64_t now = 1000000;
    int dropped = 0;
    bool stunToStationLost = false;  // the viewer's binding requests stop arriving
    bool allToStationLost = false;   // nothing of the viewer arrives any more
    int rtpToViewerLost = 0;         // so many of the next RTP packets to the viewer are lost
    // Decides, for each datagram before the other drops, whether it is lost on its way.
    std::function<bool(const std::vector<uint8_t>&, bool toStation)> lose;
    // Changes each STUN datagram on its way to the station.
    std::function<void(std::vector<uint8_t>&)> tamperStunToStation;
    // The STUN traffic: binding requests that reached the station, its answers to the viewer.
    int stunRequestsToStation = 0, stun401ToViewer = 0, stunSuccessToViewer = 0;
    sockaddr_in viewerAddress = addressOf("10.213.0.2", 16001);  // where the viewer's datagrams come from
    int lastVideoSequence = -1;  // of the station's video packets that reached the viewer
    // The station's timer runs only at the deadlines it asks for, as the receive loop runs it
    // (otherwise every 10 ms).
    bool stationTimerAtDeadlines = false;

  private:
    void countStun(std::vector<uint8_t>& d, bool toStation) {
        if (toStation && tamperStunToStation) tamperStunToStation(d);
        StunMessage m;
        if (decodeStun(d.data(), d.size(), m) != 0) return;
        if (toStation && m.type == kStunBindingRequest) ++stunRequestsToStation;
        if (!toStation && m.type == kStunBindingError && m.errorCode == 401) ++stun401ToViewer;
        if (!toStation && m.type == kStunBindingSuccess) ++stunSuccessToViewer;
    }

    void deliver(std::deque<std::vector<uint8_t>>& q, PeerTransport& to, const sockaddr_in& from) {
        std::deque<std::vector<uint8_t>> batch;
        batch.swap(q);
        for (auto& d : batch) {
            const DatagramKind kind = classifyDatagram(d.data(), d.size());
            if (&to == stationTransport.get() &&
                (allToStationLost || (kind == DatagramKind::Stun && stunToStationLost)))
                continue;
            if (lose && lose(d, &to == stationTransport.get())) continue;
            if (kind == DatagramKind::Stun) countStun(d, &to == stationTransport.get());
            if (&to == viewerTransport.get() && kind == DatagramKind::Rtp && rtpToViewerLost > 0) {
                --rtpToViewerLost;
                continue;
            }
            if (&to == viewerTransport.get() && kind == DatagramKind::Rtp && d.size() >= 12) {
                const uint32_t ssrc = static_cast<uint32_t>(d[8]) << 24 | d[9] << 16 | d[10] << 8 | d[11];
                if (ssrc == stationTransport->localVideoSsrc()) lastVideoSequence = d[2] << 8 | d[3];
            }
            const bool droppable =
                kind == DatagramKind::Rtp || (dropHandshake_ && kind == DatagramKind::Dtls);
            if (droppable && static_cast<int>(rng_() % 100) < dropPercent_) {
                ++dropped;
                continue;
            }
            to.onUdpPacket(d.data(), d.size(), from, now);
        }
    }

    int64_t stationDeadline_ = 0;
    std::mt19937 rng_;
    int dropPercent_;
    bool dropHandshake_;
    std::deque<std::vector<uint8_t>> toStation_, toViewer_;
};

// Whether a DTLS datagram carries a Finished: the one handshake record of epoch 1.
bool carriesFinished(const std::vector<uint8_t>& d) {
    for (size_t at = 0; at + 13 <= d.size(); at += 13 + ((d[at + 11] << 8) | d[at + 12]))
        if (d[at] == 22 && ((d[at + 3] << 8) | d[at + 4]) == 1) return true;
    return false;
}

std::vector<uint8_t> sequenceHeader() {
    const uint8_t sps[] = {0x67, 0x42, 0xE0, 0x1F, 0xDA, 0x02, 0x80};
    const uint8_t pps[] = {0x68, 0xCE, 0x3C, 0x80};
    std::vector<uint8_t> h = {0x17, 0, 0, 0, 0, 1, 0x42, 0xE0, 0x1F, 0xFF, 0xE1, 0, sizeof sps};
    h.insert(h.end(), sps, sps + sizeof sps);
    h.insert(h.end(), {1, 0, sizeof pps});
    h.insert(h.end(), pps, pps + sizeof pps);
    return h;
}

std::vector<uint8_t> frameBytes(size_t length, uint8_t header, unsigned seed) {
    std::vector<uint8_t> f(length);
    std::mt19937 r(seed);
    for (auto& b : f) b = static_cast<uint8_t>(r());
    f[0] = header;
    return f;
}

// Sends key frame (with its STAP-A) then P frames, 40 ms apart, and returns the frames sent.
std::vector<std::vector<uint8_t>> sendFrames(TwoPeers& p, int count, int64_t stepMicros = 40000) {
    RillMediaPackager pk;
    pk.initPackager(2, 48000, 2, 3);
    pk.setVideoMode(2);
    auto header = sequenceHeader();
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < count; ++i) {
        const bool key = i == 0;
        auto f = frameBytes(key ? 5000 : 300 + 37 * static_cast<size_t>(i), key ? 0x65 : 0x41,
                            static_cast<unsigned>(i));
        const int64_t pts = 1000000 + i * 40000;
        if (key) {
            pk.packVideoHeaders(header.data(), static_cast<int>(header.size()));
            pk.setItemKind(9);
            pk.setHeaderTime(pts);
            EXPECT_EQ(0, p.stationTransport->publishVideo(pk));
        }
        pk.packVideo(f.data(), static_cast<int>(f.size()), pts, key ? 1 : 0, 0);
        EXPECT_EQ(0, p.stationTransport->publishVideo(pk));
        const uint8_t opus[] = {0xFC, static_cast<uint8_t>(i)};
        pk.packAudio(opus, sizeof opus, pts);
        EXPECT_EQ(0, p.stationTransport->publishAudio(pk));
        sent.push_back(f);
        p.run(stepMicros);
    }
    return sent;
}

// A generic NACK (RFC 4585) with the given items (packet id, bitmask of the 16 following).
std::vector<uint8_t> nackPacket(uint32_t mediaSsrc, const std::vector<std::pair<uint16_t, uint16_t>>& items) {
    const size_t words = 2 + items.size();  // the length field counts 32-bit words less one
    std::vector<uint8_t> p = {0x81, 205, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words), 0, 0,
                              0,    1};
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(mediaSsrc >> shift));
    for (const auto& item : items)
        p.insert(p.end(), {static_cast<uint8_t>(item.first >> 8), static_cast<uint8_t>(item.first),
                           static_cast<uint8_t>(item.second >> 8), static_cast<uint8_t>(item.second)});
    return p;
}

std::vector<uint8_t> annexB(const std::vector<std::vector<uint8_t>>& nals) {
    std::vector<uint8_t> out;
    for (const auto& n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

}  // namespace

TEST(PeerTransport, HandshakeKeysAndFramesRoundTrip) {
    TwoPeers p(1);
    ASSERT_EQ(0, p.negotiate());
    EXPECT_FALSE(p.stationTransport->isAlive(p.now));  // no binding request yet
    p.run(300000);
    ASSERT_TRUE(p.stationTransport->isConnected());
    ASSERT_TRUE(p.viewerTransport->isConnected());
    EXPECT_EQ(5, p.stationTransport->dtlsState());
    EXPECT_EQ(1, p.station.connectedEvents);
    EXPECT_TRUE(p.stationTransport->isAlive(p.now));
    EXPECT_TRUE(p.stationTransport->dataChannelOpen());
    EXPECT_TRUE(p.viewerTransport->dataChannelOpen());

    auto sent = sendFrames(p, 10);
    p.run(200000);
    auto header = sequenceHeader();
    ASSERT_EQ(10u, p.viewer.videoFrames.size());
    // The key frame arrives with the parameter sets of its STAP-A in front.
    std::vector<uint8_t> sps(header.begin() + 13, header.begin() + 13 + header[12]);
    std::vector<uint8_t> pps(header.begin() + 16 + header[12], header.end());
    EXPECT_EQ(1, p.viewer.videoFrames[0].first);
    EXPECT_EQ(annexB({sps, pps, sent[0]}), p.viewer.videoFrames[0].second);
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(annexB({sent[i]}), p.viewer.videoFrames[i].second) << i;
    EXPECT_EQ(10, p.viewer.audioFrames);

    // The station's key-frame request reaches the viewer as a PLI... and the viewer's reaches us.
    const int before = p.station.keyFrameRequests;
    EXPECT_EQ(0, p.viewerTransport->sendRequest(0));
    p.run(20000);
    EXPECT_EQ(before + 1, p.station.keyFrameRequests);

    // Close notify reaches the other side as "warning"/"CN".
    p.viewerTransport->close();
    p.run(20000);
    ASSERT_FALSE(p.station.alerts.empty());
    EXPECT_EQ("warning/CN", p.station.alerts.back());
    EXPECT_TRUE(p.stationTransport->closedByPeer());
}

TEST(PeerTransport, DroppedPacketsComeBackThroughNack) {
    for (unsigned seed : {7u, 8u, 9u}) {
        TwoPeers p(seed, 10, true);  // 10 % of RTP and of DTLS handshake datagrams are lost
        ASSERT_EQ(0, p.negotiate());
        p.run(8000000);  // enough for DTLS retransmissions
        ASSERT_TRUE(p.stationTransport->isConnected()) << seed;
        auto sent = sendFrames(p, 30);
        p.run(1000000);
        EXPECT_GT(p.dropped, 0);
        // Every frame after the first key frame arrives complete (lost packets were resent).
        ASSERT_FALSE(p.viewer.videoFrames.empty()) << seed;
        EXPECT_EQ(30u, p.viewer.videoFrames.size()) << seed;
        for (size_t i = 1; i < p.viewer.videoFrames.size() && i < sent.size(); ++i)
            EXPECT_EQ(annexB({sent[i]}), p.viewer.videoFrames[i].second) << seed << " frame " << i;
    }
}

TEST(PeerTransport, LostFinishedComesBackThroughTheStationsHandshakeTimer) {
    // The viewer's flight with its Finished is lost once, and the viewer's own timer stays silent,
    // as with a peer that waits for a retransmission: only the station's timer can recover.
    TwoPeers p(10);
    int finishedFlightsLost = 0;
    p.lose = [&](const std::vector<uint8_t>& d, bool toStation) {
        if (!toStation || finishedFlightsLost > 0 ||
            classifyDatagram(d.data(), d.size()) != DatagramKind::Dtls || !carriesFinished(d))
            return false;
        ++finishedFlightsLost;
        return true;
    };
    ASSERT_EQ(0, p.negotiate());
    p.pump();
    ASSERT_EQ(1, finishedFlightsLost);
    EXPECT_FALSE(p.stationTransport->isConnected());
    // The DTLS timer runs on the wall clock; its first expiry is after one second.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(p.stationTransport->isConnected() && p.viewerTransport->isConnected()) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        p.now += 20000;
        p.stationTransport->onTimeout(p.now);
        p.pump();
    }
    ASSERT_TRUE(p.stationTransport->isConnected());
    ASSERT_TRUE(p.viewerTransport->isConnected());
    EXPECT_EQ(1, p.station.connectedEvents);
    // Both sides derived the same keys: frames pass.
    auto sent = sendFrames(p, 3);
    p.run(100000);
    ASSERT_EQ(3u, p.viewer.videoFrames.size());
    EXPECT_EQ(annexB({sent[2]}), p.viewer.videoFrames[2].second);
}

TEST(PeerTransport, ANackForAPacketNineHundredBackIsStillAnswered) {
    // The viewer's NACKs are held back while 900 more packets go out: the resend of the lost one
    // must still pass the sending side's SRTP replay window.
    TwoPeers p(4);
    ASSERT_EQ(0, p.negotiate());
    p.run(300000);
    ASSERT_TRUE(p.stationTransport->isConnected());
    sendFrames(p, 1);
    RillMediaPackager pk;
    pk.initPackager(2, 48000, 2, 3);
    pk.setVideoMode(2);
    int64_t pts = 2000000;
    auto publishSmallFrame = [&] {
        auto f = frameBytes(300, 0x41, static_cast<unsigned>(pts));
        pk.packVideo(f.data(), static_cast<int>(f.size()), pts += 1000, 0, 0);
        ASSERT_EQ(0, p.stationTransport->publishVideo(pk));
        p.pump();
    };
    const size_t before = p.viewer.videoFrames.size();
    p.rtpToViewerLost = 1;
    publishSmallFrame();
    p.allToStationLost = true;
    for (int i = 0; i < 900; ++i) publishSmallFrame();
    p.allToStationLost = false;
    EXPECT_EQ(0u, p.stationTransport->retransmittedPackets());
    p.run(300000);  // the viewer asks again every 100 ms
    EXPECT_GE(p.stationTransport->retransmittedPackets(), 1u);
    EXPECT_EQ(before + 901, p.viewer.videoFrames.size());
}

// A viewer's NACKs resend each cached packet once per short interval, however often a request
// names it, and all resends of a session stay within a share of what the session itself sends.
TEST(PeerTransport, NackResendsAreDeduplicatedAndHeldToABudget) {
    TwoPeers p(12);
    ASSERT_EQ(0, p.negotiate());
    p.run(300000);
    ASSERT_TRUE(p.stationTransport->isConnected());
    sendFrames(p, 120);  // about 300 packets, all still cached
    p.run(100000);
    ASSERT_GE(p.lastVideoSequence, 0);
    const uint32_t video = p.stationTransport->localVideoSsrc();
    const auto last = static_cast<uint16_t>(p.lastVideoSequence);
    const auto first = static_cast<uint16_t>(last - 16);

    // 300 items in one packet, each naming the same 17 packets: each is resent once.
    const auto same = nackPacket(video, std::vector<std::pair<uint16_t, uint16_t>>(300, {first, 0xFFFF}));
    ASSERT_EQ(0, p.viewerTransport->sendFeedback(same.data(), same.size()));
    p.pump();
    EXPECT_EQ(17u, p.stationTransport->retransmittedPackets());
    // The same request again at once: those packets have just gone out.
    ASSERT_EQ(0, p.viewerTransport->sendFeedback(same.data(), same.size()));
    p.pump();
    EXPECT_EQ(17u, p.stationTransport->retransmittedPackets());
    // Once the interval has passed, a lost resend can be asked for again.
    p.run(200000);
    ASSERT_EQ(0, p.viewerTransport->sendFeedback(same.data(), same.size()));
    p.pump();
    EXPECT_EQ(34u, p.stationTransport->retransmittedPackets());

    // A flood: every 10 ms for 3 s, one request naming the 1,020 newest sequence numbers.
    std::vector<std::pair<uint16_t, uint16_t>> all;
    for (int i = 0; i < 60; ++i) all.push_back({static_cast<uint16_t>(last - 1019 + 17 * i), 0xFFFF});
    const auto flood = nackPacket(video, all);
    const uint64_t sentBytes = p.station.sentBytes;
    const uint64_t resentBefore = p.stationTransport->retransmittedBytes();
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(0, p.viewerTransport->sendFeedback(flood.data(), flood.size()));
        p.run(10000);
    }
    const uint64_t resent = p.stationTransport->retransmittedBytes() - resentBefore;
    EXPECT_GT(resent, 0u);
    // Far below what the session sent before the flood (all of its media and handshake).
    EXPECT_LT(resent, sentBytes);
}

TEST(PeerTransport, ReceiverAsksForAKeyFrameUntilOneArrives) {
    TwoPeers p(3);
    ASSERT_EQ(0, p.negotiate());
    p.run(300000);
    ASSERT_TRUE(p.viewerTransport->isConnected());
    RillMediaPackager pk;
    pk.initPackager(2, 48000, 2, 3);
    auto f = frameBytes(400, 0x41, 1);  // a P frame: undecodable on its own
    pk.packVideo(f.data(), static_cast<int>(f.size()), 0, 0, 0);
    ASSERT_EQ(0, p.stationTransport->publishVideo(pk));
    p.run(20000);
    EXPECT_EQ(1, p.station.keyFrameRequests);  // the viewer's PLI
    EXPECT_TRUE(p.viewer.videoFrames.empty());
}

namespace {

// The viewer's side of transport-cc: the transport-wide number of every RTP packet that reaches
// it, arriving through a bottleneck (a queue that drains at rateBps), reported back every 50 ms
// once arrived.
class FeedbackingViewer {
  public:
    FeedbackingViewer(TwoPeers& p, int64_t rateBps, uint8_t extensionId = 3)
        : p_(p), rateBps_(rateBps), extensionId_(extensionId) {
        p.lose = [this](const std::vector<uint8_t>& d, bool toStation) {
            if (!toStation && classifyDatagram(d.data(), d.size()) == DatagramKind::Rtp) onRtp(d);
            return false;
        };
    }
    // Publishes audio every 20 ms and a frame of frameBytes every videoEvery × 20 ms for the
    // given time, with feedback.
    void stream(int64_t micros, size_t frameBytes, int videoEvery = 1) {
        RillMediaPackager pk;
        pk.initPackager(2, 48000, 2, 3);
        const int64_t end = p_.now + micros;
        while (p_.now < end) {
            if (ticks_ % videoEvery == 0) {
                auto f = frameBytes_(frameBytes, frames_ == 0 ? 0x65 : 0x41);
                pk.packVideo(f.data(), static_cast<int>(f.size()), ticks_ * 20000, frames_ == 0 ? 1 : 0, 0);
                EXPECT_EQ(0, p_.stationTransport->publishVideo(pk));
                ++frames_;
            }
            const uint8_t opus[] = {0xFC, static_cast<uint8_t>(ticks_)};
            pk.packAudio(opus, sizeof opus, ticks_ * 20000);
            EXPECT_EQ(0, p_.stationTransport->publishAudio(pk));
            ++ticks_;
            p_.run(20000);
            if (ticks_ % 3 == 0) sendFeedback();
        }
    }
    std::vector<int> numbers;           // every transport-wide number seen, in arrival order; -1 for none
    std::vector<int64_t> paddingTimes;  // when each padding-only packet was sent
    int framesSent() const { return frames_; }

  private:
    static std::vector<uint8_t> frameBytes_(size_t n, uint8_t header) { return frameBytes(n, header, 1); }

    void onRtp(const std::vector<uint8_t>& d) {
        uint16_t sequence = 0;
        // The packet is protected: its padding count is encrypted, and only the header is read.
        std::vector<uint8_t> header(d);
        if (header[0] & 0x20) paddingTimes.push_back(p_.now);  // only padding has the bit
        header[0] &= ~0x20;
        if (!readTransportSequence(header.data(), header.size(), extensionId_, sequence)) {
            numbers.push_back(-1);
            return;
        }
        numbers.push_back(sequence);
        const int64_t start = std::max(p_.now, queueFreeUs_);
        queueFreeUs_ = start + static_cast<int64_t>(d.size() + 28) * 8 * 1000000 / rateBps_;
        arrivals_.emplace_back(sequence, queueFreeUs_);
    }

    void sendFeedback() {
        // What has arrived by now, from the lowest number on; numbers in between that never came
        // are reported lost.
        std::sort(arrivals_.begin(), arrivals_.end());
        size_t ready = 0;
        while (ready < arrivals_.size() && arrivals_[ready].second <= p_.now) ++ready;
        if (ready == 0) return;
        TransportFeedback f;
        f.mediaSsrc = p_.stationTransport->localVideoSsrc();
        f.baseSequence = arrivals_.front().first;
        f.referenceTime = static_cast<int32_t>(arrivals_.front().second / kFeedbackReferenceUnitUs);
        f.feedbackCount = static_cast<uint8_t>(count_++);
        for (size_t i = 0; i < ready; ++i) {
            while (static_cast<uint16_t>(f.baseSequence + f.packets.size()) != arrivals_[i].first) {
                TransportFeedback::Packet lost;
                lost.sequence = static_cast<uint16_t>(f.baseSequence + f.packets.size());
                f.packets.push_back(lost);
            }
            TransportFeedback::Packet got;
            got.sequence = arrivals_[i].first;
            got.received = true;
            got.receiveTimeUs = arrivals_[i].second;
            f.packets.push_back(got);
        }
        arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<long>(ready));
        uint8_t buf[1500];
        const size_t n = writeTransportFeedback(buf, sizeof buf, f);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(0, p_.viewerTransport->sendFeedback(buf, n));
    }

    TwoPeers& p_;
    int64_t rateBps_;
    uint8_t extensionId_;
    int64_t queueFreeUs_ = 0;
    int ticks_ = 0, frames_ = 0, count_ = 0;
    std::vector<std::pair<uint16_t, int64_t>> arrivals_;
};

}  // namespace

TEST(PeerTransport, TheEstimateFollowsTheViewersLinkFromItsTransportFeedback) {
    struct Case {
        const char* name;
        int64_t linkBps;
        size_t frameBytes;  // every 20 ms
        int64_t atLeastBps, atMostBps;
    } const cases[] = {
        // 1.6 Mbit/s into 600 kbit/s: the queue grows, the estimate comes down to the link.
        {"a narrow link", 600000, 4000, 300000, 700000},
        // 1.6 Mbit/s over 50 Mbit/s: the estimate climbs from its start of 1 Mbit/s.
        {"a wide link", 50000000, 4000, 1300000, 3000000},
    };
    for (const auto& c : cases) {
        TwoPeers p(21);
        ASSERT_EQ(0, p.negotiate());
        p.run(300000);
        ASSERT_TRUE(p.stationTransport->isConnected()) << c.name;
        ASSERT_TRUE(p.stationTransport->transportCc()) << c.name;
        EXPECT_EQ(1000000, p.stationTransport->estimatedBitrateBps()) << c.name << ": the start";
        FeedbackingViewer viewer(p, c.linkBps);
        viewer.stream(8000000, c.frameBytes);
        EXPECT_GT(p.stationTransport->transportFeedbackPackets(), 100u) << c.name;
        const int64_t estimate = p.stationTransport->estimatedBitrateBps();
        EXPECT_GE(estimate, c.atLeastBps) << c.name;
        EXPECT_LE(estimate, c.atMostBps) << c.name;
        // Audio and video packets share one counter: the numbers seen are 0, 1, 2, ... without gaps.
        ASSERT_FALSE(viewer.numbers.empty());
        for (size_t i = 0; i < viewer.numbers.size(); ++i)
            ASSERT_EQ(static_cast<int>(i), viewer.numbers[i]) << c.name << " packet " << i;
    }
}

// A viewer on a small stream, its estimate at 500 kbit/s as after a dip: the delay-based rate
// rises no further than half again above the media it acknowledges, so the station probes with
// padding. On a wide link the probes carry the estimate far above the media; on a narrow one they
// find its top and go no further. Padding costs the viewer nothing: it is numbered in line with
// the media, every frame arrives, nothing is asked for again.
TEST(PeerTransport, ProbesRaiseTheEstimateOfASmallStreamUpToTheLink) {
    struct Case {
        const char* name;
        int64_t linkBps;
        size_t frameBytes;
        int videoEvery;                 // × 20 ms
        int64_t atLeastBps, atMostBps;  // after 15 s; at any time
    } const cases[] = {
        // 750 bytes every 20 ms and the audio: about 330 kbit/s with the headers.
        {"a wide link", 50000000, 750, 1, 3500000, 30000000},
        {"a link of 1.2 Mbit/s", 1200000, 750, 1, 750000, 1200000},
        // A still desktop: a frame every 300 ms, and no data channel, whose timer would run every
        // 50 ms. The padding comes from the transport's own timer.
        {"a still picture", 50000000, 3000, 15, 3500000, 30000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoPeers p(31, 0, false, 500000, c.videoEvery == 1);
        p.stationTimerAtDeadlines = true;
        ASSERT_EQ(0, p.negotiate());
        p.run(300000);
        ASSERT_TRUE(p.stationTransport->isConnected());
        FeedbackingViewer viewer(p, c.linkBps);
        const int64_t start = p.now;
        int64_t highest = 0, pastTwoMegabitsUs = -1;
        while (p.now - start < 15000000) {
            viewer.stream(100000, c.frameBytes, c.videoEvery);
            const int64_t estimate = p.stationTransport->estimatedBitrateBps();
            highest = std::max(highest, estimate);
            if (estimate > 2000000 && pastTwoMegabitsUs < 0) pastTwoMegabitsUs = p.now - start;
        }
        const int64_t estimate = p.stationTransport->estimatedBitrateBps();
        EXPECT_GE(estimate, c.atLeastBps);
        EXPECT_LE(highest, c.atMostBps);
        if (c.linkBps > 2000000) {
            EXPECT_GE(pastTwoMegabitsUs, 0);
            EXPECT_LT(pastTwoMegabitsUs, 8000000);
        }
        // Padding is a small share of what the estimate would allow: a 200 ms probe every 5 s
        // at most. Each probe's padding is spread over its time, not sent at once.
        const uint64_t padding = p.stationTransport->paddingBytes();
        EXPECT_GT(padding, 0u);
        EXPECT_LT(padding * 8, static_cast<uint64_t>(highest) * 15 / 10);
        struct Probe {
            int64_t first = 0, last = 0;
            std::map<int64_t, int> packetsAt;  // per 10 ms step
            int packets = 0;
        };
        std::vector<Probe> probes;
        for (int64_t t : viewer.paddingTimes) {
            if (probes.empty() || t - probes.back().last > 1000000) probes.push_back(Probe{t, t, {}, 0});
            probes.back().last = t;
            ++probes.back().packetsAt[t];
            ++probes.back().packets;
        }
        EXPECT_GE(probes.size(), 2u);
        for (const auto& probe : probes) {
            SCOPED_TRACE(probe.first - start);
            EXPECT_GE(probe.last - probe.first, 150000);
            EXPECT_LE(probe.last - probe.first, 210000);
            int most = 0;
            for (const auto& step : probe.packetsAt) most = std::max(most, step.second);
            EXPECT_LE(most, probe.packets / 4) << "of " << probe.packets << " packets at once";
        }
        EXPECT_EQ(static_cast<size_t>(viewer.framesSent()), p.viewer.videoFrames.size());
        EXPECT_EQ(0u, p.stationTransport->retransmittedPackets());
        ASSERT_FALSE(viewer.numbers.empty());
        for (size_t i = 0; i < viewer.numbers.size(); ++i)
            ASSERT_EQ(static_cast<int>(i), viewer.numbers[i]) << "packet " << i;
    }
}

TEST(PeerTransport, TheAnswerAndThePacketsUseTheOffersTransportCcId) {
    TwoPeers p(23);
    std::string answer;
    ASSERT_EQ(0, p.negotiate([&](std::string& a) { answer = a; },
                             [](std::string& offer) {
                                 const std::string from = "a=extmap:3 http://www.ietf.org/id/draft-holmer";
                                 for (size_t at = offer.find(from); at != std::string::npos;
                                      at = offer.find(from))
                                     offer.replace(at, 10, "a=extmap:9");
                             }));
    EXPECT_NE(std::string::npos, answer.find("a=extmap:9 http://www.ietf.org/id/draft-holmer")) << answer;
    EXPECT_EQ(std::string::npos, answer.find("a=extmap:3 ")) << answer;
    p.run(300000);
    ASSERT_TRUE(p.stationTransport->isConnected());
    FeedbackingViewer viewer(p, 50000000, 9);
    viewer.stream(200000, 2000);
    ASSERT_FALSE(viewer.numbers.empty());
    for (size_t i = 0; i < viewer.numbers.size(); ++i) EXPECT_EQ(static_cast<int>(i), viewer.numbers[i]) << i;
    EXPECT_GT(p.stationTransport->transportFeedbackPackets(), 0u);
}

TEST(PeerTransport, WithoutTransportCcReportsAndRembSetTheEstimate) {
    // An offer like aiortc's: no transport-cc; its receiver reports and a REMB are all there is.
    auto withoutTransportCc = [](std::string& offer) {
        std::string kept;
        size_t at = 0;
        while (at < offer.size()) {
            size_t end = offer.find('\n', at);
            end = end == std::string::npos ? offer.size() : end + 1;
            const std::string line = offer.substr(at, end - at);
            if (line.find("transport-cc") == std::string::npos &&
                line.find("transport-wide-cc") == std::string::npos)
                kept += line;
            at = end;
        }
        offer = kept;
    };
    auto report = [](uint32_t ssrc, uint8_t fraction) {
        std::vector<uint8_t> rr(32);
        ReceptionReport r;
        r.ssrc = ssrc;
        r.fractionLost = fraction;
        rr.resize(writeReceiverReport(rr.data(), rr.size(), 77, r));
        return rr;
    };
    struct Case {
        const char* name;
        uint8_t fraction;  // of the reports every 500 ms for 3 s
        int64_t remb;      // 0: none
        int64_t atLeastBps, atMostBps;
    } const cases[] = {
        {"30 % loss", 77, 0, 100000, 600000},
        {"1 % loss lets it rise", 3, 0, 1050000, 1500000},
        {"a REMB caps it", 0, 400000, 390000, 400000},
        {"a report on a stream of somebody else's counts for nothing", 0, 0, 1000000, 1500000},
    };
    for (const auto& c : cases) {
        TwoPeers p(22);
        ASSERT_EQ(0, p.negotiate(nullptr, withoutTransportCc));
        p.run(300000);
        ASSERT_TRUE(p.stationTransport->isConnected()) << c.name;
        EXPECT_FALSE(p.stationTransport->transportCc()) << c.name;
        FeedbackingViewer viewer(p, 50000000);
        for (int i = 0; i < 6; ++i) {
            viewer.stream(500000, 1000);
            const bool stranger = c.fraction == 0 && c.remb == 0;
            auto rr =
                report(stranger ? 12345 : p.stationTransport->localVideoSsrc(), stranger ? 200 : c.fraction);
            EXPECT_EQ(0, p.viewerTransport->sendFeedback(rr.data(), rr.size()));
            if (c.remb) {
                uint8_t remb[64];
                const size_t n = writeRemb(remb, sizeof remb, 77, static_cast<uint64_t>(c.remb),
                                           {p.stationTransport->localVideoSsrc()});
                EXPECT_EQ(0, p.viewerTransport->sendFeedback(remb, n));
            }
        }
        p.run(20000);
        for (int n : viewer.numbers) ASSERT_EQ(-1, n) << c.name << ": no transport-wide numbers";
        const int64_t estimate = p.stationTransport->estimatedBitrateBps();
        EXPECT_GE(estimate, c.atLeastBps) << c.name;
        EXPECT_LE(estimate, c.atMostBps) << c.name;
        EXPECT_EQ(c.remb ? 6u : 0u, p.stationTransport->rembPackets()) << c.name;
        EXPECT_EQ(0u, p.stationTransport->paddingBytes()) << c.name << ": no probes without transport-cc";
    }
}

TEST(PeerTransport, WrongFingerprintYieldsNoKeys) {
    TwoPeers p(4);
    ASSERT_EQ(0, p.negotiate([](std::string& answer) {
        size_t at = answer.find("a=fingerprint:sha-256 ");
        ASSERT_NE(std::string::npos, at);
        char& c = answer[at + 22];
        c = c == 'A' ? 'B' : 'A';
    }));
    p.run(2000000);
    EXPECT_FALSE(p.viewerTransport->isConnected());
    EXPECT_FALSE(p.stationTransport->isConnected());
    // Nothing is sent before SRTP is ready.
    RillMediaPackager pk;
    auto f = frameBytes(100, 0x65, 1);
    pk.packVideo(f.data(), 100, 0, 1, 0);
    EXPECT_EQ(0, p.stationTransport->publishVideo(pk));
    p.run(20000);
    EXPECT_TRUE(p.viewer.videoFrames.empty());
}

// Only the address that passed the STUN check speaks DTLS and SRTP for the viewer: a host that
// guesses the port cannot end a pending session with a plaintext alert, and a copy of the
// viewer's SRTCP sent from elsewhere is not taken. A viewer that moves is followed once a binding
// request from its new address verifies.
TEST(PeerTransport, OnlyTheVerifiedAddressSpeaksDtlsAndSrtp) {
    TwoPeers p(11);
    ASSERT_EQ(0, p.negotiate());
    const sockaddr_in stranger = addressOf("10.213.0.99", 16001);
    // A plaintext close notify (epoch 0, sequence number n) before and during the handshake.
    auto closeNotify = [&](uint8_t n) {
        const uint8_t alert[] = {21, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, n, 0, 2, 1, 0};
        p.stationTransport->onUdpPacket(alert, sizeof alert, stranger, p.now);
    };
    closeNotify(0);
    p.pump();
    closeNotify(1);
    p.run(300000);
    EXPECT_TRUE(p.station.alerts.empty()) << p.station.alerts.front();
    ASSERT_TRUE(p.stationTransport->isConnected());
    EXPECT_FALSE(p.stationTransport->closedByPeer());

    sendFrames(p, 1);  // the viewer learns the station's video stream
    p.run(100000);
    const int before = p.station.keyFrameRequests;
    p.viewerAddress = stranger;
    ASSERT_EQ(0, p.viewerTransport->sendRequest(0));  // the viewer's PLI, sent from elsewhere
    p.pump();
    EXPECT_EQ(before, p.station.keyFrameRequests);

    p.routeByAddress();
    p.viewerAddress = addressOf("10.213.0.3", 16001);  // the viewer moves
    ASSERT_EQ(0, p.viewerTransport->sendRequest(0));
    p.pump();
    EXPECT_EQ(before, p.station.keyFrameRequests);
    // Its next binding request comes from the new address; the station checks that address,
    // the viewer answers from there, and the stream follows it.
    p.run(1100000);
    ASSERT_EQ(0, p.viewerTransport->sendRequest(0));
    p.pump();
    EXPECT_EQ(before + 1, p.station.keyFrameRequests);
    const size_t framesBefore = p.viewer.videoFrames.size();
    sendFrames(p, 2);
    p.run(100000);
    EXPECT_EQ(framesBefore + 2, p.viewer.videoFrames.size());
}

std::string sdpValue(const std::string& sdp, const std::string& key) {
    const size_t at = sdp.find("a=" + key + ":");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 3;
    return sdp.substr(from, sdp.find_first_of("\r\n", from) - from);
}

// Once keyed, the stream moves only to an address that answers a check of the station's own.
// The station's ICE password travels in the clear HTTP answer, so anyone on the path can make a
// binding request that verifies, and give it any source address: such requests neither turn the
// stream towards that host nor make the station send it more than a reply and a few checks.
TEST(PeerTransport, AForgedBindingRequestDoesNotMoveAKeyedStream) {
    TwoPeers p(12);
    std::string answer;
    ASSERT_EQ(0, p.negotiate([&](std::string& a) { answer = a; }));
    p.run(300000);
    ASSERT_TRUE(p.stationTransport->isConnected());
    p.routeByAddress();
    const std::string ufrag = sdpValue(answer, "ice-ufrag"), password = sdpValue(answer, "ice-pwd");
    ASSERT_FALSE(ufrag.empty());
    ASSERT_FALSE(password.empty());

    const sockaddr_in victim = addressOf("10.213.0.66", 5000);
    for (int i = 0; i < 20; ++i) {  // twenty forged requests within 100 ms
        uint8_t txid[12] = {static_cast<uint8_t>(i)}, request[576];
        const size_t n =
            writeStunBindingRequest(txid, ufrag + ":forger", password, 7, request, sizeof request);
        ASSERT_GT(n, 0u);
        p.stationTransport->onUdpPacket(request, n, victim, p.now);
        p.now += 5000;
    }
    const size_t framesBefore = p.viewer.videoFrames.size();
    sendFrames(p, 3);
    p.run(200000);
    EXPECT_EQ(framesBefore + 3, p.viewer.videoFrames.size()) << "the stream left the viewer";
    // A reply to each request and a check, at most one per quarter second: no media.
    EXPECT_LE(p.station.sentElsewhere, 20 + 2);
}

TEST(PeerTransport, BadBindingRequestsGet401AndDoNotKeepAlive) {
    struct Case {
        const char* name;
        bool wrongPassword;   // the viewer signs its checks with a wrong password
        bool badFingerprint;  // the CRC of FINGERPRINT is damaged on the way
    };
    for (const Case& c : {Case{"wrong password", true, false}, Case{"bad FINGERPRINT", false, true}}) {
        TwoPeers p(5);
        ASSERT_EQ(0, p.negotiate([&c](std::string& answer) {
            if (!c.wrongPassword) return;
            size_t at = answer.find("a=ice-pwd:");
            answer[at + 10] = answer[at + 10] == 'x' ? 'y' : 'x';
        }));
        if (c.badFingerprint) {
            p.tamperStunToStation = [&p](std::vector<uint8_t>& d) {
                d.back() ^= 0x5A;  // FINGERPRINT is the last attribute
                // Only the fingerprint is wrong: the message integrity still holds.
                StunMessage m;
                ASSERT_EQ(0, decodeStun(d.data(), d.size(), m));
                EXPECT_TRUE(verifyStunIntegrity(d.data(), d.size(), m, p.stationTransport->localPassword()));
                EXPECT_FALSE(verifyStunFingerprint(d.data(), d.size(), m));
            };
        }
        p.run(3000000);
        EXPECT_GE(p.stunRequestsToStation, 3) << c.name;
        EXPECT_EQ(p.stunRequestsToStation, p.stun401ToViewer) << c.name;
        EXPECT_EQ(0, p.stunSuccessToViewer) << c.name;
        EXPECT_FALSE(p.stationTransport->isAlive(p.now)) << c.name;
        EXPECT_FALSE(p.stationTransport->isConnected()) << c.name;
    }
}

TEST(PeerTransport, SilentConnectionDiesAfterTheSessionTimeout) {
    TwoPeers p(6);
    ASSERT_EQ(0, p.negotiate());
    p.run(300000);
    ASSERT_TRUE(p.stationTransport->isConnected());
    p.stunToStationLost = true;
    const int64_t lastCheck = p.now;  // within the last second a binding request arrived
    p.run(28000000);
    EXPECT_TRUE(p.stationTransport->isAlive(p.now));
    p.run(3000000);
    EXPECT_FALSE(p.stationTransport->isAlive(p.now));
    EXPECT_GE(p.now - lastCheck, 30000000);
    EXPECT_TRUE(p.stationTransport->isConnected());  // the session manager removes it
}

TEST(PeerTransport, ReportsKeepAConnectionAliveWithoutBindingRequests) {
    TwoPeers p(7);
    ASSERT_EQ(0, p.negotiate());
    p.run(300000);
    ASSERT_TRUE(p.stationTransport->isConnected());
    p.stunToStationLost = true;
    sendFrames(p, 1);  // the viewer learns the station's video stream
    p.run(100000);
    for (int i = 0; i < 20; ++i) {
        p.viewerTransport->sendRequest(0);  // a picture loss indication, over SRTCP
        p.run(2000000);
    }
    EXPECT_TRUE(p.stationTransport->isAlive(p.now));  // 40 s without a binding request
    p.allToStationLost = true;
    p.run(31000000);
    EXPECT_FALSE(p.stationTransport->isAlive(p.now));
}

TEST(PeerTransport, DirectionMirrorsTheOffer) {
    struct Case {
        const char* audio;
        const char* video;
        int direction;  // 0 the peer only sends, 1 it only receives, 2 both
    } cases[] = {
        {"recvonly", "recvonly", 1},
        {"sendonly", "sendonly", 0},
        {"sendrecv", "sendrecv", 2},
        {"recvonly", "sendonly", 2},
    };
    for (const auto& c : cases) {
        Endpoint e;
        PeerTransport t(PeerTransportConfig{}, &e);
        ASSERT_EQ(0, t.init());
        std::string offer =
            std::string("v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nt=0 0\n") +
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\na=mid:0\na=" + c.audio +
            "\na=rtpmap:111 opus/48000/2\nm=video 9 UDP/TLS/RTP/SAVPF 96\na=mid:1\na=" + c.video +
            "\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1;profile-level-id=42e01f\n";
        ASSERT_EQ(0, t.applyRemoteSdp(offer.data(), offer.size()));
        EXPECT_EQ(c.direction, t.offerDirection()) << c.audio << " " << c.video;
        EXPECT_EQ(RILL_AUDIO_OPUS, t.remoteCodecInfo().audioCodec);
        EXPECT_EQ(RILL_VIDEO_H264, t.remoteCodecInfo().videoCodec);
    }
}

TEST(PeerTransport, SsrcCounterAndSharedCertificate) {
    PeerTransportConfig c;
    Endpoint e;
    PeerTransport a(c, &e), b(c, &e);
    ASSERT_EQ(0, a.init());
    ASSERT_EQ(0, b.init());
    EXPECT_EQ(a.localAudioSsrc() + 1, a.localVideoSsrc());
    EXPECT_EQ(a.localVideoSsrc() + 1, b.localAudioSsrc());
    EXPECT_EQ(b.localAudioSsrc() + 1, b.localVideoSsrc());
    EXPECT_EQ(a.fingerprint(), b.fingerprint());
    EXPECT_EQ(95u, a.fingerprint().size());
    EXPECT_EQ(4u, a.localUfrag().size());
    EXPECT_EQ(32u, a.localPassword().size());
}

// The same two sides over real loopback UDP sockets with their receive threads.
TEST(UdpSession, TwoSessionsOverLoopback) {
    Endpoint stationEvents, viewerEvents;
    PeerTransportConfig sc;
    sc.addresses = {"10.213.0.1"};  // not used: the viewer is told where to send
    PeerTransportConfig vc;
    vc.answerer = false;
    UdpSession station(sc, &stationEvents), viewer(vc, &viewerEvents);
    ASSERT_EQ(0, station.open("127.0.0.1", 0));
    ASSERT_EQ(0, viewer.open("127.0.0.1", 0));
    std::string offer, answer;
    ASSERT_EQ(0, viewer.transport().buildLocalSdp(0, offer));
    ASSERT_EQ(0, station.transport().applyRemoteSdp(offer.data(), offer.size()));
    ASSERT_EQ(0, station.transport().buildLocalSdp(1, answer));
    answer = unescapeSdp(answer);
    ASSERT_EQ(0, viewer.transport().applyRemoteSdp(answer.data(), answer.size()));
    viewer.transport().startOfferer(addressOf("127.0.0.1", station.localPort()), monotonicMicros());
    station.start();
    viewer.start();
    for (int i = 0; i < 300 && !(station.transport().isConnected() && viewer.transport().isConnected()); ++i)
        usleep(10000);
    ASSERT_TRUE(station.transport().isConnected());
    RillMediaPackager pk;
    pk.initPackager(2, 48000, 2, 3);
    auto f = frameBytes(3000, 0x65, 2);
    pk.packVideo(f.data(), static_cast<int>(f.size()), 0, 1, 0);
    ASSERT_EQ(0, station.transport().publishVideo(pk));
    for (int i = 0; i < 200 && viewer.transport().receivedVideoFrames() == 0; ++i) usleep(10000);
    viewer.stop();
    station.stop();
    ASSERT_EQ(1u, viewerEvents.videoFrames.size());
    EXPECT_EQ(annexB({f}), viewerEvents.videoFrames[0].second);
}

// The drop filter over real sockets: the viewer loses the second video packet on arrival, asks
// for it again, and the station sends it a second time; the frame comes out whole.
TEST(UdpSession, DropFilterLosesADatagramThatNackRecovers) {
    struct Seen {
        std::mutex mutex;
        int rtpArrivals = 0;
        int droppedSequence = -1;
        int arrivalsOfDropped = 0;          // after the drop
        std::map<int, int> sentBySequence;  // station's outgoing RTP
    } seen;
    auto sequenceOf = [](const uint8_t* d) { return (d[2] << 8) | d[3]; };
    Endpoint stationEvents, viewerEvents;
    PeerTransportConfig sc;
    sc.addresses = {"10.213.0.1"};
    PeerTransportConfig vc;
    vc.answerer = false;
    UdpSession station(sc, &stationEvents), viewer(vc, &viewerEvents);
    station.setDropFilter([&](UdpSession::Way way, const uint8_t* d, size_t n) {
        if (way == UdpSession::Way::Outgoing && classifyDatagram(d, n) == DatagramKind::Rtp) {
            std::lock_guard<std::mutex> lock(seen.mutex);
            ++seen.sentBySequence[sequenceOf(d)];
        }
        return false;
    });
    viewer.setDropFilter([&](UdpSession::Way way, const uint8_t* d, size_t n) {
        if (way != UdpSession::Way::Incoming || classifyDatagram(d, n) != DatagramKind::Rtp) return false;
        std::lock_guard<std::mutex> lock(seen.mutex);
        if (++seen.rtpArrivals == 2) {
            seen.droppedSequence = sequenceOf(d);
            return true;
        }
        if (sequenceOf(d) == seen.droppedSequence) ++seen.arrivalsOfDropped;
        return false;
    });
    ASSERT_EQ(0, station.open("127.0.0.1", 0));
    ASSERT_EQ(0, viewer.open("127.0.0.1", 0));
    std::string offer, answer;
    ASSERT_EQ(0, viewer.transport().buildLocalSdp(0, offer));
    ASSERT_EQ(0, station.transport().applyRemoteSdp(offer.data(), offer.size()));
    ASSERT_EQ(0, station.transport().buildLocalSdp(1, answer));
    answer = unescapeSdp(answer);
    ASSERT_EQ(0, viewer.transport().applyRemoteSdp(answer.data(), answer.size()));
    viewer.transport().startOfferer(addressOf("127.0.0.1", station.localPort()), monotonicMicros());
    station.start();
    viewer.start();
    for (int i = 0; i < 300 && !(station.transport().isConnected() && viewer.transport().isConnected()); ++i)
        usleep(10000);
    ASSERT_TRUE(station.transport().isConnected());
    RillMediaPackager pk;
    pk.initPackager(2, 48000, 2, 3);
    auto f = frameBytes(5000, 0x65, 3);  // several packets
    pk.packVideo(f.data(), static_cast<int>(f.size()), 0, 1, 0);
    ASSERT_EQ(0, station.transport().publishVideo(pk));
    for (int i = 0; i < 500 && viewer.transport().receivedVideoFrames() == 0; ++i) usleep(10000);
    viewer.stop();
    station.stop();
    ASSERT_EQ(1u, viewerEvents.videoFrames.size());
    EXPECT_EQ(annexB({f}), viewerEvents.videoFrames[0].second);
    ASSERT_GE(seen.droppedSequence, 0);
    EXPECT_GE(seen.arrivalsOfDropped, 1);
    EXPECT_GE(seen.sentBySequence[seen.droppedSequence], 2);
}

// Many connections in one process share the receive loop: each pair connects and gets its own
// frame, and sessions destroyed while datagrams still pour in at their ports go cleanly.
TEST(UdpSession, ManyConnectionsShareTheReceiveLoop) {
    constexpr int kPairs = 8;
    struct Pair {
        Endpoint stationEvents, viewerEvents;
        std::unique_ptr<UdpSession> station, viewer;
        std::vector<uint8_t> frame;
    };
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int i = 0; i < kPairs; ++i) {
        auto p = std::make_unique<Pair>();
        PeerTransportConfig sc;
        sc.addresses = {"10.213.0.1"};
        PeerTransportConfig vc;
        vc.answerer = false;
        p->station = std::make_unique<UdpSession>(sc, &p->stationEvents);
        p->viewer = std::make_unique<UdpSession>(vc, &p->viewerEvents);
        ASSERT_EQ(0, p->station->open("127.0.0.1", 0));
        ASSERT_EQ(0, p->viewer->open("127.0.0.1", 0));
        std::string offer, answer;
        ASSERT_EQ(0, p->viewer->transport().buildLocalSdp(0, offer));
        ASSERT_EQ(0, p->station->transport().applyRemoteSdp(offer.data(), offer.size()));
        ASSERT_EQ(0, p->station->transport().buildLocalSdp(1, answer));
        answer = unescapeSdp(answer);
        ASSERT_EQ(0, p->viewer->transport().applyRemoteSdp(answer.data(), answer.size()));
        p->viewer->transport().startOfferer(addressOf("127.0.0.1", p->station->localPort()),
                                            monotonicMicros());
        p->station->start();
        p->viewer->start();
        pairs.push_back(std::move(p));
    }
    EXPECT_EQ(static_cast<size_t>(2 * kPairs), UdpReceiveLoop::shared().registrations());
    auto all = [&](auto done) {
        for (int t = 0; t < 500; ++t) {
            bool ok = true;
            for (auto& p : pairs) ok = ok && done(*p);
            if (ok) return true;
            usleep(10000);
        }
        return false;
    };
    ASSERT_TRUE(all([](Pair& p) { return p.station->transport().isConnected(); }));
    for (int i = 0; i < kPairs; ++i) {
        RillMediaPackager pk;
        pk.initPackager(2, 48000, 2, 3);
        pairs[i]->frame = frameBytes(2000 + 100 * static_cast<size_t>(i), 0x65, static_cast<unsigned>(i) + 7);
        pk.packVideo(pairs[i]->frame.data(), static_cast<int>(pairs[i]->frame.size()), 0, 1, 0);
        ASSERT_EQ(0, pairs[i]->station->transport().publishVideo(pk));
    }
    ASSERT_TRUE(all([](Pair& p) { return p.viewer->transport().receivedVideoFrames() > 0; }));

    std::vector<sockaddr_in> ports;
    for (auto& p : pairs) ports.push_back(addressOf("127.0.0.1", p->station->localPort()));
    std::atomic<bool> sending{true};
    std::thread blaster([&] {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const uint8_t junk[64] = {0x00, 0x01};  // a STUN binding request that fails its checks
        const int64_t end = monotonicMicros() + 3000000;
        for (size_t i = 0; sending && monotonicMicros() < end; ++i) {
            const sockaddr_in& to = ports[i % ports.size()];
            sendto(fd, junk, sizeof junk, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        close(fd);
    });
    usleep(20000);
    for (auto& p : pairs) {
        p->viewer->stop();
        ASSERT_EQ(1u, p->viewerEvents.videoFrames.size());
        EXPECT_EQ(annexB({p->frame}), p->viewerEvents.videoFrames[0].second);
        p->station.reset();  // mid-stream of junk
        p->viewer.reset();
    }
    sending = false;
    blaster.join();
    EXPECT_EQ(0u, UdpReceiveLoop::shared().registrations());
}

// A frame's datagrams sent in one batch arrive as the same separate datagrams, with GSO and
// with sendmmsg.
TEST(UdpBatchSender, DatagramsArriveSeparately) {
    for (bool gso : {true, false}) {
        int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = addressOf("127.0.0.1", 0);
        ASSERT_EQ(0, bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a));
        socklen_t len = sizeof a;
        getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
        std::vector<std::vector<uint8_t>> packets;
        for (int i = 0; i < 70; ++i)
            packets.emplace_back(1324, static_cast<uint8_t>(i));  // more than one run
        packets.emplace_back(700, 0xAA);                          // last fragment
        packets.emplace_back(40, 0xBB);                           // another frame's
        std::vector<const uint8_t*> data;
        std::vector<size_t> lengths;
        for (auto& p : packets) {
            data.push_back(p.data());
            lengths.push_back(p.size());
        }
        UdpBatchSender sender;
        sender.setGso(gso);
        EXPECT_EQ(packets.size(), sender.send(tx, data.data(), lengths.data(), data.size(), a));
        for (size_t i = 0; i < packets.size(); ++i) {
            uint8_t buf[2048];
            ssize_t n = recv(rx, buf, sizeof buf, 0);
            ASSERT_EQ(static_cast<ssize_t>(packets[i].size()), n) << "gso " << gso << " datagram " << i;
            EXPECT_EQ(packets[i][0], buf[0]);
        }
        close(rx);
        close(tx);
    }
}
