// Send path of one viewer: packetize a frame + SRTP protect (libsrtp with OpenSSL) + send over
// loopback UDP, per packet. Compares sendto per packet with sendmmsg batches of a frame.
// Run: build/default/bench/rtc/bench_rtc
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "base/rill_log.h"
#include "engine/rtc/bandwidth_estimator.h"
#include "engine/rtc/peer_transport.h"
#include "engine/rtc/rtp_sender.h"
#include "engine/rtc/srtp_session.h"
#include "engine/rtc/udp_batch.h"

using namespace rtc;

namespace {

// A bound loopback socket that nothing reads: the kernel drops what overflows its buffer, the
// sender's cost is what is measured.
struct Sink {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    Sink() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t len = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    }
    ~Sink() { close(fd); }
};

struct SrtpOutput : RtpSender::Output {
    SrtpSession srtp{RtcCrypto::acquire()};
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    bool send = true, batch = false;
    std::vector<iovec> vectors;
    SrtpOutput() {
        SrtpKeyingMaterial keys;
        RAND_bytes(keys.sendKey, sizeof keys.sendKey);
        RAND_bytes(keys.receiveKey, sizeof keys.receiveKey);
        srtp.create(keys);
        vectors.reserve(1024);
    }
    ~SrtpOutput() override { close(fd); }
    // With transport-wide sequence numbers, what the transport adds: the numbers and sizes of a
    // frame's packets kept while it is batched, then handed to the estimator under its lock.
    BandwidthEstimator estimator{BandwidthEstimator::Config{}};
    std::mutex estimatorMutex;
    std::vector<std::pair<uint16_t, uint32_t>> sent;
    int64_t now = 0;
    int protectAndSend(uint8_t* packet, int length, RtpSender::PacketKind, int transportSequence) override {
        srtp.protectRtp(packet, &length);
        if (transportSequence >= 0)
            sent.emplace_back(static_cast<uint16_t>(transportSequence), static_cast<uint32_t>(length));
        if (!send) return 0;
        if (!batch) {
            sendto(fd, packet, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            return 0;
        }
        vectors.push_back(iovec{packet, static_cast<size_t>(length)});
        return 0;
    }
    UdpBatchSender batcher;
    std::vector<const uint8_t*> data;
    std::vector<size_t> lengths;
    void noteSent() {
        if (sent.empty()) return;
        now += 1000;
        std::lock_guard<std::mutex> lock(estimatorMutex);
        for (const auto& s : sent) estimator.onPacketSent(s.first, s.second, now);
        sent.clear();
    }
    void flush() {
        data.clear();
        lengths.clear();
        for (const auto& v : vectors) {
            data.push_back(static_cast<const uint8_t*>(v.iov_base));
            lengths.push_back(v.iov_len);
        }
        batcher.send(fd, data.data(), lengths.data(), data.size(), to);
        vectors.clear();
    }
};

// mode 0: packetize + protect; 1: + sendto per packet; 2: + sendmmsg per frame; 3: + UDP GSO per frame.
// twcc 1: every packet carries a transport-wide sequence number and the estimator hears of it.
void sendPath(benchmark::State& state) {
    rill_log_set_threshold(-1);
    const int mode = static_cast<int>(state.range(0));
    Sink sink;
    SrtpOutput out;
    out.to = sink.address;
    out.send = mode != 0;
    out.batch = mode >= 2;
    out.batcher.setGso(mode == 3);
    RtpSender::Config c;
    c.audioSsrc = 1;
    c.videoSsrc = 2;
    if (state.range(2) != 0) c.transportSequenceId = 3;
    RtpSender sender(c, &out);
    // A frame of 32 packets of 1,200 bytes of payload (1,300-byte fragments would be 1,314).
    std::vector<uint8_t> frame(32 * 1300 + 1, 0x5A);
    frame[0] = 0x65;
    std::vector<uint8_t> single(1200, 0x41);
    const bool whole = state.range(1) != 0;
    size_t packets = 0;
    for (auto _ : state) {
        if (whole) {
            sender.sendH264(frame.data(), frame.size(), 0);
            packets += 32;
        } else {
            sender.sendH264(single.data(), single.size(), 0);
            packets += 1;
        }
        if (out.batch) out.flush();
        out.noteSent();
    }
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
    state.counters["per_packet"] = benchmark::Counter(
        static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(sendPath)
    ->ArgNames({"mode", "frame", "twcc"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({1, 1, 0})
    ->Args({2, 1, 0})
    ->Args({2, 1, 1})
    ->Args({3, 1, 0})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
