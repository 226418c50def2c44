// One media server's feed: the top rung's video and the sound as plain RTP over UDP to the ports
// of a streaming mountpoint, sent once for all of that server's viewers. The server cannot make a
// key frame, so the feed asks for one when it starts, periodically after, and whenever the server
// passes on a viewer's request (PLI or FIR) to the address its sender reports come from.
//
// The send loop owns the calls: publish* for each frame, service() between frames. One socket
// carries everything, so the server's requests come back to where the reports left.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "engine/p2p/rill_media_packager_i.h"
#include "engine/rtc/rising_timestamps.h"
#include "engine/rtc/rtp_sender.h"

// Where a mountpoint takes its RTP: a dotted IPv4 address and the ports the server reported.
struct RillRelayTarget {
    std::string address;
    int videoPort = 0;
    int videoRtcpPort = 0;  // 0: the server takes no key-frame requests back
    int audioPort = 0;      // 0: no sound
    uint8_t videoPayloadType = 96;
    uint8_t audioPayloadType = 111;
};

class RillRelayFeed : private rtc::RtpSender::Output {
  public:
    // A key frame every this often: a viewer that joins without asking waits at most this long.
    static constexpr int64_t kKeyFramePeriodUs = 2000000;
    // A first key frame that does not come is asked for again after this.
    static constexpr int64_t kFirstKeyFrameRetryUs = 1000000;
    // The server's requests are honoured at most this often (a crowd of joining viewers sends many).
    static constexpr int64_t kRequestGapUs = 300000;
    static constexpr int64_t kReportPeriodUs = 1000000;

    explicit RillRelayFeed(const RillRelayTarget& target);
    ~RillRelayFeed() override = default;
    RillRelayFeed(const RillRelayFeed&) = delete;
    RillRelayFeed& operator=(const RillRelayFeed&) = delete;

    // Opens the socket; 0, or -1 for an address that is not dotted IPv4 or a socket that cannot be had.
    int open();
    // The send loop's items (the packager the transport's sessions read). Video waits for a key
    // frame: the pictures before one are useless to the server's viewers.
    void publishAudio(const RillMediaPackagerI& packager);
    void publishVideo(const RillMediaPackagerI& packager);
    // Sends the sender report when due and reads the server's requests; true when a key frame
    // should be made now.
    bool service(int64_t nowUs);

    const RillRelayTarget& target() const { return target_; }
    uint64_t videoPacketsSent() const { return videoPackets_; }
    uint64_t audioPacketsSent() const { return audioPackets_; }
    int localPort() const;

  private:
    int protectAndSend(uint8_t* packet, int length, rtc::RtpSender::PacketKind kind,
                       int transportSequence) override;
    void sendTo(const uint8_t* data, size_t length, int port);

    // Passed by argument
    RillRelayTarget target_;
    // Allocated by this
    UniqueFd socket_;
    sockaddr_in to_{};
    std::unique_ptr<rtc::RtpSender> sender_;
    rtc::RisingTimestamps videoTimestamps_;
    bool sawKeyFrame_ = false;
    bool requested_ = false;  // the server passed on a viewer's request
    int64_t lastKeyFrameUs_ = 0;
    int64_t lastAskUs_ = 0;  // 0: never asked
    int64_t nextReportUs_ = 0;
    uint32_t lastVideoTimestamp_ = 0;
    int64_t lastVideoSendUs_ = 0;
    uint64_t videoPackets_ = 0, audioPackets_ = 0, videoOctets_ = 0;
    bool sendingVideo_ = false;  // which track protectAndSend is sending for
};
