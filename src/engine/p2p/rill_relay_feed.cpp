/*
 * Sends the top-rung video and the sound as plain RTP over one UDP socket to a media server, and
 * decides when a key frame is needed. publish* take the transport packager's items and hand them
 * to an RtpSender, whose packets return through protectAndSend to be counted and sent. service()
 * drains the server's RTCP for key-frame requests, sends the periodic sender report and applies
 * the ask timing. Every send is dropped until open() succeeds.
 */
#include "engine/p2p/rill_relay_feed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "base/rill_time.h"
#include "engine/core/rill_media_frame.h"
#include "engine/p2p/rill_transport_session.h"
#include "engine/rtc/rtcp_packets.h"

namespace {

uint32_t randomSsrc() {
    uint32_t ssrc = 0;
    while (ssrc == 0) RAND_bytes(reinterpret_cast<unsigned char*>(&ssrc), sizeof ssrc);
    return ssrc;
}

int64_t wallMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The send loop's packager is the transport's: the feed reads the same items its sessions do.
const rtc::RillMediaPackager* itemsOf(const RillMediaPackagerI& packager) {
    // Any other packager gives null, and the publish calls then send nothing.
    const auto* transport = dynamic_cast<const RillTransportPackager*>(&packager);
    return transport != nullptr ? &transport->packager() : nullptr;
}

}  // namespace

RillRelayFeed::RillRelayFeed(const RillRelayTarget& target) : target_(target) {
    rtc::RtpSender::Config c;
    c.videoSsrc = randomSsrc();
    c.audioSsrc = randomSsrc();
    c.videoPayloadType = target.videoPayloadType;
    c.audioPayloadType = target.audioPayloadType;
    // The server asks for no resends: a small cache is enough for the sender's bookkeeping.
    c.videoCacheSize = 16;
    c.audioCacheSize = 16;
    sender_ = std::make_unique<rtc::RtpSender>(c, static_cast<rtc::RtpSender::Output*>(this));
}

int RillRelayFeed::open() {
    to_ = sockaddr_in{};
    to_.sin_family = AF_INET;
    if (inet_pton(AF_INET, target_.address.c_str(), &to_.sin_addr) != 1 || target_.videoPort <= 0 ||
        target_.videoPort > 65535)
        return -1;
    socket_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket_.valid()) return -1;
    // A key frame of a busy 1080p desktop is a few hundred packets sent at once.
    const int buffer = 4 * 1024 * 1024;
    setsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // Port 0 lets the system choose the local port before anything is sent. That lets localPort
    // report it, and the server's RTCP reaches this same socket.
    if (bind(socket_.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        socket_.reset();
        return -1;
    }
    return 0;
}

