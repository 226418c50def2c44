// A light load viewer: N recv-only WebRTC viewers of a running station in one process, built on
// our own offering side. Each viewer has its own UDP socket; a few worker threads drive all of
// them through epoll (STUN, DTLS client, SRTP receive, frame assembly). The viewers connect one
// after another (offer, POST to the signalling server, answer, first binding request); once all
// are set up and a settle time has passed, the measurement window opens: the program prints
// "WINDOW_START" on a line of its own, counts packets, frames and losses for the window, and
// prints one JSON line at the end (also when SIGINT/SIGTERM cuts the window short). Then every
// viewer sends its DTLS close notify. Besides the window's counts, the JSON gives each viewer's
// time from its POST to its first assembled video frame and to its first key frame (like a browser,
// the receiver sends a PLI every 100 ms until that key frame).
//
// With --janus the viewers watch a Janus server's mountpoint instead, as its JavaScript client
// does: each takes the server's offer and answers it (recvonly, ICE-lite, DTLS server); the
// answer times are then from the watch request to the offer.
//
//   bench_load_viewer --server IP[:PORT] --bind IP --viewers N [--seconds S] [--settle S]
//                     [--threads T]
//   bench_load_viewer --janus URL --mountpoint ID [--pin PIN] --bind IP --viewers N [...]
#include <arpa/inet.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/rtc/peer_transport.h"
#include "engine/rtc/rill_session_direction.h"
#include "engine/rtc/udp_session.h"
#include "engine/signal/rill_http_post.h"
#include "janus_watch.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void onSignal(int) {
    g_stop = 1;
}

// Packet counts of one RTP stream, from the clear RTP header of the SRTP packets.
struct StreamCount {
    uint32_t ssrc = 0;
    bool seen = false;
    uint16_t lastSeq = 0;
    int64_t highest = 0, first = 0;  // extended sequence numbers
    uint64_t packets = 0, markers = 0;

    void add(uint16_t seq, bool marker) {
        if (!seen) {
            seen = true;
            first = highest = seq;
            lastSeq = seq;
        } else {
            int16_t step = static_cast<int16_t>(seq - lastSeq);
            int64_t ext = highest + step;
            if (ext > highest) {
                highest = ext;
                lastSeq = seq;
            }
        }
        ++packets;
        if (marker) ++markers;
    }
    int64_t expected() const { return seen ? highest - first + 1 : 0; }
};

class Viewer : public rtc::PeerTransport::Listener {
  public:
    int fd = -1;
    sockaddr_in remote{};
    std::unique_ptr<rtc::PeerTransport> transport;
    int videoPt = -1, audioPt = -1;
    int64_t nextTimer = 0;
    int64_t postedUs = 0, answeredUs = 0;
    std::atomic<int64_t> firstFrameUs{0}, firstKeyFrameUs{0};
    std::atomic<uint64_t> assembledVideo{0}, assembledAudio{0};
    // Written by the worker only; read under countMutex for snapshots.
    std::mutex countMutex;
    StreamCount video, audio;
    uint64_t otherRtp = 0, rtcp = 0;
    JanusWatch janus;  // with --janus

    ~Viewer() override {
        if (fd >= 0) ::close(fd);
    }

