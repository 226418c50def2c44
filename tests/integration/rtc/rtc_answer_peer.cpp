// Test program: answers one WebRTC offer with this transport and streams a short H.264 + Opus
// fixture to the peer, the way the session manager's send loop does (parameter sets before each
// key frame, 960-tick Opus timestamps). Prints the bandwidth estimate and the probes' padding once
// a second ("estimate T_MS BPS PADDING_BYTES") and one JSON line of counters when done.
//
//   rtc_answer_peer BIND_ADDRESS PORT OFFER_FILE ANSWER_FILE VIDEO.h264 AUDIO.ogg SECONDS
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/rtc/udp_session.h"

using namespace rtc;

namespace {

std::vector<uint8_t> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// NAL units of an Annex B stream, without start codes.
std::vector<std::vector<uint8_t>> splitAnnexB(const std::vector<uint8_t>& s) {
    std::vector<std::vector<uint8_t>> nals;
    std::vector<size_t> starts;
    // A start code may be three or four bytes: the three-byte pattern also matches the tail of 00
    // 00 00 01, and the extra leading zero then trails the previous unit, where the trim below
    // removes it. Bytes before the first start code are dropped.
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
    for (size_t k = 0; k < starts.size(); ++k) {
        // This unit ends three bytes before the next unit's payload begins. For 00 00 00 01 67 AA
        // 00 00 01 68 BB the starts are 4 and 9, so the first unit ends at 6 and is 67 AA.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0) --end;
        // Back-to-back start codes give an empty range, and that range is skipped instead of
        // stored as an empty unit.
        if (end > starts[k])
            nals.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
    }
    return nals;
}

// Opus packets of an Ogg file, without the two header packets.
std::vector<std::vector<uint8_t>> opusPackets(const std::vector<uint8_t>& f) {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> current;
    size_t pos = 0;
    // Each Ogg page has a 27-byte header, whose byte 26 counts the lacing values that follow it. A
    // lacing value below 255 ends a packet, and 255 continues it. So 255, 255, 10 gives one
    // 520-byte packet. `current` lives across pages, so a packet may span them.
    while (pos + 27 <= f.size() && memcmp(&f[pos], "OggS", 4) == 0) {
        const size_t segments = f[pos + 26];
        size_t data = pos + 27 + segments;
        // A page whose lacing table runs past the end stops parsing, and the complete packets
        // gathered so far are kept.
        if (data > f.size()) break;
        for (size_t i = 0; i < segments; ++i) {
            const size_t len = f[pos + 27 + i];
            // A truncated segment returns at once and discards the partial packet in `current`.
            if (data + len > f.size()) return packets;
            current.insert(current.end(), f.begin() + static_cast<long>(data),
                           f.begin() + static_cast<long>(data + len));
            data += len;
            if (len < 255) {
                packets.push_back(current);
                current.clear();
            }
        }
        pos = data;
    }
    // The first two packets are the Opus identification and comment headers. They are removed only
    // when more packets follow.
    if (packets.size() > 2) packets.erase(packets.begin(), packets.begin() + 2);
    return packets;
}

// Counts audio frames received, key frame requests and a close notify alert (level "warning",
// description "CN"). The fields are atomics so that `main` can read them while the transport
// invokes the callbacks.
struct Events : PeerTransport::Listener {
    std::atomic<int> keyFrameRequests{0};
    std::atomic<bool> closeNotify{false};
    std::atomic<int> audioReceived{0};
    void onReceivedFrame(const RtcReceivedFrame& f) override {
        if (!f.video) ++audioReceived;
    }
    void sendDatagram(const uint8_t*, size_t, const sockaddr_in&) override {}
    void onKeyFrameRequest() override { ++keyFrameRequests; }
    void onCloseAlert(const char* type, const char* desc) override {
        if (!strcmp(type, "warning") && !strcmp(desc, "CN")) closeNotify = true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: %s BIND PORT OFFER ANSWER VIDEO AUDIO SECONDS\n", argv[0]);
        return 2;
    }
    const auto offerBytes = readFile(argv[3]);
    const std::string offer(offerBytes.begin(), offerBytes.end());
    auto nals = splitAnnexB(readFile(argv[5]));
    auto audio = opusPackets(readFile(argv[6]));
    const int seconds = atoi(argv[7]);
    if (nals.empty() || audio.empty()) {
        fprintf(stderr, "fixtures missing\n");
        return 2;
    }

