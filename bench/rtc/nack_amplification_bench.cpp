// NACK amplification: bytes the station resends per byte of NACK a viewer sends it. Two peers in
// one process (station and a viewer holding the session's keys), datagrams passed in memory
// under a simulated clock; the viewer sends crafted generic NACKs. Not a timing: the counter
// "amplification" is the figure.
//   one_request   one NACK of about 1.4 KB whose 340 items all name the newest 17 packets
//   whole_cache   one NACK whose 60 items name the 1,020 newest sequence numbers
//   flood         a 10 s stream of about 2 Mbit/s (30 fps) while the viewer sends the two
//                 requests above in turn every 10 ms
// Run: build/default/bench/rtc/bench_rtc --benchmark_filter=Nack
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/rill_log.h"
#include "engine/rtc/media_packager.h"
#include "engine/rtc/peer_transport.h"
#include "engine/rtc/rtc_demux.h"
#include "engine/rtc/sdp_answer.h"

using namespace rtc;

namespace {

sockaddr_in addressOf(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

struct Side : PeerTransport::Listener {
    std::deque<std::vector<uint8_t>> outbox;
    uint64_t sentBytes = 0;
    void sendDatagram(const uint8_t* d, size_t n, const sockaddr_in&) override {
        outbox.emplace_back(d, d + n);
        sentBytes += n;
    }
};

class Pair {
  public:
    Pair() {
        PeerTransportConfig sc;
        sc.addresses = {"10.213.0.1"};
        sc.localPort = 16000;
        station_ = std::make_unique<PeerTransport>(sc, &stationSide_);
        PeerTransportConfig vc;
        vc.answerer = false;
        vc.addresses = {"10.213.0.2"};
        vc.localPort = 16001;
        viewer_ = std::make_unique<PeerTransport>(vc, &viewerSide_);
    }

    bool connect() {
        if (station_->init() != 0 || viewer_->init() != 0) return false;
        std::string offer, answer;
        viewer_->buildLocalSdp(0, offer);
        station_->applyRemoteSdp(offer.data(), offer.size());
        station_->buildLocalSdp(1, answer);
        answer = unescapeSdp(answer);
        viewer_->applyRemoteSdp(answer.data(), answer.size());
        viewer_->startOfferer(addressOf("10.213.0.1", 16000), now_);
        run(500000);
        packager_.initPackager(2, 48000, 2, 3);
        packager_.setVideoMode(2);
        return station_->isConnected() && viewer_->isConnected();
    }

    // One video frame of the given size (the first one a key frame).
    void sendFrame(size_t bytes) {
        std::vector<uint8_t> f(bytes);
        for (auto& b : f) b = static_cast<uint8_t>(rng_());
        f[0] = frames_ == 0 ? 0x65 : 0x41;
        packager_.packVideo(f.data(), static_cast<int>(f.size()), pts_, frames_ == 0 ? 1 : 0, 0);
        pts_ += 33333;
        ++frames_;
        station_->publishVideo(packager_);
        deliver();
    }

    // Sends a NACK from the viewer and returns its size on the wire.
    uint64_t nack(const std::vector<uint8_t>& rtcp) {
        const uint64_t before = viewerSide_.sentBytes;
        viewer_->sendFeedback(rtcp.data(), rtcp.size());
        const uint64_t bytes = viewerSide_.sentBytes - before;
        deliver();
        return bytes;
    }

    void run(int64_t micros) {
        for (const int64_t end = now_ + micros; now_ < end; now_ += 10000) {
            deliver();
            station_->onTimeout(now_);
            viewer_->onTimeout(now_);
            deliver();
        }
    }

    uint32_t videoSsrc() const { return station_->localVideoSsrc(); }
    int lastSequence() const { return lastSequence_; }
    uint64_t resentBytes() const { return station_->retransmittedBytes(); }

  private:
    void deliver() {
        for (int round = 0; round < 64 && (!stationSide_.outbox.empty() || !viewerSide_.outbox.empty());
             ++round) {
            std::deque<std::vector<uint8_t>> toViewer, toStation;
            toViewer.swap(stationSide_.outbox);
            toStation.swap(viewerSide_.outbox);
            for (auto& d : toStation)
                station_->onUdpPacket(d.data(), d.size(), addressOf("10.213.0.2", 16001), now_);
            for (auto& d : toViewer) {
                if (classifyDatagram(d.data(), d.size()) == DatagramKind::Rtp && d.size() >= 12) {
                    const uint32_t ssrc = static_cast<uint32_t>(d[8]) << 24 | d[9] << 16 | d[10] << 8 | d[11];
                    if (ssrc == station_->localVideoSsrc()) lastSequence_ = d[2] << 8 | d[3];
                }
                viewer_->onUdpPacket(d.data(), d.size(), addressOf("10.213.0.1", 16000), now_);
            }
        }
    }

    Side stationSide_, viewerSide_;
    std::unique_ptr<PeerTransport> station_, viewer_;
    RillMediaPackager packager_;
    std::mt19937 rng_{5};
    int64_t now_ = 1000000, pts_ = 0;
    int frames_ = 0, lastSequence_ = -1;
};

std::vector<uint8_t> nackPacket(uint32_t mediaSsrc, const std::vector<std::pair<uint16_t, uint16_t>>& items) {
    const size_t words = 2 + items.size();
    std::vector<uint8_t> p = {0x81, 205, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words), 0, 0,
                              0,    1};
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(mediaSsrc >> shift));
    for (const auto& item : items)
        p.insert(p.end(), {static_cast<uint8_t>(item.first >> 8), static_cast<uint8_t>(item.first),
                           static_cast<uint8_t>(item.second >> 8), static_cast<uint8_t>(item.second)});
    return p;
}