int RillRelayFeed::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Returns 0 when the socket is not open or its name cannot be read.
    if (!socket_.valid() || getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void RillRelayFeed::sendTo(const uint8_t* data, size_t length, int port) {
    // A port of 0 (no sound, no RTCP port) skips the send.
    if (!socket_.valid() || port <= 0) return;
    sockaddr_in to = to_;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // A full socket buffer or a server that is gone costs this packet only: the feed is best effort,
    // and the next key frame mends what a viewer missed.
    sendto(socket_.get(), data, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int RillRelayFeed::protectAndSend(uint8_t* packet, int length, rtc::RtpSender::PacketKind /*kind*/,
                                  int /*transportSequence*/) {
    if (length <= 0) return 0;
    // sendingVideo_ is set by whichever publish call drives the sender, and it picks the port and
    // counters. Video octets leave out the RTP header, for the sender report's octet count.
    if (sendingVideo_) {
        ++videoPackets_;
        videoOctets_ += static_cast<uint64_t>(length) - rtc::kRtpHeaderSize;
        sendTo(packet, static_cast<size_t>(length), target_.videoPort);
    } else {
        ++audioPackets_;
        sendTo(packet, static_cast<size_t>(length), target_.audioPort);
    }
    return 0;
}

void RillRelayFeed::publishAudio(const RillMediaPackagerI& packager) {
    const rtc::RillMediaPackager* items = itemsOf(packager);
    if (items == nullptr || target_.audioPort <= 0 || items->audioBytes() == nullptr ||
        items->audioLength() <= 0)
        return;
    sendingVideo_ = false;
    sender_->sendOpus(items->audioBytes(), static_cast<size_t>(items->audioLength()),
                      items->audioRtpTimestamp());
}

void RillRelayFeed::publishVideo(const RillMediaPackagerI& packager) {
    const rtc::RillMediaPackager* items = itemsOf(packager);
    if (items == nullptr || items->videoBytes() == nullptr || items->videoLength() <= 0) return;
    // Parameter sets count as key, so they pass the gate before the first key frame. Only a key
    // picture sets sawKeyFrame_ and restarts the periodic timer.
    const bool sets = items->videoKind() == RILL_FRAME_PARAMETER_SETS;
    const bool key = sets || items->videoFrameType() == RILL_FRAME_KEY;
    if (!sawKeyFrame_ && !key) return;
    sendingVideo_ = true;
    const uint32_t timestamp = videoTimestamps_.next(items->videoRtpTimestamp(), sets);
    const auto length = static_cast<size_t>(items->videoLength());
    if (sets) {
        sender_->sendParameterSets(items->videoBytes(), length, timestamp);
    } else {
        sender_->sendH264(items->videoBytes(), length, timestamp, items->videoShared());
        if (key) {
            sawKeyFrame_ = true;
            lastKeyFrameUs_ = rill_monotonic_us();
        }
    }
    lastVideoTimestamp_ = timestamp;
    lastVideoSendUs_ = rill_monotonic_us();
}

bool RillRelayFeed::service(int64_t nowUs) {
    if (!socket_.valid()) return false;
    // What comes back is the server's RTCP: its receiver reports and the viewers' key-frame requests.
    uint8_t datagram[1500];
    // At most 64 datagrams are read per call, so a flood cannot hold the send loop; EINTR retries
    // count toward them. A would-block or empty read ends the loop.
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = recv(socket_.get(), datagram, sizeof datagram, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (rtc::rtcpAsksKeyFrame(datagram, static_cast<size_t>(n))) requested_ = true;
    }
    // nextReportUs_ starts at 0, so the first call sends a report at once.
    if (target_.videoRtcpPort > 0 && nowUs >= nextReportUs_) {
        nextReportUs_ = nowUs + kReportPeriodUs;
        // The RTP time of now, from the last frame's: the server maps its viewers' clocks with it.
        const int64_t since = lastVideoSendUs_ > 0 ? nowUs - lastVideoSendUs_ : 0;
        // Video RTP runs at 90 kHz, which is 9/100 tick per microsecond. So 50,000 µs since the
        // last frame adds 4,500 ticks.
        const uint32_t rtpNow = lastVideoTimestamp_ + static_cast<uint32_t>(since * 9 / 100);
        // 28 bytes hold a sender report with no report blocks: an 8-byte header and 20 bytes of
        // sender info.
        uint8_t report[28];
        const size_t n = rtc::writeSenderReport(
            report, sizeof report, sender_->config().videoSsrc, rtc::ntpFromUnixMicros(wallMicros()), rtpNow,
            static_cast<uint32_t>(videoPackets_), static_cast<uint32_t>(videoOctets_));
        sendTo(report, n, target_.videoRtcpPort);
    }
    bool ask = false;
    // Before the first key frame, ask on the first call and then every kFirstKeyFrameRetryUs.
    // nowUs is compared with rill_monotonic_us stamps, so it must come from that clock.
    if (!sawKeyFrame_) {
        ask = lastAskUs_ == 0 || nowUs - lastAskUs_ >= kFirstKeyFrameRetryUs;
    } else if (requested_) {
        // A passed-on request waits out kRequestGapUs. requested_ stays set meanwhile and is
        // cleared only when an ask is returned.
        ask = nowUs - lastAskUs_ >= kRequestGapUs;
    } else {
        // Otherwise, ask 2 s after the last key frame but at most once a second. For example, a
        // key frame at 10 s gives an ask at 12 s, and another at 13 s if none came.
        ask = nowUs - lastKeyFrameUs_ >= kKeyFramePeriodUs && nowUs - lastAskUs_ >= kFirstKeyFrameRetryUs;
    }
    if (!ask) return false;
    lastAskUs_ = nowUs;
    requested_ = false;
    return true;
}