    // The parameter sets as the encoder's sequence header record.
    std::vector<uint8_t> sps, pps;
    std::vector<std::vector<uint8_t>> frames;
    for (auto& n : nals) {
        // The low five bits are the H.264 NAL unit type: 7 is SPS, 8 is PPS, 1 and 5 are non-IDR
        // and IDR slices. Every other type is dropped.
        const int type = n[0] & 0x1F;
        if (type == 7)
            sps = n;
        else if (type == 8)
            pps = n;
        else if (type == 1 || type == 5)
            frames.push_back(n);
    }
    // This is a 5-byte FLV-style video tag prefix (0x17 is key frame plus AVC, then 0 for sequence
    // header and a zero composition time) followed by an AVC decoder configuration record. The
    // record holds version 1, profile, compatibility and level copied from SPS bytes 1 to 3, 0xFF
    // for 4-byte NAL lengths, and 0xE1 for one SPS. The fixture must contain an SPS of at least
    // four bytes, and each parameter set must be under 256 bytes, because only the low length byte
    // is filled in.
    std::vector<uint8_t> header = {
        0x17, 0, 0, 0, 0, 1, sps[1], sps[2], sps[3], 0xFF, 0xE1, 0, static_cast<uint8_t>(sps.size())};
    header.insert(header.end(), sps.begin(), sps.end());
    // One PPS with its 16-bit length.
    header.insert(header.end(), {1, 0, static_cast<uint8_t>(pps.size())});
    header.insert(header.end(), pps.begin(), pps.end());

    Events events;
    PeerTransportConfig config;
    config.addresses = {argv[1]};
    UdpSession session(config, &events);
    if (session.open(argv[1], atoi(argv[2])) != 0) return 1;
    PeerTransport& t = session.transport();
    if (t.applyRemoteSdp(offer.data(), offer.size()) != 0) return 1;
    // Offer directions 0 and 1 pass through unchanged, and any other value is answered as 2.
    const int direction = t.offerDirection() == 0 ? 0 : t.offerDirection() == 1 ? 1 : 2;
    std::string answer;
    if (t.buildLocalSdp(direction, answer) != 0) return 1;
    {
        // Writing to a temporary file and renaming it means whoever polls ANSWER_FILE never reads
        // a half-written answer.
        const std::string tmp = std::string(argv[4]) + ".tmp";
        std::ofstream(tmp, std::ios::binary) << unescapeSdp(answer);
        rename(tmp.c_str(), argv[4]);
    }
    session.start();
    // Waits at most 1500 × 10 ms = 15 s for the connection.
    for (int i = 0; i < 1500 && !t.isConnected(); ++i) usleep(10000);
    if (!t.isConnected()) {
        printf("{\"connected\": false}\n");
        return 1;
    }