    void sendDatagram(const uint8_t* data, size_t length, const sockaddr_in& to) override {
        sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void onReceivedFrame(const rtc::RtcReceivedFrame& frame) override {
        if (frame.video) {
            if (assembledVideo++ == 0) firstFrameUs = rtc::monotonicMicros();
            if (frame.frameType == 1 && firstKeyFrameUs == 0) firstKeyFrameUs = rtc::monotonicMicros();
        } else {
            ++assembledAudio;
        }
    }

    void countPacket(const uint8_t* p, size_t n) {
        if (n < 12 || (p[0] & 0xC0) != 0x80) return;  // STUN or DTLS
        if (p[1] >= 192 && p[1] <= 223) {
            std::lock_guard<std::mutex> lock(countMutex);
            ++rtcp;
            return;
        }
        const int pt = p[1] & 0x7F;
        const bool marker = (p[1] & 0x80) != 0;
        const uint16_t seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
        std::lock_guard<std::mutex> lock(countMutex);
        if (pt == videoPt)
            video.add(seq, marker);
        else if (pt == audioPt)
            audio.add(seq, marker);
        else
            ++otherRtp;
    }
};

struct Totals {
    uint64_t videoPackets = 0, audioPackets = 0, markers = 0, otherRtp = 0, rtcp = 0;
    int64_t videoExpected = 0, audioExpected = 0;
    uint64_t assembledVideo = 0, assembledAudio = 0;
    int connected = 0;
};

Totals snapshot(std::vector<std::unique_ptr<Viewer>>& viewers) {
    Totals t;
    for (auto& v : viewers) {
        std::lock_guard<std::mutex> lock(v->countMutex);
        t.videoPackets += v->video.packets;
        t.audioPackets += v->audio.packets;
        t.markers += v->video.markers;
        t.otherRtp += v->otherRtp;
        t.rtcp += v->rtcp;
        t.videoExpected += v->video.expected();
        t.audioExpected += v->audio.expected();
        t.assembledVideo += v->assembledVideo;
        t.assembledAudio += v->assembledAudio;
        if (v->transport->isConnected()) ++t.connected;
    }
    return t;
}

// One worker: an epoll set over its viewers' sockets and their timers.
class Worker {
  public:
    Worker() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}
    ~Worker() {
        stop();
        ::close(epoll_);
    }
    void add(Viewer* v) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            viewers_.push_back(v);
        }
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = v;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, v->fd, &e);
    }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        loop_ = false;
        if (thread_.joinable()) thread_.join();
    }

  private:
    void run() {
        std::vector<uint8_t> buffer(65536);
        epoll_event events[64];
        while (loop_) {
            int n = epoll_wait(epoll_, events, 64, 5);
            for (int i = 0; i < n; ++i) {
                auto* v = static_cast<Viewer*>(events[i].data.ptr);
                for (int k = 0; k < 64; ++k) {
                    sockaddr_in from{};
                    socklen_t len = sizeof from;
                    ssize_t got = recvfrom(v->fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &len);
                    if (got <= 0) break;
                    v->countPacket(buffer.data(), static_cast<size_t>(got));
                    v->transport->onUdpPacket(buffer.data(), static_cast<size_t>(got), from,
                                              rtc::monotonicMicros());
                }
            }
            const int64_t now = rtc::monotonicMicros();
            std::lock_guard<std::mutex> lock(mutex_);
            for (Viewer* v : viewers_)
                if (now >= v->nextTimer) v->nextTimer = v->transport->onTimeout(now);
        }
        // The close notify goes out from the thread that drove the transport.
        std::lock_guard<std::mutex> lock(mutex_);
        for (Viewer* v : viewers_) v->transport->close();
    }

    int epoll_;
    std::mutex mutex_;
    std::vector<Viewer*> viewers_;
    std::atomic<bool> loop_{true};
    std::thread thread_;
};

// The first payload type of the answer's m= line of kind ("video" or "audio").
int firstPayloadType(const std::string& sdp, const char* kind) {
    const std::string key = std::string("m=") + kind + " ";
    size_t at = sdp.find(key);
    if (at == std::string::npos) return -1;
    size_t end = sdp.find('\n', at);
    std::string line = sdp.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // m=video PORT PROTO PT ...
    int field = 0;
    size_t pos = 0;
    while (field < 3 && pos != std::string::npos) {
        pos = line.find(' ', pos);
        if (pos != std::string::npos) ++pos, ++field;
    }
    return pos == std::string::npos ? -1 : std::atoi(line.c_str() + pos);
}