std::vector<uint8_t> sameSeventeen(const Pair& p) {
    const auto first = static_cast<uint16_t>(p.lastSequence() - 16);
    return nackPacket(p.videoSsrc(), std::vector<std::pair<uint16_t, uint16_t>>(340, {first, 0xFFFF}));
}

std::vector<uint8_t> wholeCache(const Pair& p) {
    std::vector<std::pair<uint16_t, uint16_t>> items;
    for (int i = 0; i < 60; ++i)
        items.push_back({static_cast<uint16_t>(p.lastSequence() - 1019 + 17 * i), 0xFFFF});
    return nackPacket(p.videoSsrc(), items);
}

// 30 fps of 8 KB frames (about 2 Mbit/s), a key frame of 60 KB first.
void stream(Pair& p, int frames) {
    for (int i = 0; i < frames; ++i) {
        p.sendFrame(i == 0 ? 60000 : 8000);
        p.run(33333);
    }
}

void BM_NackAmplification(benchmark::State& state, int scenario) {
    rill_log_set_threshold(RILL_LOG_ERROR);
    double resent = 0, nackBytes = 0;
    for (auto _ : state) {
        Pair p;
        if (!p.connect()) {
            state.SkipWithError("no connection");
            return;
        }
        stream(p, 60);  // two seconds of stream: every packet the requests name is cached
        const uint64_t before = p.resentBytes();
        if (scenario == 0) {
            nackBytes += static_cast<double>(p.nack(sameSeventeen(p)));
        } else if (scenario == 1) {
            nackBytes += static_cast<double>(p.nack(wholeCache(p)));
        } else {
            for (int i = 0; i < 1000; ++i) {  // 10 s
                if (i % 3 == 0) p.sendFrame(8000);
                nackBytes += static_cast<double>(p.nack(i % 2 ? wholeCache(p) : sameSeventeen(p)));
                p.run(10000);
            }
        }
        resent += static_cast<double>(p.resentBytes() - before);
    }
    state.counters["resent_bytes"] = resent;
    state.counters["nack_bytes"] = nackBytes;
    state.counters["amplification"] = nackBytes > 0 ? resent / nackBytes : 0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_NackAmplification, one_request, 0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NackAmplification, whole_cache, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NackAmplification, flood, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