    RillMediaPackager packager;
    packager.initPackager(2, 48000, 2, 3);
    packager.setVideoMode(2);
    const auto start = std::chrono::steady_clock::now();
    int videoSent = 0, audioSent = 0, keySent = 0, failures = 0;
    int64_t nextVideo = 0, nextAudio = 0, nextEstimate = 0, highestEstimate = 0;
    // Each stream keeps its own due time in microseconds since the start. Video is due every
    // 1000000 / 15 = 66666 µs. Audio is due every 20000 µs, which is 960 ticks at 48 kHz. The loop
    // polls every 2 ms, so a send can be up to about 2 ms late.
    for (;;) {
        const int64_t elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                .count();
        if (elapsed >= seconds * 1000000LL) break;
        if (elapsed >= nextEstimate) {
            // The peak estimate is tracked across the once-a-second samples, and the final report
            // takes the maximum of this peak and the last reading.
            highestEstimate = std::max(highestEstimate, t.estimatedBitrateBps());
            printf("estimate %lld %lld %llu\n", static_cast<long long>(elapsed / 1000),
                   static_cast<long long>(t.estimatedBitrateBps()),
                   static_cast<unsigned long long>(t.paddingBytes()));
            fflush(stdout);
            nextEstimate += 1000000;
        }
        if (elapsed >= nextVideo) {
            // Frames repeat from the start when the run outlasts the fixture. Modulo 5 keeps only
            // IDR slices counted as key frames.
            const auto& f = frames[static_cast<size_t>(videoSent) % frames.size()];
            const bool key = (f[0] & 0x1F) == 5;
            const int64_t pts = nextVideo;
            // Before each key frame, the sequence header is published as its own item stamped with
            // that frame's timestamp.
            if (key) {
                packager.packVideoHeaders(header.data(), static_cast<int>(header.size()));
                packager.setItemKind(9);
                packager.setHeaderTime(pts);
                // Any non-zero return counts as one failure. Sending the header and the frame can
                // therefore add two for one key frame.
                failures += t.publishVideo(packager) != 0;
                ++keySent;
            }
            packager.packVideo(f.data(), static_cast<int>(f.size()), pts, key ? 1 : 0, 0);
            failures += t.publishVideo(packager) != 0;
            ++videoSent;
            nextVideo += 1000000 / 15;
        }
        if (elapsed >= nextAudio) {
            const auto& a = audio[static_cast<size_t>(audioSent) % audio.size()];
            packager.packAudio(a.data(), static_cast<int>(a.size()), nextAudio);
            failures += t.publishAudio(packager) != 0;
            ++audioSent;
            nextAudio += 20000;
        }
        usleep(2000);
    }
    // The data channel state is sampled before stopping, because stopping the session may close
    // it.
    const bool dataChannel = t.dataChannelOpen();
    // Wait briefly for the peer's close notify.
    for (int i = 0; i < 300 && !events.closeNotify; ++i) usleep(10000);
    session.stop();
    printf(
        "{\"connected\": true, \"video_frames_sent\": %d, \"key_frames_sent\": %d, \"audio_frames_sent\": "
        "%d, "
        "\"failures\": %d, \"key_frame_requests\": %d, \"data_channel\": %s, \"close_notify\": %s, "
        "\"h264_payload_type\": %d, \"alive\": %s, \"retransmitted\": %llu, \"video_frames_received\": %llu, "
        "\"audio_frames_received\": %d, \"estimate_bps\": %lld, \"highest_estimate_bps\": %lld, "
        "\"padding_bytes\": %llu}\n",
        videoSent, keySent, audioSent, failures, events.keyFrameRequests.load(),
        dataChannel ? "true" : "false", events.closeNotify ? "true" : "false",
        [&] {
            // The payload type reported is that of the first non-rejected video section, or -1
            // when there is none.
            for (const auto& s : t.sections())
                if (!s.rejected && s.kind == SectionKind::Video) return s.codecPayloadType;
            return -1;
        }(),
        t.isAlive(monotonicMicros()) ? "true" : "false",
        static_cast<unsigned long long>(t.retransmittedPackets()),
        static_cast<unsigned long long>(t.receivedVideoFrames()), events.audioReceived.load(),
        static_cast<long long>(t.estimatedBitrateBps()),
        static_cast<long long>(std::max(highestEstimate, t.estimatedBitrateBps())),
        static_cast<unsigned long long>(t.paddingBytes()));
    return 0;
}