// The viewer's UDP socket on bindIp: its port, or -1.
int openSocket(Viewer& v, const std::string& bindIp) {
    v.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, bindIp.c_str(), &a.sin_addr);
    if (v.fd < 0 || bind(v.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(v.fd, reinterpret_cast<sockaddr*>(&a), &len);
    int buffer = 1 << 20;
    setsockopt(v.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    return ntohs(a.sin_port);
}

std::string withoutCarriageReturns(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// Offer, POST, answer and the first binding request for one viewer: 0 or a reason.
const char* connectViewer(Viewer& v, const std::string& server, int port, const std::string& bindIp) {
    const int localPort = openSocket(v, bindIp);
    if (localPort < 0) return "bind";
    rtc::PeerTransportConfig config;
    config.answerer = false;
    config.localPort = localPort;
    config.addresses = {bindIp};
    v.transport = std::make_unique<rtc::PeerTransport>(config, &v);
    if (v.transport->init() != 0) return "init";
    std::string offer;
    if (v.transport->buildLocalSdp(0, offer) != 0) return "offer";
    rill::SignalRequest request =
        rill::buildSignalRequest(9, 0, server.c_str(), port, "live", "livestream", offer);
    std::string body;
    v.postedUs = rtc::monotonicMicros();
    if (rill::rill_http_post(server.c_str(), request.port, request.path, request.body, &body) != 0)
        return "post";
    v.answeredUs = rtc::monotonicMicros();
    auto fields = rill::parseSignalReply(body);
    if (std::atoi(fields["code"].c_str()) != 0 || fields["sdp"].empty()) return "answer refused";
    const std::string answer = withoutCarriageReturns(fields["sdp"]);
    if (v.transport->applyRemoteSdp(answer.c_str(), answer.size()) != 0) return "answer";
    v.videoPt = firstPayloadType(answer, "video");
    v.audioPt = firstPayloadType(answer, "audio");
    v.remote.sin_family = AF_INET;
    v.remote.sin_port = htons(static_cast<uint16_t>(v.transport->remotePort()));
    inet_pton(AF_INET, server.c_str(), &v.remote.sin_addr);
    v.transport->startOfferer(v.remote, rtc::monotonicMicros());
    return nullptr;
}

struct JanusTarget {
    std::string url, pin;
    uint64_t mountpoint = 0;
};

// Watch, the server's offer, our answer and start for one viewer: 0 or a reason (*detail: the
// server's words). The server's ICE agent makes the checks; ours answers them.
const char* connectJanusViewer(Viewer& v, const JanusTarget& janus, const std::string& bindIp,
                               std::string* detail) {
    const int localPort = openSocket(v, bindIp);
    if (localPort < 0) return "bind";
    v.postedUs = rtc::monotonicMicros();
    if (const char* failure = janusWatch(janus.url, janus.mountpoint, janus.pin, 10, v.janus, detail))
        return failure;
    v.answeredUs = rtc::monotonicMicros();
    rtc::PeerTransportConfig config;
    config.answerer = true;
    config.usingDatachannel = false;
    config.localPort = localPort;
    config.addresses = {bindIp};
    v.transport = std::make_unique<rtc::PeerTransport>(config, &v);
    if (v.transport->init() != 0) return "init";
    const std::string offer = withoutCarriageReturns(v.janus.offer);
    if (v.transport->applyRemoteSdp(offer.c_str(), offer.size()) != 0) {
        if (detail) *detail = offer;
        return "offer";
    }
    std::string answer;
    if (v.transport->buildLocalSdp(RILL_DIR_PEER_SENDS, answer) != 0) return "answer";
    v.videoPt = firstPayloadType(offer, "video");
    v.audioPt = firstPayloadType(offer, "audio");
    // The answering side writes its SDP escaped for the station's JSON reply ("\r\n", \", \\).
    std::string sdp;
    for (size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] == '\\' && i + 1 < answer.size()) {
            const char next = answer[++i];
            sdp += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
        } else {
            sdp += answer[i];
        }
    }
    return janusStart(janus.url, v.janus, sdp, detail);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    size_t i = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

// user+sys of this process (every thread).
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void sleepUnlessStopped(double seconds) {
    const int64_t end = rtc::monotonicMicros() + static_cast<int64_t>(seconds * 1e6);
    while (!g_stop && rtc::monotonicMicros() < end) usleep(10000);
}

}  // namespace

int main(int argc, char** argv) {
    std::string server, bindIp = "0.0.0.0";
    JanusTarget janus;
    int port = 1988, count = 1, threads = 2;
    double seconds = 10, settle = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], val = argv[i + 1];
        if (k == "--server") {
            size_t colon = val.find(':');
            server = val.substr(0, colon);
            if (colon != std::string::npos) port = std::atoi(val.c_str() + colon + 1);
        } else if (k == "--janus") {
            janus.url = val;
        } else if (k == "--mountpoint") {
            janus.mountpoint = std::strtoull(val.c_str(), nullptr, 10);
        } else if (k == "--pin") {
            janus.pin = val;
        } else if (k == "--bind") {
            bindIp = val;
        } else if (k == "--viewers") {
            count = std::max(1, std::atoi(val.c_str()));
        } else if (k == "--seconds") {
            seconds = std::atof(val.c_str());
        } else if (k == "--settle") {
            settle = std::atof(val.c_str());
        } else if (k == "--threads") {
            threads = std::max(1, std::atoi(val.c_str()));
        }
    }
    if (server.empty() == janus.url.empty()) {
        std::fprintf(stderr,
                     "usage: %s --server IP[:PORT] --bind IP --viewers N [--seconds S] [--settle S] "
                     "[--threads T]\n   or: %s --janus URL --mountpoint ID [--pin PIN] --bind IP ...\n",
                     argv[0], argv[0]);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < threads; ++i) {
        workers.push_back(std::make_unique<Worker>());
        workers.back()->start();
    }
    std::vector<std::unique_ptr<Viewer>> viewers;
    int failures = 0, postRetries = 0;
    std::string firstFailure;
    const int64_t setupStart = rtc::monotonicMicros();
    for (int i = 0; i < count && !g_stop; ++i) {
        auto v = std::make_unique<Viewer>();
        std::string detail;
        const char* failure = janus.url.empty() ? connectViewer(*v, server, port, bindIp)
                                                : connectJanusViewer(*v, janus, bindIp, &detail);
        if (failure != nullptr && !janus.url.empty()) {
            janusDestroy(janus.url, v->janus);
            if (failures == 0) std::fprintf(stderr, "viewer %d: %s %s\n", i, failure, detail.c_str());
        }
        if (failure != nullptr && std::strcmp(failure, "post") == 0) {
            // No answer within the client's 800 ms: counted, and tried once more.
            ++postRetries;
            v = std::make_unique<Viewer>();
            failure = connectViewer(*v, server, port, bindIp);
        }
        if (failure != nullptr) {
            if (failures++ == 0) firstFailure = failure;
            continue;
        }
        workers[static_cast<size_t>(i) % workers.size()]->add(v.get());
        viewers.push_back(std::move(v));
    }
    const double setupSeconds = (rtc::monotonicMicros() - setupStart) / 1e6;
    // Everyone connected (bounded), then the settle time for the key frames of the arrivals.
    for (int i = 0; i < 1000 && !g_stop; ++i) {
        if (snapshot(viewers).connected == static_cast<int>(viewers.size())) break;
        usleep(10000);
    }
    sleepUnlessStopped(settle);

    Totals before = snapshot(viewers);
    const double cpuStart = processCpuSeconds();
    const int64_t windowStart = rtc::monotonicMicros();
    std::printf("WINDOW_START\n");
    std::fflush(stdout);
    sleepUnlessStopped(seconds);
    Totals after = snapshot(viewers);
    const double window = (rtc::monotonicMicros() - windowStart) / 1e6;
    const double cpu = processCpuSeconds() - cpuStart;
    std::printf("WINDOW_END\n");
    std::fflush(stdout);

    // Answer times of the first and the last tenth of the viewers to arrive.
    std::vector<double> answerFirst, answerLast;
    const size_t tenth = std::max<size_t>(1, viewers.size() / 10);
    for (size_t i = 0; i < viewers.size(); ++i) {
        const double ms = (viewers[i]->answeredUs - viewers[i]->postedUs) / 1000.0;
        if (i < tenth) answerFirst.push_back(ms);
        if (i + tenth >= viewers.size()) answerLast.push_back(ms);
    }
    std::vector<double> ttff, ttkf;
    for (auto& v : viewers) {
        if (v->firstFrameUs > 0) ttff.push_back((v->firstFrameUs - v->postedUs) / 1000.0);
        if (v->firstKeyFrameUs > 0) ttkf.push_back((v->firstKeyFrameUs - v->postedUs) / 1000.0);
    }
    const uint64_t videoPackets = after.videoPackets - before.videoPackets;
    const uint64_t audioPackets = after.audioPackets - before.audioPackets;
    const int64_t videoLost = std::max<int64_t>(
        0, (after.videoExpected - before.videoExpected) - static_cast<int64_t>(videoPackets));
    const int64_t audioLost = std::max<int64_t>(
        0, (after.audioExpected - before.audioExpected) - static_cast<int64_t>(audioPackets));
    std::printf(
        "{\"viewers\":%d,\"set_up\":%zu,\"post_retries\":%d,\"setup_failures\":%d,\"first_failure\":\"%s\","
        "\"setup_seconds\":%."
        "3f,"
        "\"connected\":%d,\"window_seconds\":%.3f,\"video_packets\":%llu,\"audio_packets\":%llu,"
        "\"packets\":%llu,\"video_markers\":%llu,\"assembled_video_frames\":%llu,"
        "\"assembled_audio_frames\":%llu,\"video_lost\":%lld,\"audio_lost\":%lld,\"rtcp\":%llu,"
        "\"other_rtp\":%llu,\"load_cpu_seconds\":%.3f,\"ttff_ms_p50\":%.1f,\"ttff_ms_max\":%.1f,\"ttff_"
        "count\":%zu,"
        "\"key_frame_ms_p50\":%.1f,\"key_frame_ms_max\":%.1f,\"key_frame_count\":%zu,"
        "\"answer_ms_p50_first_tenth\":%.1f,\"answer_ms_p50_last_tenth\":%.1f,\"answer_ms_max_last_tenth\":%."
        "1f}\n",
        count, viewers.size(), postRetries, failures, firstFailure.c_str(), setupSeconds, after.connected,
        window, static_cast<unsigned long long>(videoPackets), static_cast<unsigned long long>(audioPackets),
        static_cast<unsigned long long>(videoPackets + audioPackets),
        static_cast<unsigned long long>(after.markers - before.markers),
        static_cast<unsigned long long>(after.assembledVideo - before.assembledVideo),
        static_cast<unsigned long long>(after.assembledAudio - before.assembledAudio),
        static_cast<long long>(videoLost), static_cast<long long>(audioLost),
        static_cast<unsigned long long>(after.rtcp - before.rtcp),
        static_cast<unsigned long long>(after.otherRtp - before.otherRtp), cpu, percentile(ttff, 0.5),
        percentile(ttff, 1.0), ttff.size(), percentile(ttkf, 0.5), percentile(ttkf, 1.0), ttkf.size(),
        percentile(answerFirst, 0.5), percentile(answerLast, 0.5), percentile(answerLast, 1.0));
    std::fflush(stdout);
    for (auto& w : workers) w->stop();  // each sends its viewers' close notify
    workers.clear();
    if (!janus.url.empty())
        for (auto& v : viewers) janusDestroy(janus.url, v->janus);
    return 0;
}
